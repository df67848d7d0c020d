// Sets or clears environment variables for one test and puts the old values back afterwards.
#ifndef ULVENOR_TESTS_SUPPORT_ENV_GUARD_H_
#define ULVENOR_TESTS_SUPPORT_ENV_GUARD_H_

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace test_support {

class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Clear(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
  }
  // Sets `name` to `value`, or clears it when `value` is null.
  void SetOrClear(const std::string& name, const char* value) { value != nullptr ? Set(name, value) : Clear(name); }
  // Every variable through which a proxy could be configured, for libcurl or for the program.
  void ClearProxies() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      Clear(name);
    }
  }

 private:
  void Save(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace test_support

#endif  // ULVENOR_TESTS_SUPPORT_ENV_GUARD_H_
