#include "wizard/welcomememo.h"

#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QTextOption>
#include <algorithm>

namespace wizard {

qsizetype LongestUnbreakableRun(const QString& text) {
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
  qsizetype longest = 0, last = 0;
  for (qsizetype at = breaks.toNextBoundary(); at != -1; at = breaks.toNextBoundary()) {
    longest = std::max(longest, at - last);
    last = at;
  }
  return std::max(longest, text.size() - last);
}

void SetWelcomeText(QPlainTextEdit* memo, const QString& text) {
  // The mode is set before the text, so that the text is laid out once.
  memo->setWordWrapMode(LongestUnbreakableRun(text) > kLongestWrappedRun ? QTextOption::WrapAnywhere
                                                                         : QTextOption::WrapAtWordBoundaryOrAnywhere);
  memo->setPlainText(text);
}

}  // namespace wizard
