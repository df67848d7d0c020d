// What the wizard answers before any window is made: --help and --version, and a missing display,
// which the toolkit would answer with an abort.
#ifndef ULVENOR_WIZARD_STARTOPTIONS_H_
#define ULVENOR_WIZARD_STARTOPTIONS_H_

#include <functional>
#include <string>
#include <vector>

namespace wizard {

struct StartAnswer {
  bool run = true;  // false: print and end with exit_code, no window
  int exit_code = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// `args` without the program's name; `env` answers an environment variable or nullptr. Other
// arguments are left to the toolkit (-platform, -style...). A display is taken as there when
// DISPLAY or WAYLAND_DISPLAY is set, or the toolkit is told its platform (QT_QPA_PLATFORM,
// -platform).
StartAnswer AnswerStartOptions(const std::vector<std::string>& args, const std::string& version,
                               const std::function<const char*(const char*)>& env);

}  // namespace wizard

#endif  // ULVENOR_WIZARD_STARTOPTIONS_H_
