// A proxy address as the log shows it (an environment variable's value, a desktop's answer): read
// by libcurl's URL parser, cut to scheme, host and port. Checks: nothing crashes; the text shown
// holds no user information, no control byte, and stays within its bound.
//
// Run: build-asan/fuzz/catalogue/proxy_fuzz -dict=fuzz/catalogue/proxy.dict -timeout=300 \
//        -rss_limit_mb=2048 corpus-dir fuzz/catalogue/proxy_seeds
#include <cstdint>
#include <string>

#include "platform/net/proxy.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string address(reinterpret_cast<const char*>(data), size);
  const std::string shown = platform::ProxyForLog(address);
  Check(shown.size() <= 200);
  Check(shown.find('@') == std::string::npos);
  for (const char c : shown) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  return 0;
}
