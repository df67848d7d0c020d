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

// Centres the top-level `window` on its screen's available area when it is first shown, and again
// when the window manager has told the frame's size or the window's size changes: Qt places a new
// window with a guessed frame, and the real frame leaves it off-centre. A move by the user is left
// alone, as neither size changes then. Once the window has been hidden (minimised, on another
// desktop), it is never centred again: restored, it keeps the user's place.
void KeepCentred(QWidget* window);

}  // namespace wizard

#endif  // ULVENOR_WIZARD_CENTRING_H_
