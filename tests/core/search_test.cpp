// The search over the catalogue: what it answers is each entry found with the map file that holds
// it, in catalogue order, entries with Id -1 never asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/check.h"

namespace {

struct SearchCase {
  const char* name;
  std::vector<int32_t> ids;                         // the catalogue, in order
  std::map<int32_t, std::string> installed;         // product -> the map file holding it
  std::vector<std::pair<size_t, std::string>> all;  // what the search over all entries finds
};

const SearchCase kSearchCases[] = {
    {"nothing installed", {100, 200}, {}, {}},
    {"one found", {100, 200, 300}, {{200, "b.img"}}, {{1, "b.img"}}},
    {"each with its own file", {100, 200, 300}, {{100, "a.img"}, {300, "c.gpi"}}, {{0, "a.img"}, {2, "c.gpi"}}},
    {"unreadable entries skipped", {-1, 100, -1, 200}, {{-1, "x.img"}, {200, "b.img"}}, {{3, "b.img"}}},
    {"a product listed twice", {100, 100}, {{100, "a.img"}}, {{0, "a.img"}, {1, "a.img"}}},
};

TEST(SearchUpdateList, FindsEntriesWithTheirFiles) {
  for (const SearchCase& c : kSearchCases) {
    std::vector<updatelist::TUpdateRec> list;
    for (int32_t id : c.ids) {
      updatelist::TUpdateRec rec;
      rec.Id = id;
      list.push_back(rec);
    }
    std::vector<int32_t> asked;
    const core::FindProduct find = [&](int32_t id) -> std::optional<std::filesystem::path> {
      asked.push_back(id);
      const auto it = c.installed.find(id);
      if (it == c.installed.end()) return std::nullopt;
      return it->second;
    };

    std::vector<std::pair<size_t, std::string>> all;
    for (const core::Found& f : core::SearchUpdateListAll(list, find)) all.emplace_back(f.index, f.file.string());
    EXPECT_EQ(all, c.all) << c.name;
    for (int32_t id : asked) EXPECT_NE(id, -1) << c.name;

    // The first find decides, and nothing after it is asked.
    asked.clear();
    const std::optional<core::Found> first = core::SearchUpdateList(list, find);
    ASSERT_EQ(first.has_value(), !c.all.empty()) << c.name;
    if (!first) continue;
    EXPECT_EQ(first->index, c.all.front().first) << c.name;
    EXPECT_EQ(first->file.string(), c.all.front().second) << c.name;
    EXPECT_EQ(asked.back(), list[first->index].Id) << c.name;
  }
}

}  // namespace
