// Why the catalogue loader found no catalogue at a path: no read error, but no file at all.
#ifndef ULVENOR_CATALOGUE_ABSENCE_H_
#define ULVENOR_CATALOGUE_ABSENCE_H_

#include <cstdint>

namespace updatelist {

enum class Absence : uint8_t {
  kNone,     // a file was there, or the load failed for another reason
  kMissing,  // nothing at the path (nor at a dangling link's target, nor a folder on the way)
  kFolder,   // a folder
};

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_ABSENCE_H_
