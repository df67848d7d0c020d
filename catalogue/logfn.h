// How the catalogue code writes its run log lines: the window passes its WriteLog in.
#ifndef ULVENOR_CATALOGUE_LOGFN_H_
#define ULVENOR_CATALOGUE_LOGFN_H_

#include <functional>
#include <string>

namespace updatelist {

// One log line, UTF-8. The callee never throws.
using LogFn = std::function<void(const std::string&)>;

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_LOGFN_H_
