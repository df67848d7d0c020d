// The wizard's pictures, drawn at run time, and its icon, rendered from its SVG source at build time.
#ifndef ULVENOR_WIZARD_ARTWORK_H_
#define ULVENOR_WIZARD_ARTWORK_H_

#include <QIcon>
#include <QPixmap>

namespace wizard {

// The picture of page `page` (0 to 4): 185 x 269 logical pixels, at the screens' device pixel
// ratio.
QPixmap PagePicture(int page);
// The window icon in 16 to 64 pixels.
QIcon WindowIcon();

}  // namespace wizard

#endif  // ULVENOR_WIZARD_ARTWORK_H_
