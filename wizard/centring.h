// Places a window, frame included, at the centre of its screen's available area.
#ifndef ULVENOR_WIZARD_CENTRING_H_
#define ULVENOR_WIZARD_CENTRING_H_

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace wizard {

// Where the frame's top-left corner goes so that a frame of `frame` stands centred in `available`;
// a frame larger than the area starts at the area's top or left edge.
QPoint CentredFramePosition(const QRect& available, const QSize& frame);

// Centres the top-level `window` on its screen's available area when it is first shown. Qt places a
// new window with a guessed frame, and the real frame leaves it off-centre: until the window has
// been centred with the frame the window manager gave it, a change of the frame's or the window's
// size centres it again. From then on, and once it has been hidden (minimised, on another desktop),
// the window stays where the user or the window manager puts it, whatever happens to its frame.
// Under Wayland the compositor places windows: nothing is done there.
void KeepCentred(QWidget* window);

}  // namespace wizard

#endif  // ULVENOR_WIZARD_CENTRING_H_
