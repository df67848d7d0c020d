// The wizard's pictures and icon, drawn at run time (no image files to ship or keep in step).
#ifndef ULVENOR_WIZARD_ARTWORK_H_
#define ULVENOR_WIZARD_ARTWORK_H_

#include <QIcon>
#include <QPixmap>

namespace wizard {

// The picture of page `page` (0 to 4): 185 x 269 logical pixels, at the screens' device pixel
// ratio.
QPixmap PagePicture(int page);
// The window icon in 16, 24, 32, 48, 64 and 256 pixels.
QIcon WindowIcon();

}  // namespace wizard

#endif  // ULVENOR_WIZARD_ARTWORK_H_
