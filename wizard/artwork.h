// The wizard's pictures and icon, drawn at run time (no image files to ship or keep in step).
#ifndef ULVENOR_APP_ARTWORK_H_
#define ULVENOR_APP_ARTWORK_H_

#include <QIcon>
#include <QPixmap>

namespace app {

// The picture of page `page` (0 to 4): 185 x 269 pixels.
QPixmap PagePicture(int page);
// The window icon in 16, 24, 32, 48, 64 and 256 pixels.
QIcon WindowIcon();

}  // namespace app

#endif  // ULVENOR_APP_ARTWORK_H_
