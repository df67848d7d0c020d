// The welcome page's text box filled with the welcome text, so that no text under the size cap
// holds up the window.
#ifndef ULVENOR_WIZARD_WELCOMEMEMO_H_
#define ULVENOR_WIZARD_WELCOMEMEMO_H_

#include <QString>

class QPlainTextEdit;

namespace wizard {

// Beyond this many characters with no place to break a line, the toolkit's word wrap costs time
// that grows with the square of the run (141 s for one line of 1 MiB).
inline constexpr qsizetype kLongestWrappedRun = 2000;

// The longest stretch of `text` between two places where a line may break.
qsizetype LongestUnbreakableRun(const QString& text);

// Shows `text` whole in `memo`. Lines wrap at word boundaries, as ever; a text with a run longer
// than kLongestWrappedRun wraps anywhere instead, which lays it out in linear time.
void SetWelcomeText(QPlainTextEdit* memo, const QString& text);

}  // namespace wizard

#endif  // ULVENOR_WIZARD_WELCOMEMEMO_H_
