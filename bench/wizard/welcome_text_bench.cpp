// Seconds from the window's creation to the welcome page painted, for welcome texts of one
// unbroken line up to the size cap, beside the same megabyte in short lines. Runs offscreen:
//   QT_QPA_PLATFORM=offscreen welcome_text_bench [BYTES...]
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/wizard/wizard_fixture.h"

namespace {

struct Case {
  std::string name;
  std::string bytes;
};

struct Seconds {
  double wall, cpu;
};

// Seconds until the window is on screen and the welcome text has been painted once: on the clock,
// and of the process's CPU time, which a loaded machine does not inflate.
Seconds SecondsToFirstPaint(const std::string& bytes) {
  WizardHarness h;
  std::ofstream(h.program / "license.txt", std::ios::binary) << bytes;
  QElapsedTimer timer;
  timer.start();
  const std::clock_t cpu = std::clock();
  auto form = h.Open();
  QPlainTextEdit* memo = form->findChild<QPlainTextEdit*>("Memo2");
  memo->viewport()->repaint();
  const Seconds seconds = {timer.nsecsElapsed() / 1e9, static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC};
  if (!h.errors.empty() || memo->document()->characterCount() < static_cast<int>(bytes.size())) {
    std::fprintf(stderr, "the text was not shown whole\n");
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {100000, 300000, size_t{1} << 20};

  std::vector<Case> cases;
  for (size_t size : sizes) cases.push_back({"one line of " + std::to_string(size) + " bytes", std::string(size, 'x')});
  // The same megabyte, as prose in short lines: the yardstick.
  std::string lines;
  while (lines.size() + 80 <= (size_t{1} << 20)) lines += std::string(79, 'x') + "\n";
  cases.push_back({"80-byte lines, " + std::to_string(lines.size()) + " bytes", lines});

  std::printf("%-36s %10s %10s\n", "welcome text", "seconds", "cpu s");
  for (const Case& c : cases) {
    const Seconds s = SecondsToFirstPaint(c.bytes);
    std::printf("%-36s %10.3f %10.3f\n", c.name.c_str(), s.wall, s.cpu);
  }
  return 0;
}
