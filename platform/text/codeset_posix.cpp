// Code set conversion on Linux: the locale's codeset (nl_langinfo) and iconv.
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "common/ascii.h"
#include "common/utf8.h"
#include "platform/text/codeset.h"

namespace platform {

namespace {

struct LocaleFacts {
  std::string codeset;
};

LocaleFacts& Facts() {
  static LocaleFacts facts;
  return facts;
}

std::once_flag capture_once;

void DoCapture() {
  LocaleFacts& f = Facts();
  f.codeset = nl_langinfo(CODESET);
}

class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Runs `cd` over `in`. At a byte sequence it cannot take, `bad(p, left, out)` appends the replacement
// to `out` and answers how many bytes to skip. The output room is sized to the whole input, so that
// one call converts all of it: a sanitizer checks the whole remaining input on every call, and a
// call per kilobyte of output would make a long text cost its length squared.
template <typename Bad>
std::string Convert(iconv_t cd, const std::string& in, Bad bad) {
  // A byte of input rarely gives more than four of output (UTF-32); when it does, the room grows.
  std::string out(4 * in.size() + 16, '\0');
  size_t used = 0;
  auto make_room = [&](size_t n) {
    if (out.size() - used < n) out.resize(2 * out.size() + n);
  };
  // One call of iconv into the room that is left; answers its errno, 0 when it converted all.
  auto run = [&](char** from, size_t* from_left) {
    char* dst = out.data() + used;
    size_t room = out.size() - used;
    const size_t rc = iconv(cd, from, from_left, &dst, &room);
    const int error = rc == static_cast<size_t>(-1) ? errno : 0;
    used = static_cast<size_t>(dst - out.data());
    if (error == E2BIG) make_room(out.size());
    return error;
  };
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  std::string replacement;
  while (left > 0) {
    const int error = run(&src, &left);
    if (error != 0 && error != E2BIG) {
      // EILSEQ or EINVAL: an input sequence the target cannot take, or a broken one.
      replacement.clear();
      const size_t n =
          std::min(left, std::max<size_t>(1, bad(reinterpret_cast<const unsigned char*>(src), left, replacement)));
      make_room(replacement.size());
      used += replacement.copy(out.data() + used, replacement.size());
      src += n;
      left -= n;
    }
  }
  while (run(nullptr, nullptr) == E2BIG) {
  }
  out.resize(used);
  return out;
}

// Characters that may go out as a similar character of the target codeset: Latin letters with
// marks, punctuation, symbols, full-width forms. A letter of another alphabet has no similar
// character: under a Western codeset each Cyrillic letter is written as '?', not spelt out in Latin
// (which glibc's transliteration would do in some locales).
bool MayTransliterate(char32_t c) {
  return (c >= 0x80 && c <= 0x36F) || (c >= 0x1E00 && c <= 0x1EFF) || (c >= 0x2000 && c <= 0x2BFF) ||
         (c >= 0xFB00 && c <= 0xFB06) || (c >= 0xFF01 && c <= 0xFF5E);
}

// U+DC80 to U+DCFF in UTF-8 form: the escape of one undecodable byte.
bool IsByteEscape(const unsigned char* p, size_t left) {
  return left >= 3 && p[0] == 0xED && (p[1] == 0xB2 || p[1] == 0xB3) && (p[2] & 0xC0) == 0x80;
}

unsigned char EscapedByte(const unsigned char* p) {
  return static_cast<unsigned char>(((p[1] & 0x03) << 6) | (p[2] & 0x3F));
}

// Converts the `n` bytes at p as a whole; false when any of them cannot be converted.
bool ConvertWhole(iconv_t cd, const unsigned char* p, size_t n, std::string* out) {
  char buf[64];
  char* src = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
  char* dst = buf;
  size_t room = sizeof buf;
  bool ok = iconv(cd, &src, &n, &dst, &room) != static_cast<size_t>(-1) && n == 0 &&
            iconv(cd, nullptr, nullptr, &dst, &room) != static_cast<size_t>(-1);
  if (!ok) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state for the next try
    return false;
  }
  out->append(buf, dst - buf);
  return true;
}

// Bytes per code unit of `codeset`: 2 for UTF-16 and UCS-2, 4 for UTF-32 and UCS-4, else 1.
// Names are compared ASCII-only.
size_t CodeUnitSize(const std::string& codeset) {
  std::string name;
  for (const char c : codeset) {
    if (c != '-' && c != '_') name += ulvenor::AsciiToUpper(c);
  }
  if (name.starts_with("UTF16") || name.starts_with("UCS2")) return 2;
  if (name.starts_with("UTF32") || name.starts_with("UCS4")) return 4;
  return 1;
}

// `bytes` with each byte that does not belong to a well-formed UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t start = i;
    if (ulvenor::NextCodePoint(bytes, &i) == ulvenor::kInvalidCodePoint) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes, start, i - start);
    }
  }
  return out;
}

}  // namespace

