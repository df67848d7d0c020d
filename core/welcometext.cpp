/*
 * Reads a small text file and splits it into UTF-8 lines. A leading byte-order prefix, when
 * present, picks the decoding and is dropped; otherwise the given codeset decodes the bytes.
 */
#include "core/welcometext.h"

#include "platform/files/files.h"
#include "platform/text/codeset.h"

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
  // CR LF counts as one break and a lone CR or LF as one each, so "a\r\n\nb" yields "a", "", "b".
  // A final break adds no empty line, and empty text gives no lines at all.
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
                  std::string* error, platform::FileSource& files) {
  std::string bytes;
  int error_number = 0;
  // On failure *lines is left untouched, and *error gets the path plus the system's text for
  // error_number. On success *error is not touched.
  if (!platform::ReadSmallFile(files, path, kMaxWelcomeFileSize, &bytes, &error_number)) {
    // The reason is the system's own words, in the user's language; the rest is the wizard's.
    *error = "Не удается открыть файл \"" + platform::PathText(path) + "\". " + platform::SystemErrorText(error_number);
    return false;
  }
  *lines = DecodeTextLines(bytes, codeset);
  return true;
}

}  // namespace core
