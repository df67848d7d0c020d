// The window's frame: a fixed dialog frame, as the window manager or the compositor is told it.
#ifndef ULVENOR_WIZARD_FRAMEHINTS_H_
#define ULVENOR_WIZARD_FRAMEHINTS_H_

#include <QSize>

class QWidget;

namespace wizard {

// Gives the top-level `window` a fixed dialog frame around a client area of `size`: a caption and a
// close box, no minimise or maximise box, no resizing (the minimum size is the maximum, which is
// what tells window managers and compositors to offer no maximising). Some still offer full screen
// (openbox does to every dialog) or draw a maximise button of their own (the toolkit's title bar
// under Wayland): the window leaves those states again at once, so it keeps its size and place. A
// compositor that maximises it all the same gets its frame at the size it asks for meanwhile.
void SetFixedDialogFrame(QWidget* window, const QSize& size);

}  // namespace wizard

#endif  // ULVENOR_WIZARD_FRAMEHINTS_H_