void CaptureLocale() { std::call_once(capture_once, DoCapture); }

std::string LocaleCodeset() {
  CaptureLocale();
  return Facts().codeset;
}

std::string FromUtf8(const std::string& utf8, const std::string& codeset) {
  if (utf8.empty()) return utf8;
  Iconv exact(codeset, "UTF-8");
  if (!exact.ok()) return utf8;  // unknown codeset: pass the bytes through
  Iconv similar(codeset + "//TRANSLIT", "UTF-8");
  return Convert(exact.get(), utf8, [&](const unsigned char* p, size_t left, std::string& out) {
    if (IsByteEscape(p, left)) {
      out += static_cast<char>(EscapedByte(p));
      return size_t{3};
    }
    // A character the codeset lacks, or a byte that begins no well-formed sequence (one '?' each).
    const std::string_view rest(reinterpret_cast<const char*>(p), left);
    size_t n = 0;
    const char32_t c = ulvenor::NextCodePoint(rest, &n);
    if (!(c != ulvenor::kInvalidCodePoint && similar.ok() && MayTransliterate(c) &&
          ConvertWhole(similar.get(), p, n, &out))) {
      out += '?';
    }
    return n;
  });
}

std::string ToUtf8(const std::string& bytes, const std::string& codeset) {
  if (bytes.empty()) return bytes;
  // glibc's UTF-8 decoder lets five- and six-byte forms through: UTF-8 is checked here instead.
  if (ulvenor::IsUtf8CodesetName(codeset)) return ValidUtf8(bytes);
  Iconv cd("UTF-8", codeset);
  if (!cd.ok()) return bytes;  // unknown codeset: pass the bytes through
  // A bad code unit is skipped whole, so that the next unit is read in step again.
  const size_t unit = CodeUnitSize(codeset);
  return Convert(cd.get(), bytes, [unit](const unsigned char*, size_t, std::string& out) {
    out += "\xEF\xBF\xBD";
    return unit;
  });
}

std::string NativeToUtf8(const std::string& bytes, const std::string& codeset) {
  if (bytes.empty()) return bytes;
  Iconv cd("UTF-8", codeset);
  auto escape = [](unsigned char byte, std::string& out) {
    ulvenor::AppendUtf8(0xDC00 + byte, &out);  // byte >= 0x80: U+DC80..U+DCFF
  };
  if (!cd.ok()) {  // unknown codeset: ASCII as it is, every other byte escaped
    std::string out;
    for (unsigned char c : bytes) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        escape(c, out);
      }
    }
    return out;
  }
  return Convert(cd.get(), bytes, [&](const unsigned char* p, size_t, std::string& out) {
    // A byte below 0x80 that a codeset cannot decode (a stateful one) cannot be escaped: '?' then.
    if (*p < 0x80) {
      out += '?';
    } else {
      escape(*p, out);
    }
    return size_t{1};
  });
}

std::string PathText(const std::filesystem::path& path) { return NativeToUtf8(path.native(), LocaleCodeset()); }

std::string SystemErrorText(int error_number) {
  char buf[256];
  // GNU strerror_r: the message may be in buf or a static text. It is in LC_CTYPE's codeset now.
  const char* message = ::strerror_r(error_number, buf, sizeof buf);
  return NativeToUtf8(message != nullptr ? message : "", nl_langinfo(CODESET));
}

}  // namespace platform
