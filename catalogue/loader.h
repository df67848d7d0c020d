// Fills the window's table of catalogue entries from the downloaded catalogue file.
#ifndef ULVENOR_CATALOGUE_LOADER_H_
#define ULVENOR_CATALOGUE_LOADER_H_

#include <filesystem>
#include <vector>

#include "catalogue/absence.h"
#include "catalogue/limits.h"
#include "catalogue/logfn.h"
#include "catalogue/updatelist.h"
#include "platform/files/files.h"

namespace updatelist {

// Parses the catalogue at Path into UpdateList, one record per entry in catalogue order; an entry
// that cannot be read becomes Id -1 (the fields read before the failure are kept). UpdateList is
// resized to the number of entries, records below the old length being reused. Returns false when
// no file is at Path, and when the file cannot be read (an I/O error, too many open files, larger
// than the size cap: the reason is logged); throws ulvenor::Error for a malformed catalogue, and
// when `stopped` answers true while the file is read. UpdateList is left as it was when false is
// returned or an error is thrown. Logs "Loading xml: <path>", the `isotime` text and, on every
// exit, "XML loaded.". `absent`, when given, says whether false meant no file or a folder at Path
// (nothing logged then) rather than a file that could not be read.
bool LoadUpdateList(const std::filesystem::path& Path, std::vector<TUpdateRec>& UpdateList, const LogFn& WriteLog,
                    const StopCheck& stopped = {}, Absence* absent = nullptr);
// The same, with the file read through `files` and refused beyond `max_bytes`.
bool LoadUpdateList(const std::filesystem::path& Path, std::vector<TUpdateRec>& UpdateList, const LogFn& WriteLog,
                    const StopCheck& stopped, platform::FileSource& files, int64_t max_bytes = MaxCatalogueBytes(),
                    Absence* absent = nullptr);

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_LOADER_H_
