#include "core/welcometext.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace core {

std::vector<std::string> DecodeTextLines(const std::string& bytes, const std::string& codeset) {
  std::string text;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = platform::ToUtf8(bytes.substr(3), "UTF-8");  // a byte that is not UTF-8 becomes U+FFFD
  } else if (bytes.compare(0, 2, "\xFF\xFE") == 0) {
    text = platform::ToUtf8(bytes.substr(2), "UTF-16LE");
  } else if (bytes.compare(0, 2, "\xFE\xFF") == 0) {
    text = platform::ToUtf8(bytes.substr(2), "UTF-16BE");
  } else {
    text = platform::ToUtf8(bytes, codeset);
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

bool LoadTextFile(const std::filesystem::path& path, const std::string& codeset, std::vector<std::string>* lines,
                  std::string* error) {
  auto fail = [&](int err) {
    *error = "Cannot open file \"" + platform::PathText(path) + "\". " + platform::SystemErrorText(err);
    return false;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  struct stat st;
  // A folder opens fine on Linux but is no text file; a FIFO would block the window.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return fail(err);
  }
  if (st.st_size > static_cast<off_t>(kMaxWelcomeFileSize)) {
    ::close(fd);
    return fail(EFBIG);
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    // The size can change under the reader: no more than one byte beyond the limit is taken.
    if (bytes.size() > kMaxWelcomeFileSize) {
      ::close(fd);
      return fail(EFBIG);
    }
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, kMaxWelcomeFileSize + 1 - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  *lines = DecodeTextLines(bytes, codeset);
  return true;
}

}  // namespace core
