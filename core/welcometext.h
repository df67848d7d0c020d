// The welcome page's text: "license.txt" beside the program, read whole, its encoding from a
// byte-order mark (UTF-8, UTF-16 LE, UTF-16 BE) or else the locale's legacy codeset.
#ifndef ULVENOR_CORE_WELCOMETEXT_H_
#define ULVENOR_CORE_WELCOMETEXT_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/files.h"

namespace core {

inline constexpr char kWelcomeFileName[] = "license.txt";
inline constexpr char kDefaultWelcomeText[] =
    "Для проверки возможности обновления необходимо подключение к Интернет. Включите Ваше устройство, "
    "подсоедините его к компьютеру и нажмите Далее.";

// A real welcome text is a few KB; a larger file is treated as an unreadable one, so that it can
// neither hold up the window nor exhaust memory.
inline constexpr size_t kMaxWelcomeFileSize = 1 << 20;

// Decodes `bytes` (mark not kept) and splits them at CR LF, LF or CR. A line end at the very end
// adds no empty line. A UTF-16 code unit that is not part of a character becomes one U+FFFD and the
// text goes on with the next unit.
std::vector<std::string> DecodeTextLines(const std::string& bytes, const std::string& codeset);

// Reads and decodes the file. False, with *error naming the file and the reason, when it exists but
// cannot be read (a folder, no permission) or is larger than kMaxWelcomeFileSize: in Russian, as
// the wizard shows it, but for the reason, which is the system's text in the user's language
// ("Не удается открыть файл "/opt/ulvenor/license.txt". Файл слишком велик").
bool LoadTextFile(const std::filesystem::path& path, const std::string& codeset, std::vector<std::string>* lines,
                  std::string* error, platform::FileSource& files = platform::FileSource::System());

}  // namespace core

#endif  // ULVENOR_CORE_WELCOMETEXT_H_
