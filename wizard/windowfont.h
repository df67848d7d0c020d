// The window's font: Tahoma, 8 points, as the window was designed with; where the system has no
// Tahoma, Wine's metric-compatible Tahoma, laid out with the line spacing Windows gives it.
#ifndef ULVENOR_WIZARD_WINDOWFONT_H_
#define ULVENOR_WIZARD_WINDOWFONT_H_

#include <QByteArray>
#include <QFont>
#include <optional>

namespace wizard {

// Where Debian's fonts-wine puts its Tahoma.
inline constexpr char kWineTahomaFile[] = "/usr/share/wine/fonts/tahoma.ttf";

// A copy of the TrueType font `font` that lays out lines as Windows does at `ppem` pixels per em:
// ascent and descent from the Windows metrics, each rounded to whole pixels, no line gap, and no
// bitmap strikes (FreeType takes a strike's own line metrics at its size). Empty when `font` is not
// a well-formed single TrueType font with head, hhea and OS/2 tables.
std::optional<QByteArray> WithWindowsLineMetrics(const QByteArray& font, int ppem);

// Tahoma 8 points: the system's, else Wine's (loaded once, with WithWindowsLineMetrics at the
// window's 11 pixels), else a DejaVu face.
QFont WindowFont();

}  // namespace wizard

#endif  // ULVENOR_WIZARD_WINDOWFONT_H_
