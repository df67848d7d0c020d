// The project's one exception type, for the few failures that must escape: a map file that cannot
// be opened, a catalogue that is not well-formed. Everything else answers with plain values.
#ifndef ULVENOR_COMMON_ERROR_H_
#define ULVENOR_COMMON_ERROR_H_

#include <stdexcept>
#include <string>

namespace ulvenor {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace ulvenor

#endif  // ULVENOR_COMMON_ERROR_H_
