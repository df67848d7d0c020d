// The locale's codeset and conversions between it and the program's UTF-8. Linux: codeset_posix.cpp.
#ifndef ULVENOR_PLATFORM_CODESET_H_
#define ULVENOR_PLATFORM_CODESET_H_

#include <filesystem>
#include <string>

namespace platform {

// Captures the locale's codeset once. Call after setlocale(LC_ALL, "") and before any toolkit
// changes LC_CTYPE (LC_TIME is left alone). Later calls of LocaleCodeset use what was captured;
// without this call it captures on first use.
void CaptureLocale();

// The legacy codeset of the user's locale ("CP1251", "UTF-8", "ANSI_X3.4-1968"...).
std::string LocaleCodeset();

// Converts UTF-8 text to `codeset`, transliterating where possible and writing '?' for what the
// codeset lacks. Invalid UTF-8 input bytes also become '?', except the escapes NativeToUtf8 makes,
// which become their own byte again.
std::string FromUtf8(const std::string& utf8, const std::string& codeset);
// Converts text in `codeset` to UTF-8; each undecodable code unit (a byte; two bytes in UTF-16)
// becomes U+FFFD and the conversion goes on with the next unit.
std::string ToUtf8(const std::string& bytes, const std::string& codeset);

// Converts text that the system gave in `codeset` (a path, a system message) to UTF-8 so that
// FromUtf8 with the same codeset gives back the very same bytes: a byte that the codeset cannot
// decode is carried as the escape U+DC80 + byte (three bytes, not valid UTF-8, so it can never be
// mistaken for a character of the program's own texts).
std::string NativeToUtf8(const std::string& bytes, const std::string& codeset);

// A path as UTF-8 text for messages and the run log. On Linux a path's bytes are in the locale's
// codeset: the log gets them back unchanged, whatever they are.
std::string PathText(const std::filesystem::path& path);

// The system's message for an errno value, as UTF-8 (strerror speaks the locale's codeset).
std::string SystemErrorText(int error_number);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_CODESET_H_
