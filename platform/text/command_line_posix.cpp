// The command line through the C library's getopt_long (GNU).
#include <getopt.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text/command_line.h"

namespace platform {

std::vector<CommandLineItem> SplitCommandLine(const std::vector<std::string>& args,
                                              const std::vector<CommandLineOption>& options) {
  // getopt_long may reorder argv: it gets copies. "+": options end at the first operand, as they do
  // for every caller whatever POSIXLY_CORRECT says; ":": a missing value is told apart.
  std::vector<std::string> copies;
  copies.reserve(args.size() + 1);
  copies.push_back("program");
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  // A long option answers 256 + its index, a short one its letter: both are turned into the id.
  constexpr int kLongBase = 256;
  std::string short_options = "+:";
  std::vector<option> long_options;
  for (size_t i = 0; i < options.size(); ++i) {
    const CommandLineOption& o = options[i];
    long_options.push_back(
        {o.name, o.takes_value ? required_argument : no_argument, nullptr, kLongBase + static_cast<int>(i)});
    if (o.short_name != 0) {
      short_options += o.short_name;
      if (o.takes_value) short_options += ':';
    }
  }
  long_options.push_back({nullptr, 0, nullptr, 0});
  auto id_of = [&](int c) {
    if (c >= kLongBase && c - kLongBase < static_cast<int>(options.size())) return options[c - kLongBase].id;
    for (const CommandLineOption& o : options) {
      if (o.short_name != 0 && o.short_name == c) return o.id;
    }
    return 0;
  };

  // getopt_long keeps its place in globals: 0 starts a fresh parse (GNU), so that the split can be
  // repeated; opterr 0: no message of its own goes to standard error.
  optind = 0;
  opterr = 0;
  std::vector<CommandLineItem> items;
  for (;;) {
    // The argument being read: getopt_long moves optind past it (and its value) before answering,
    // unless more letters of a short option group follow.
    const std::string& arg = copies[std::min(optind == 0 ? 1 : optind, argc - 1)];
    const int c = getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), nullptr);
    if (c == -1) break;
    CommandLineItem item{CommandLineItem::Kind::kOption, 0, {}, {}};
    const bool long_form = arg.rfind("--", 0) == 0;
    if (c == '?' && long_form && optopt != 0) {
      // A long option that takes no value was given one after "=".
      item.kind = CommandLineItem::Kind::kUnwantedValue;
      item.id = id_of(optopt);
    } else if (c == '?') {
      // optopt: the letter of an unknown short option, 0 for an unknown long one.
      item.kind = CommandLineItem::Kind::kUnknown;
      item.text = long_form ? arg.substr(0, arg.find('=')) : std::string("-") + static_cast<char>(optopt);
    } else if (c == ':') {
      item.kind = CommandLineItem::Kind::kMissingValue;
      item.id = id_of(optopt);
    } else {
      item.id = id_of(c);
      if (optarg != nullptr) item.value = optarg;
    }
    items.push_back(std::move(item));
    if (items.back().kind != CommandLineItem::Kind::kOption) return items;
  }
  for (int i = optind; i < argc; ++i) items.push_back({CommandLineItem::Kind::kOperand, 0, copies[i], {}});
  return items;
}

}  // namespace platform
