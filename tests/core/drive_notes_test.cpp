// The lines under the no-maps message: one for each drive not searched, by its reason, with the
// drive named as the user knows it and nothing in the name able to break or steer the line.
#include "core/drive_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

core::DriveSearch Search(const std::string& label, const std::string& device, const std::string& root) {
  core::DriveSearch search;
  search.drive.volume.label = label;
  search.drive.volume.device = device;
  search.root = root;
  return search;
}

TEST(DriveNotes, OneLineForEachDriveNotSearched) {
  core::DriveSearch late = Search("NAVI", "/dev/sdb1", "/media/NAVI");
  late.late = true;
  late.reason = core::kDidNotAnswer;
  core::DriveSearch refused = Search("", "/dev/sdc1", "");
  refused.reason = "mount failed: Not authorized to perform operation";
  core::DriveSearch unmounted = Search("", "/dev/sdd1", "");
  unmounted.reason = "not mounted";
  core::DriveSearch unreadable = Search("", "", "/media/user/STICK");
  unreadable.reason = "cannot be read";
  core::DriveSearch searched = Search("OK", "", "/media/OK");
  searched.searched = true;
  const std::vector<std::string> notes = core::NotSearchedNotes({late, refused, searched, unmounted, unreadable});
  const std::vector<std::string> expected = {
      "Устройство „NAVI“ не ответило вовремя: отключите его и подключите снова.",
      "Устройство „/dev/sdc1“ не удалось подключить: откройте его в файловом менеджере и повторите поиск.",
      "Устройство „/dev/sdd1“ не удалось подключить: откройте его в файловом менеджере и повторите поиск.",
      "Устройство „/media/user/STICK“ не удалось прочитать: отключите его, подключите снова и повторите поиск.",
  };
  EXPECT_EQ(notes, expected);
  EXPECT_TRUE(core::NotSearchedNotes({searched}).empty());
}

TEST(DriveNotes, NameCannotBreakOrSteerTheLine) {
  const struct {
    std::string label, shown;
  } cases[] = {
      {"A\nB\rC\tD", "A?B?C?D"},
      {"\x1b[31mRED", "?[31mRED"},
      {"left\u2028right\u2029end", "left?right?end"},
      {"\xff\xfeNAVI", "??NAVI"},
      {"<b>NAVI</b> & co", "<b>NAVI</b> & co"},  // plain text: shown as written
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::DriveNoteName(Search(c.label, "/dev/sdb1", "/media/x")), c.shown) << c.label;
  }
}

}  // namespace
