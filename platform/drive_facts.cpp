/*
 * Turns raw bytes read from the mount table, udev, volume labels and gvfs folder names into usable
 * values, with no system call. Mountinfo lines are split on spaces, their device number is parsed
 * and their octal escapes are undone. udev's \xNN escapes and gvfs's percent escapes are undone
 * the same way, by scanning and copying each byte that does not start a complete escape. A volume
 * label that fails the UTF-8 check is mapped byte by byte through one of three 128-entry code page
 * tables. The table is chosen by the language that LocaleLanguage takes from a locale name.
 */
#include "platform/drive_facts.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/ascii.h"

namespace platform {

namespace {

// The upper halves (0x80 to 0xFF) of the OEM code pages, as Unicode code points.
constexpr uint16_t kCp866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};
// Same layout as kCp866: entry b - 0x80 holds the code point for byte b. DecodeVolumeLabel uses it
// for an empty or "en" language.
constexpr uint16_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// The fallback table, used for every language that selects neither kCp866 nor kCp437.
constexpr uint16_t kCp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Splits on single spaces only, so a run of spaces yields no empty fields: "a  b" gives {"a","b"},
// and an empty line gives none. The loop runs until start passes the size, so the last field is
// kept even though no space ends it.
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

// Accepts "major:minor" with non-empty decimal digits on both sides: "8:17" sets 8 and 17, while
// ":5", "8:" and "8" fail. A second colon lands in the minor part and fails as a non-digit. major
// is written before minor is checked.
bool ParseDeviceNumber(std::string_view text, unsigned* major, unsigned* minor) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  auto parse = [](std::string_view digits, unsigned* value) {
    unsigned v = 0;
    for (char c : digits) {
      // Refusing once v exceeds 100000000 keeps v * 10 + 9 within a 32-bit unsigned: the largest
      // value that gets multiplied is 100000000, giving at most 1000000009.
      if (c < '0' || c > '9' || v > 100000000) return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    *value = v;
    return true;
  };
  return parse(text.substr(0, colon), major) && parse(text.substr(colon + 1), minor);
}

// Writes one to three UTF-8 bytes, so it covers only values below 0x10000, the range of the
// uint16_t table entries it is given. For example, 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
// 0x29).
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Replaces each % followed by two hex digits with that byte. A '%' without them is copied as it
// is, so "a%2" stays "a%2", while "%41" becomes "A".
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

// "\040" gives (0 << 6) | (4 << 3) | 0 = 32, a space. The i + 3 < size test ensures all three
// digits exist; a backslash without three octal digits after it is copied unchanged.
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

// "\x20" becomes the byte 0x20 and consumes four characters. An incomplete or non-hex escape is
// copied unchanged.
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

// Example: "36 25 8:17 / /media/usb rw shared:5 - vfat /dev/sdb1 rw" has 11 fields. The search for
// "-" starts at index 6, past the fixed fields, so it skips optional fields such as shared:5. The
// type is then read right after the separator ("vfat").
bool ParseMountinfoLine(std::string_view line, MountEntry* mount) {
  std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() < 10) return false;
  auto separator = std::find(fields.begin() + 6, fields.end(), "-");
  // Requires the separator plus a type and a source after it. A missing separator leaves separator
  // at end, a difference of 0.
  if (fields.end() - separator < 3) return false;
  if (!ParseDeviceNumber(fields[2], &mount->major, &mount->minor)) return false;
  mount->root = UnescapeOctal(fields[3]);
  mount->mount_point = UnescapeOctal(fields[4]);
  mount->type = UnescapeOctal(*(separator + 1));
  // An empty mount point counts as a malformed line, even though the entry's fields are already
  // filled by then.
  return !mount->mount_point.empty();
}

// Accepts shortest-form UTF-8 only. Lead bytes 0xC0, 0xC1 and those above 0xF4 are refused
// outright, and each continuation byte must be 10xxxxxx. The decoded value must reach its length's
// minimum, stay at or below 0x10FFFF and lie outside the surrogates. E0 80 80 decodes to 0, below
// 0x800, and fails as overlong.
bool IsValidUtf8(std::string_view bytes) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t lead = byte(i);
    size_t length;
    uint32_t cp;
    uint32_t min;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input fails instead of reading past it.
    if (i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Valid UTF-8, plain ASCII included, is returned unchanged, so the code page applies only to
// labels that fail the check. In that case bytes below 0x80 pass through, and each other byte b
// becomes table[b - 0x80], encoded by AppendUtf8.
std::string DecodeVolumeLabel(std::string_view bytes, std::string_view language) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  const uint16_t* table = kCp850;
  if (language == "ru" || language == "uk" || language == "be") {
    table = kCp866;
  } else if (language.empty() || language == "en") {
    table = kCp437;
  }
  std::string out;
  // Each input byte yields at most three UTF-8 bytes.
  out.reserve(bytes.size() * 3);
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    AppendUtf8(b < 0x80 ? b : table[b - 0x80], &out);
  }
  return out;
}

// Takes the leading run of ASCII letters and accepts it only if the name ends there or goes on
// with '_', '.' or '@'. "ru_RU.UTF-8" gives "ru" and "en-US" gives "", while "C.UTF-8" lowers to
// "c" and is dropped. The result is lower case, so "DE" gives "de".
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

// Example: "mtp:host=Maker_Phone_X1_123" is percent-decoded first, then loses everything from its
// last underscore on ("Maker_Phone_X1"), then has its remaining underscores made blanks ("Maker
// Phone X1"). A name with no underscore, or whose only underscore is its first character, is kept
// whole, apart from the blanks.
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
