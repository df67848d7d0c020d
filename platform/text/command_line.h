// A program's command line split the way the system's tools split theirs (Linux: getopt_long):
// long options with their value as the next argument or after "=", unambiguous abbreviations of a
// long name, "--" ending the options. What the options mean and which combinations are allowed
// stays with the caller.
#ifndef ULVENOR_PLATFORM_COMMAND_LINE_H_
#define ULVENOR_PLATFORM_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace platform {

struct CommandLineOption {
  const char* name;     // the long name without "--": "root"
  bool takes_value;     // a required value: the next argument whatever it is ("--root -x"), or after "="
  int id;               // the caller's own number for it
  char short_name = 0;  // a one-letter form ('h' for -h); 0: none
};

struct CommandLineItem {
  enum class Kind {
    kOption,         // `id` given, with `value` when it takes one
    kUnknown,        // `text`: the argument as written ("--frobnicate", "-x"), up to an "="
    kMissingValue,   // `id`'s value is missing (it was the last argument)
    kUnwantedValue,  // `id` was given a value after "=" but takes none
    kOperand,        // `text`: an argument that is no option, or any argument after "--"
  };
  Kind kind;
  int id = 0;
  std::string text;
  std::string value;
};

// The items of `args` (the arguments after the program's name), in order. Options are read up to
// the first operand or "--"; every argument from there on is an operand. The split ends after the
// first unknown option or option with a bad value. Writes nothing to standard error.
std::vector<CommandLineItem> SplitCommandLine(const std::vector<std::string>& args,
                                              const std::vector<CommandLineOption>& options);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_COMMAND_LINE_H_
