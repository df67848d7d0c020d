// The system proxy text: http_proxy as the environment gives it, normalised by the platform and cut
// to host and port by the shared parser. Checks: nothing crashes; a set variable always counts as a
// proxy; the host is never longer than the text it came from.
//
// Run: build-fuzz/fuzz/catalogue/proxy_fuzz -dict=fuzz/catalogue/proxy.dict -timeout=10 \
//        -rss_limit_mb=2048 corpus-dir fuzz/catalogue/proxy_seeds
#include <cstdint>
#include <cstdlib>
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
  unsetenv("HTTP_PROXY");
  setenv("http_proxy", text.c_str(), 1);

  bool found = false;
  std::string host = "unset";
  int port = -1;
  updatelist::GetProxySettings(found, host, port);
  Check(found == !text.empty());
  if (found) Check(host.size() <= text.size());
  return 0;
}
