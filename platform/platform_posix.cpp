// Linux implementation of the OS facts the wizard needs (temp folder, exclusive files, locale,
// time of day, program location). Drives and proxy live in drives_posix.cpp and proxy_posix.cpp.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>

#include "common/ascii.h"
#include "common/utf8.h"
#include "platform/platform.h"

namespace platform {

namespace {

// A folder of the user's alone: a real folder (not a link to one), owned by the user, that nobody
// else may write into.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The user's own folder of an earlier run made because the name was held: `path`-XXXXXX, a real
// folder (not a link) owned by the user, mode 0700; the first in byte order; empty when none.
std::string EarlierFreshFolder(const std::string& path) {
  const std::string prefix = path.substr(path.rfind('/') + 1) + "-";
  DIR* tmp = ::opendir("/tmp");
  if (tmp == nullptr) return std::string();
  std::string found;
  // A bound on the walk, whatever /tmp holds.
  for (int seen = 0; seen < 100000; ++seen) {
    const dirent* entry = ::readdir(tmp);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    const std::string candidate = "/tmp/" + std::string(name);
    struct stat st;
    if (::lstat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) == 0700 && (found.empty() || candidate < found)) {
      found = candidate;
    }
  }
  ::closedir(tmp);
  return found;
}

// "/tmp/ulvenor-<uid>", created mode 0700 when missing. Whatever held the name before (a folder of
// another user, a link planted there) is refused rather than used; the user then gets a folder of
// a new name: the one an earlier run made, else a fresh one, made once per process.
std::string SharedTmpFolder() {
  const std::string path = "/tmp/ulvenor-" + std::to_string(::geteuid());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return "/tmp";
  // Checked after the mkdir, by lstat: a name planted meanwhile is seen for what it is. In the
  // sticky /tmp nobody but the user can move a folder of the user's away afterwards.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return "/tmp";
    return path;
  }
  static std::mutex mu;
  static std::string fresh;
  std::lock_guard<std::mutex> lock(mu);
  if (fresh.empty() || !IsPrivateFolder(fresh)) fresh = EarlierFreshFolder(path);
  if (fresh.empty()) {
    std::string name = path + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return "/tmp";  // files there are refused one by one
    fresh = name;
  }
  return fresh;
}

}  // namespace

std::string TempDir() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string dir;
  if (tmpdir != nullptr && tmpdir[0] == '/') {
    dir = tmpdir;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
             runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime)) {
    dir = runtime;
  } else {
    dir = SharedTmpFolder();
  }
  if (dir.back() != '/') dir += '/';
  return dir;
}

// ---- ExclusiveFile -----------------------------------------------------------------------------

ExclusiveFile::~ExclusiveFile() { Close(); }

bool ExclusiveFile::Create(const std::filesystem::path& path, std::string* error) {
  Close();
  auto fail = [&](int err) {
    if (error != nullptr) *error = "Cannot create file \"" + PathText(path) + "\". " + SystemErrorText(err);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
  };
  // No O_TRUNC here: the file is emptied only once it is known to be ours and not in use.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd_ < 0) return fail(errno);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  if (st.st_uid != ::geteuid()) return fail(EACCES);
  // A second name for the file (a hard link planted at this path) would have another file
  // overwritten through it, as a symlink would.
  if (st.st_nlink > 1) return fail(EMLINK);
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  if (::ftruncate(fd_, 0) != 0) return fail(errno);
  // Back to blocking writes for a regular file (O_NONBLOCK only kept a FIFO from hanging the open).
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  return true;
}

bool ExclusiveFile::Write(const void* data, std::size_t size) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void ExclusiveFile::Close() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  fd_ = -1;
}

// ---- Locale ------------------------------------------------------------------------------------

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

// The codeset of the LC_TIME locale, in which strftime writes its texts as they are.
std::string TimeCodeset() {
  const char* name = std::setlocale(LC_TIME, nullptr);
  locale_t time_locale = name != nullptr ? ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0)) : nullptr;
  if (time_locale == static_cast<locale_t>(0)) return nl_langinfo(CODESET);
  std::string codeset = ::nl_langinfo_l(CODESET, time_locale);
  ::freelocale(time_locale);
  return codeset;
}

// One iconv conversion, closed when it goes out of scope.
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
// to `out` and answers how many bytes to skip.
template <typename Bad>
std::string Convert(iconv_t cd, const std::string& in, Bad bad) {
  std::string out;
  char buf[1024];
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, dst - buf);
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL: an input sequence the target cannot take, or a broken one.
      size_t n = std::min(left, std::max<size_t>(1, bad(reinterpret_cast<const unsigned char*>(src), left, out)));
      src += n;
      left -= n;
    }
  }
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, dst - buf);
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

TimeOfDay LocalTimeOfDay() {
  time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  TimeOfDay t{tm.tm_hour, tm.tm_min, tm.tm_sec};
  // The abbreviation comes from TZ or the zone files: only printable ASCII of it is kept.
  size_t length = 0;
  for (const char* c = tm.tm_zone; c != nullptr && *c != '\0' && length + 1 < sizeof t.zone; ++c) {
    if (*c > ' ' && *c < 0x7F) t.zone[length++] = *c;
  }
  t.utc_offset = tm.tm_gmtoff;
  return t;
}

std::string TimeText(const TimeOfDay& time) {
  struct tm tm {};
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_mday = 1;
  tm.tm_year = 100;
  tm.tm_zone = time.zone;
  tm.tm_gmtoff = time.utc_offset;
  // A locale's time format is a few dozen bytes; a text that does not fit here is no time to trust.
  char text[256];
  size_t length = ::strftime(text, sizeof text, "%X", &tm);
  if (length == 0) length = ::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return ToUtf8(std::string(text, length), TimeCodeset());
}

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace platform
