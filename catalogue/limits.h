// The bounds that keep a hostile catalogue from costing more than a few seconds and a few hundred
// megabytes, wherever it comes from.
#ifndef ULVENOR_CATALOGUE_LIMITS_H_
#define ULVENOR_CATALOGUE_LIMITS_H_

#include <cstdint>
#include <functional>
#include <string>

namespace updatelist {

// The size cap of the catalogue in bytes (a build setting, 32 MiB by default): a download whose
// body grows beyond it is stopped and fails, a local file beyond it is not read. A catalogue of
// 100,000 entries takes about 15 MB.
int64_t MaxCatalogueBytes();

// "The catalogue is larger than the size limit of N bytes." for the log: the build's cap, or
// `max_bytes`.
std::string TooLargeMessage();
std::string TooLargeMessage(int64_t max_bytes);

// Answers true once the caller wants a running load to end (a signal, a window that closes). Read
// from the loading thread; it must be cheap and thread-safe.
using StopCheck = std::function<bool()>;

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_LIMITS_H_
