/*
 * Decides whether the wizard starts before any window exists. The first --help, -h or --version
 * argument prints its text and stops the scan. Otherwise the window runs only when there is some
 * sign of a display; with none, the run ends with exit code 1 and a message on standard error.
 */
#include "wizard/startoptions.h"

namespace wizard {

namespace {

constexpr char kUsage[] =
    "Usage: ulvenor [--help | --version]\n"
    "Tells whether an update is offered for the map product installed on a navigator, in a wizard\n"
    "window. It needs a display; without one, ulvenor-check runs the same check (ulvenor-check --help).\n"
    "\n"
    "  -h, --help   print this text and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "The toolkit's own options (such as -platform offscreen) are accepted.\n";

bool IsSet(const std::function<const char*(const char*)>& env, const char* name) {
  const char* value = env(name);
  // An empty value counts as unset, so DISPLAY set to nothing gives no display.
  return value != nullptr && value[0] != '\0';
}

}  // namespace

StartAnswer AnswerStartOptions(const std::vector<std::string>& args, const std::string& version,
                               const std::function<const char*(const char*)>& env) {
  StartAnswer answer;
  bool platform_given = false;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      answer.run = false;
      answer.out = kUsage;
      return answer;
    }
    if (arg == "--version") {
      answer.run = false;
      answer.out = "ulvenor " + version + "\n";
      return answer;
    }
    // A bare -platform, --platform or -platform=value each tell the toolkit its platform; the
    // value after a bare flag is only passed over as another argument.
    if (arg == "-platform" || arg == "--platform" || arg.rfind("-platform=", 0) == 0) platform_given = true;
  }
  // Returns the default answer: run true and exit code 0, so the window starts.
  if (platform_given || IsSet(env, "QT_QPA_PLATFORM") || IsSet(env, "DISPLAY") || IsSet(env, "WAYLAND_DISPLAY")) {
    return answer;
  }
  answer.run = false;
  answer.exit_code = 1;
  answer.err =
      "ulvenor: the wizard needs a display (DISPLAY and WAYLAND_DISPLAY are not set); "
      "without one, use ulvenor-check\n";
  return answer;
}

}  // namespace wizard
