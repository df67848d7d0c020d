/*
 * Parses mount table lines, undoes kernel and udev escapes, converts volume labels, and holds the
 * rule for which disks count as removable; none of it makes a system call. ParseMountinfoLine
 * splits a line on spaces, parses its major:minor field, undoes octal escapes and also keeps the
 * mount's id. A label that is not UTF-8 goes through ToUtf8 with an OEM code page chosen by
 * language, and LocaleLanguage derives that language from a locale name.
 */
#include "platform/drives/drive_facts.h"

#include <algorithm>
#include <vector>

#include "common/ascii.h"
#include "common/utf8.h"
#include "platform/text/codeset.h"

namespace platform {

namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// A run of spaces gives no empty fields, and the last field is kept though no space ends it. An
// empty line gives no fields.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start <= line.size()) {
    size_t space = line.find(' ', start);
    if (space == std::string_view::npos) space = line.size();
    if (space > start) fields.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  return fields;
}

// Both sides must be non-empty decimal. The 100000000 limit stops any further digit from
// overflowing a 32-bit unsigned. major is written before minor is checked.
bool ParseDeviceNumber(std::string_view text, unsigned* major, unsigned* minor) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  auto parse = [](std::string_view digits, unsigned* value) {
    unsigned v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9' || v > 100000000) return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    *value = v;
    return true;
  };
  return parse(text.substr(0, colon), major) && parse(text.substr(colon + 1), minor);
}

// Only a '%' followed by two hex digits is decoded; every other byte is copied.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && ulvenor::AsciiHexValue(text[i + 1]) >= 0 &&
        ulvenor::AsciiHexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(ulvenor::AsciiHexValue(text[i + 1]) * 16 + ulvenor::AsciiHexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Needs three octal digits after the backslash: "\134" gives (1 << 6) | (3 << 3) | 4 = 92.
std::string UnescapeOctal(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
        IsOctal(field[i + 3])) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// A backslash, 'x' and two hex digits become one byte; anything else is copied.
std::string UnescapeUdev(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && ulvenor::AsciiHexValue(text[i + 2]) >= 0 &&
        ulvenor::AsciiHexValue(text[i + 3]) >= 0) {
      out += static_cast<char>(ulvenor::AsciiHexValue(text[i + 2]) * 16 + ulvenor::AsciiHexValue(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool ParseMountinfoLine(std::string_view line, MountEntry* mount) {
  std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() < 10) return false;
  // The search starts at index 6, past the fixed fields, because the number of optional fields
  // before the separator varies.
  auto separator = std::find(fields.begin() + 6, fields.end(), "-");
  if (fields.end() - separator < 3) return false;
  if (!ParseDeviceNumber(fields[2], &mount->major, &mount->minor)) return false;
  // The id is written only after the device number has parsed, so a line rejected before that
  // point leaves it unchanged.
  mount->id = std::string(fields[0]);
  mount->root = UnescapeOctal(fields[3]);
  mount->mount_point = UnescapeOctal(fields[4]);
  mount->type = UnescapeOctal(*(separator + 1));
  return !mount->mount_point.empty();
}

// Valid UTF-8 passes through unchanged; only other labels reach the code page conversion.
std::string DecodeVolumeLabel(std::string_view bytes, std::string_view language) {
  if (ulvenor::IsValidUtf8(bytes)) return std::string(bytes);
  // IBM850 is kept for every language that is not matched below.
  const char* code_page = "IBM850";
  if (language == "ru" || language == "uk" || language == "be") {
    code_page = "CP866";
  } else if (language.empty() || language == "en") {
    code_page = "IBM437";
  }
  // Every byte of these code pages is a character: the conversion never fails.
  return ToUtf8(std::string(bytes), code_page);
}

// Optical and floppy drives are excluded first, even though they set the removable flag. Otherwise
// a removable medium qualifies, as does a card-bus disk that is not soldered. A disk reporting
// fixed media and not on a card bus gives false.
bool IsRemovableDisk(const DiskFacts& disk) {
  if (disk.optical_or_floppy) return false;
  return disk.removable_media || (disk.card_bus && !disk.soldered);
}

// Returns the lowered letters up to '_', '.', '@' or the end: "en_GB" gives "en", "POSIX" gives
// "", and "de-AT" gives "".
std::string LocaleLanguage(std::string_view locale_name) {
  // language[_territory][.codeset][@modifier]; only ASCII letters make a language.
  size_t end = 0;
  while (end < locale_name.size() && ulvenor::IsAsciiAlpha(locale_name[end])) ++end;
  if (end < locale_name.size() && locale_name[end] != '_' && locale_name[end] != '.' && locale_name[end] != '@') {
    return std::string();
  }
  const std::string language = ulvenor::AsciiLower(locale_name.substr(0, end));
  if (language == "c" || language == "posix") return std::string();
  return language;
}

// Percent escapes are undone before the last underscore and the serial after it are dropped:
// "mtp:host=Maker_Phone_42" gives "Maker Phone".
std::string MtpDeviceName(std::string_view folder) {
  constexpr std::string_view kPrefix = "mtp:host=";
  if (folder.substr(0, kPrefix.size()) != kPrefix) return std::string();
  std::string host = PercentDecode(folder.substr(kPrefix.size()));
  // vendor_product_serial: the serial tells nothing to the user; the blanks were made underscores.
  const size_t serial = host.rfind('_');
  if (serial != std::string::npos && serial > 0) host.erase(serial);
  std::replace(host.begin(), host.end(), '_', ' ');
  return host;
}

}  // namespace platform
