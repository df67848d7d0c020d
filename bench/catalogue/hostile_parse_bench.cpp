// Figures for hostile catalogues: for each document, written to a file first, a fresh process (this
// program again, started with --load) loads it and prints the time of the load, its outcome and its
// peak RSS (VmHWM: the kernel's ru_maxrss would carry over the starting process's own peak). Every document up to the
// size cap must be loaded or refused within 5 seconds at 256 MiB; this prints what it takes, it asserts nothing.
//
// Run: build/bench/catalogue/hostile_parse_bench [name-substring]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/loader.h"

// Passed to posix_spawn in Run, so the child started with --load inherits this program's
// environment unchanged.
extern char** environ;

namespace {

// One file, Ulvenor.xml, is rewritten here for each input, and main removes the whole directory
// once every selected input has run.
const std::filesystem::path kScratch = std::filesystem::path(ULVENOR_BENCH_SCRATCH) / "hostile-scratch";
// A decimal megabyte, so the sizes of the inputs and the MB figure printed by Run are in units of
// 1,000,000 bytes.
constexpr size_t kMB = 1000 * 1000;

// Appends whole copies of piece until the size reaches bytes, so the result can pass bytes by up
// to piece.size() - 1; the reserve covers that overshoot. For example, "<product/>" (10 bytes) to
// 4,900,000 gives exactly 490,000 copies.
std::string Repeat(const std::string& piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

// Builds count attributes named a0 to a(count-1), each with an empty value; count 2 gives ` a0=""
// a1=""`. The single quote is used where the attributes sit inside a double-quoted entity value.
std::string Attributes(int count, const char* quote = "\"") {
  std::string out;
  for (int i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=" + quote + quote;
  return out;
}

// One complete product entry on its own line, with the version cycling through i % 12; only the
// cap-sized input uses it.
std::string Entry(int i) {
  return "<product id=\"" + std::to_string(i) + "\"><region>Регион карты номер " + std::to_string(i) +
         "</region><version>2024." + std::to_string(i % 12) + "</version><url>http://maps.example/download/" +
         std::to_string(i) + "</url><infourl>http://maps.example/info/" + std::to_string(i) + "</infourl></product>\n";
}

// The name is printed and matched against the command-line filter; make runs only for a selected
// input, so unselected documents are never built.
struct Input {
  const char* name;
  std::function<std::string()> make;
};

// Documents with head have no DTD; with_dtd puts an internal subset between the declaration and
// the root, for the entity and attribute-default cases.
std::vector<Input> Inputs() {
  const std::string declaration = "<?xml version=\"1.0\"?>\n";
  const std::string root = "<updatelist isotime=\"t\">";
  const std::string head = declaration + root;
  auto with_dtd = [=](const std::string& dtd) { return declaration + "<!DOCTYPE updatelist [" + dtd + "]>" + root; };
  const std::string tail = "</updatelist>\n";
  return {
      {"100,000 attributes on one entry",
       [=] { return head + "<product id=\"1\"" + Attributes(100000) + "/>" + tail; }},
      {"100,000 attributes on an ignored element", [=] { return head + "<x" + Attributes(100000) + "/>" + tail; }},
      {"100,000 namespace declarations",
       [=] {
         std::string ns;
         // The declarations go on an element named x rather than on a product entry.
         for (int i = 0; i < 100000; ++i) ns += " xmlns:n" + std::to_string(i) + "=\"u\"";
         return head + "<x" + ns + "/>" + tail;
       }},
      {"30 MB of elements with 50 attributes each",
       [=] { return head + Repeat("<x" + Attributes(50) + "/>", 30 * kMB) + tail; }},
      {"30 MB of comments between entries", [=] { return head + Repeat("<!---->", 30 * kMB) + tail; }},
      {"30 MB of comments in a text element",
       [=] {
         // The comments sit inside the text of region, not between entries.
         return head + "<product id=\"1\"><region>" + Repeat("<!---->", 30 * kMB) + "</region></product>" + tail;
       }},
      {"17 MB of minimal entries", [=] { return head + Repeat("<product/>", 17 * kMB) + tail; }},
      {"4.9 MB of minimal entries (the most that load)", [=] { return head + Repeat("<product/>", 4'900'000) + tail; }},
      {"deep tree: 255 levels, repeated to 30 MB",
       [=] { return head + Repeat(Repeat("<d>", 254 * 3) + Repeat("</d>", 254 * 4), 30 * kMB) + tail; }},
      {"deep tree: 1,000,000 levels", [=] { return head + Repeat("<d>", 3 * kMB) + tail; }},
      {"30 MB of distinct element names",
       [=] {
         std::string body;
         // Every name differs (e0, e1, ...), and names are added until the body reaches 30 MB.
         for (int i = 0; body.size() < 30 * kMB; ++i) body += "<e" + std::to_string(i) + "/>";
         return head + body + tail;
       }},
      {"30 MB of text in an ignored element",
       [=] { return head + "<x>" + std::string(30 * kMB, 'x') + "</x>" + tail; }},
      {"30 MB of entity references between entries",
       [=] { return with_dtd("<!ENTITY e \"x\">") + Repeat("&e;", 30 * kMB) + tail; }},
      {"entity of white space referenced 10,000,000 times",
       [=] { return with_dtd("<!ENTITY e \"" + std::string(60000, ' ') + "\">") + Repeat("&e;", 30 * kMB) + tail; }},
      {"DTD defaults: 4,000 attributes on every element",
       [=] {
         // Declares 4,000 defaulted CDATA attributes for x; the body then holds about 7.5 million
         // four-byte `<x/>` elements, each of which carries no attribute of its own.
         std::string dtd = "<!ATTLIST x";
         for (int i = 0; i < 4000; ++i) dtd += " a" + std::to_string(i) + " CDATA 'v'";
         return with_dtd(dtd + ">") + Repeat("<x/>", 30 * kMB) + tail;
       }},
      {"entity holding an element with 7,000 attributes",
       [=] { return with_dtd("<!ENTITY e \"<x" + Attributes(7000, "'") + "/>\">") + "&e;" + tail; }},
      {"30 MB of entity references in attribute values",
       [=] {
         // Each product's id holds 3,000 references to a one-character entity, and such entries
         // are repeated to 30 MB.
         return with_dtd("<!ENTITY e \"x\">") + Repeat("<product id=\"" + Repeat("&e;", 3000) + "\"/>", 30 * kMB) +
                tail;
       }},
      {"a 9 MB attribute value on each of 3 entries",
       [=] { return head + Repeat("<product id=\"" + std::string(9 * kMB, '1') + "\"/>", 27 * kMB) + tail; }},
      {"cap-sized catalogue of real entries",
       [=] {
         std::string body = head;
         // 33,554,432 bytes is 32 MiB; the loop stops once the body is within 1,024 bytes of that,
         // which leaves room for the last entry and the tail.
         for (int i = 0; body.size() < 33'554'432 - 1024; ++i) body += Entry(i);
         return body + tail;
       }},
  };
}

// The child: loads `path` and prints the time and the outcome.
int Load(const std::filesystem::path& path) {
  std::vector<updatelist::TUpdateRec> list;
  const auto start = std::chrono::steady_clock::now();
  std::string outcome;
  try {
    // A false return from the loader is reported as "could not be had"; an exception is reported
    // as "refused" with its message.
    outcome = updatelist::LoadUpdateList(path, list, nullptr) ? "loaded " + std::to_string(list.size()) + " entries"
                                                              : "could not be had";
  } catch (const std::exception& e) {
    outcome = std::string("refused: ") + e.what();
    // Removes the scratch path from the message, so outcomes stay short and read the same wherever
    // the scratch directory is.
    if (const size_t at = outcome.find(path.string()); at != std::string::npos) outcome.erase(at, path.string().size());
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Clips long outcomes to 97 characters plus "...", 100 in all.
  if (outcome.size() > 100) outcome = outcome.substr(0, 97) + "...";
  std::ifstream status("/proc/self/status");
  std::string line;
  double peak_mib = 0;
  while (std::getline(status, line)) {
    // VmHWM is this child's own peak resident set in kB, here turned into MiB; it stays 0 if the
    // line is not found.
    if (line.rfind("VmHWM:", 0) == 0) peak_mib = std::stod(line.substr(6)) / 1024;
  }
  // Ends the line that the parent began with the input's name and size.
  std::printf("%7.0f ms %7.1f MiB  %s\n", ms, peak_mib, outcome.c_str());
  // Returns 0 whatever the outcome, so the parent checks only that the child exited; the outcome
  // is reported in the printed text.
  return 0;
}

void Run(const Input& input) {
  std::filesystem::create_directories(kScratch);
  const auto path = kScratch / "Ulvenor.xml";
  size_t size = 0;
  {
    // The generated string, up to about 33 MB, is scoped so that it is freed before the child
    // starts.
    const std::string bytes = input.make();
    size = bytes.size();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::printf("%-50s %5.1f MB ", input.name, static_cast<double>(size) / kMB);
  // The parent and the child share standard output, so the name is flushed first; otherwise
  // buffered text could appear after the child's line.
  std::fflush(stdout);
  // The program's own executable, so that it can start itself in --load mode.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--load"), const_cast<char*>(path.c_str()),
                  nullptr};
  pid_t pid = -1;
  int status = 0;
  // A failed spawn, a failed wait or a child that did not exit normally prints "failed to run"; a
  // nonzero exit status is not treated as a failure.
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status)) {
    std::printf("failed to run\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: load one file and report on it.
  if (argc == 3 && std::string(argv[1]) == "--load") return Load(argv[2]);
  // With no argument the filter is empty, and find("") returns 0, so every input is run.
  const std::string only = argc > 1 ? argv[1] : "";
  for (const Input& input : Inputs()) {
    if (std::string(input.name).find(only) != std::string::npos) Run(input);
  }
  std::filesystem::remove_all(kScratch);
  return 0;
}
