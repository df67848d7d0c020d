// Comparison and printing of catalogue records for the tests.
#ifndef ULVENOR_TESTS_CATALOGUE_RECORDS_H_
#define ULVENOR_TESTS_CATALOGUE_RECORDS_H_

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/logfn.h"
#include "catalogue/updatelist.h"

namespace updatelist {

inline bool operator==(const TUpdateRec& a, const TUpdateRec& b) {
  return a.Id == b.Id && a.Region == b.Region && a.Version == b.Version && a.Url == b.Url && a.InfoUrl == b.InfoUrl;
}

inline void PrintTo(const TUpdateRec& r, std::ostream* os) {
  *os << "{" << r.Id << ", \"" << r.Region << "\", \"" << r.Version << "\", \"" << r.Url << "\", \"" << r.InfoUrl
      << "\"}";
}

}  // namespace updatelist

namespace catalogue_test {

// A table's document, made when its test runs: GoogleTest builds every parameter table when the
// program starts, whatever test it runs, so the bytes themselves never sit in a table.
using Document = std::function<std::string()>;

// Collects log lines as the window's WriteLog would receive them.
struct LogLines {
  std::vector<std::string> lines;
  updatelist::LogFn fn() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

}  // namespace catalogue_test

#endif  // ULVENOR_TESTS_CATALOGUE_RECORDS_H_
