// The system proxy text: http_proxy as the environment gives it, normalised by the platform and cut
// to host and port by the shared parser. Checks: nothing crashes; only a set variable counts as a
// proxy; the host is never longer than the text it came from.
//
// Run: build-asan/fuzz/catalogue/proxy_fuzz -dict=fuzz/catalogue/proxy.dict -timeout=10 \
//        -rss_limit_mb=2048 corpus-dir fuzz/catalogue/proxy_seeds
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue/proxy.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The environment holds no NUL: the variable ends at the first one.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  // putenv of one buffer of this process's own, changed in place: setenv would keep every earlier
  // value (glibc never frees them), and the fuzzer would see the process grow.
  static char variable[1 << 16] = "http_proxy=";
  constexpr size_t kName = sizeof("http_proxy=") - 1;
  if (text.size() > sizeof variable - kName - 1) text.resize(sizeof variable - kName - 1);
  std::memcpy(variable + kName, text.c_str(), text.size() + 1);
  static const bool put = putenv(variable) == 0;
  Check(put);
  unsetenv("HTTP_PROXY");

  bool found = false;
  std::string host = "unset";
  int port = -1;
  updatelist::GetProxySettings(found, host, port);
  // Found only for a set variable (a proxy of another kind than HTTP counts as none).
  Check(!found || !text.empty());
  if (found) Check(host.size() <= text.size());
  return 0;
}
