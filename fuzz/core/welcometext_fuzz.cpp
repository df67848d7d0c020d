// The welcome text: "license.txt" as the window reads it. Input: one byte choosing the codeset of a
// file without a byte-order mark, then the file's bytes. Checks: a file within the size limit is
// read, a larger one refused; every line is valid UTF-8 without a line break; the text grows at
// most threefold (a byte or a code unit gives at most one three-byte character); one bad UTF-16
// code unit costs one U+FFFD, never the rest of the text. A first byte with its high bit set
// repeats the input to just under or just over the size limit.
//
// Run: build-asan/fuzz/core/welcometext_fuzz -max_len=1100000 -timeout=300 -rss_limit_mb=2048 \
//        corpus-dir fuzz/core/welcometext_seeds
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/welcometext.h"
#include "fuzz/fuzz_utf8.h"

namespace {

using fuzz_utf8::AppendUtf8;
using fuzz_utf8::ValidUtf8;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

int InputFd() {
  static const int fd = [] {
    const int f = memfd_create("license.txt", MFD_CLOEXEC);
    if (f < 0) std::abort();
    return f;
  }();
  return fd;
}

// The reference: UTF-16 to UTF-8, one U+FFFD per bad unit, in step with the units throughout.
std::string DecodeUtf16(std::string_view b, bool little_endian) {
  auto unit = [&](size_t i) -> char32_t {
    const auto lo = static_cast<unsigned char>(b[little_endian ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(b[little_endian ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  std::string out;
  size_t i = 0;
  while (i + 1 < b.size()) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00), out);
      i += 4;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(0xFFFD, out);
      i += 2;
    } else {
      AppendUtf8(u, out);
      i += 2;
    }
  }
  if (i < b.size()) AppendUtf8(0xFFFD, out);
  return out;
}

std::string WithoutLineBreaks(std::string text) {
  std::erase(text, '\r');
  std::erase(text, '\n');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kCodesets[] = {"UTF-8", "CP1251", "ANSI_X3.4-1968", "CP1252", "KOI8-R", "GB18030"};
  const std::string codeset = kCodesets[data[0] % (sizeof kCodesets / sizeof kCodesets[0])];
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // With the first byte's high bit set the input is repeated to a size within 64 bytes of the size
  // limit, on either side of it (the next byte chooses where), so that the bound itself is reached.
  if ((data[0] & 0x80) != 0 && !bytes.empty()) {
    const size_t target = core::kMaxWelcomeFileSize - 64 + static_cast<unsigned char>(bytes[0]) % 128;
    const std::string unit = bytes;
    while (bytes.size() < target) bytes += unit;
    bytes.resize(target);
  }

  const int fd = InputFd();
  if (ftruncate(fd, 0) != 0 ||
      (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))) {
    std::abort();
  }
  std::vector<std::string> lines;
  std::string error;
  const bool read = core::LoadTextFile("/proc/self/fd/" + std::to_string(fd), codeset, &lines, &error);
  Check(read == (bytes.size() <= core::kMaxWelcomeFileSize));
  if (!read) {
    Check(lines.empty() && !error.empty());
    return 0;
  }
  Check(lines == core::DecodeTextLines(bytes, codeset));

  std::string all;
  for (const std::string& line : lines) {
    Check(ValidUtf8(line));
    Check(line.find_first_of("\r\n") == std::string::npos);
    all += line;
  }
  Check(all.size() <= 3 * bytes.size());

  // UTF-16 with a mark: the text is what a decoder that takes one U+FFFD for each bad code unit
  // (and for an odd last byte) and goes on with the next unit makes of it.
  const bool le = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  const bool be = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
  if (le || be) {
    Check(all == WithoutLineBreaks(DecodeUtf16(std::string_view(bytes).substr(2), le)));
  }
  return 0;
}
