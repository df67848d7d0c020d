#include "core/runlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/codeset.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/needs_root.h"
#include "tests/support/test_locale.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;
using test_support::Cp1251;
using test_support::ReadFile;
using test_support::WriteFile;

core::RunLogOptions Options(const fs::path& dir, const std::string& codeset = "UTF-8") {
  core::RunLogOptions o;
  o.dir = dir.string() + "/";
  o.codeset = codeset;
  o.clock = [] { return std::string("9:05:07"); };
  return o;
}

TEST(RunLog, WritesTimeStampedLinesIntoUlvenorLog) {
  const fs::path dir = test_support::ScratchDir();
  core::RunLog log;
  log.OpenLog(Options(dir));
  ASSERT_TRUE(log.LogOpened());
  EXPECT_EQ(fs::path(log.FileName()), dir / "Ulvenor.log");
  log.WriteLog("Запуск приложения Ulvenor");
  log.WriteLog("Закрытие приложения");
  log.CloseLog();
  EXPECT_FALSE(log.LogOpened());
  EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), "9:05:07 Запуск приложения Ulvenor\r\n9:05:07 Закрытие приложения\r\n");
}

TEST(RunLog, FolderWithoutSeparator) {
  const fs::path dir = test_support::ScratchDir();
  core::RunLogOptions o = Options(dir);
  o.dir = dir.string();
  core::RunLog log;
  log.OpenLog(o);
  ASSERT_TRUE(log.LogOpened());
  log.WriteLog("x");
  log.CloseLog();
  EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), "9:05:07 x\r\n");
}

TEST(RunLog, NoFolderMeansTheCurrentDirectory) {
  const fs::path dir = test_support::ScratchDir();
  const int rc = test_support::RunInChild([&] {
    if (::chdir(dir.c_str()) != 0) return 10;
    core::RunLogOptions o = Options(dir);
    o.dir.clear();
    core::RunLog log;
    log.OpenLog(o);
    if (!log.LogOpened() || log.FileName() != "Ulvenor.log") return 11;
    log.WriteLog("x");
    log.CloseLog();
    return 0;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), "9:05:07 x\r\n");
}

TEST(RunLog, ReplacesTheLogOfAnEarlierRun) {
  const fs::path dir = test_support::ScratchDir();
  WriteFile(dir / "Ulvenor.log", std::string(600, 'o') + "\r\n");
  core::RunLog log;
  log.OpenLog(Options(dir));
  log.WriteLog("Запуск приложения Ulvenor");
  log.CloseLog();
  EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), "9:05:07 Запуск приложения Ulvenor\r\n");
}

struct LineCase {
  const char* name;
  std::string time;  // UTF-8, as the clock tells it
  const char* codeset;
  std::string message;
  std::string expected;  // the file's bytes
};

TEST(RunLog, LineTable) {
  const LineCase cases[] = {
      {"UTF-8", "9:05:07", "UTF-8", "Запуск приложения Ulvenor", "9:05:07 Запуск приложения Ulvenor\r\n"},
      {"Windows-1251", "9:05:07", "CP1251", "Ошибка. Обновление не доступно: нет связи",
       "9:05:07 " + Cp1251(U"Ошибка. Обновление не доступно: нет связи") + "\r\n"},
      {"Windows-1252: Cyrillic letters become '?', Latin stays", "9:05:07", "CP1252", "Запуск приложения Ulvenor",
       "9:05:07 ?????? ?????????? Ulvenor\r\n"},
      {"a message never spans lines: control characters become '?'", "9:05:07", "UTF-8",
       "Connection refused\r\nsecond line\ttab\x1b[2J\x7f\x01",
       "9:05:07 Connection refused??second line?tab?[2J??\r\n"},
      {"a forged line in a catalogue text stays inside its own line", "9:05:07", "CP1251",
       "2024\r\n22:08:51 Для продукта доступно обновление",
       "9:05:07 2024??22:08:51 " + Cp1251(U"Для продукта доступно обновление") + "\r\n"},
      {"UTF-8 log: C1 controls (NEL) and Unicode line separators become one '?' each", "9:05:07", "UTF-8",
       "a\u0085b\u009bc\u2028d\u2029e\u00a0f\u2027g", "9:05:07 a?b?c?d?e\u00a0f\u2027g\r\n"},
      {"CP1251 log: bytes 0x80 to 0x9F are letters there and stay", "9:05:07", "CP1251", "Ђ…‰",
       "9:05:07 \x80\x85\x89\r\n"},
      {"AM/PM text of the locale converted too", "9:05:07 ПП", "CP1251", "Отменено пользователем!",
       "9:05:07 " + Cp1251(U"ПП Отменено пользователем!") + "\r\n"},
      {"empty message", "9:05:07", "UTF-8", "", "9:05:07 \r\n"},
      {"a line break or control in the locale's time text stays inside the line", "09:05\n07\r\x7f\u2028", "UTF-8", "x",
       "09:05?07??? x\r\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = test_support::ScratchDir(c.name);
    core::RunLogOptions o = Options(dir, c.codeset);
    o.clock = [&] { return c.time; };
    core::RunLog log;
    log.OpenLog(o);
    log.WriteLog(c.message);
    log.CloseLog();
    EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), c.expected);
  }
}

TEST(RunLog, TakesTheTimeOfEachLine) {
  const fs::path dir = test_support::ScratchDir();
  core::RunLogOptions o = Options(dir);
  int second = 0;
  o.clock = [&] { return "23:59:0" + std::to_string(second++); };
  core::RunLog log;
  log.OpenLog(o);
  log.WriteLog("a");
  log.WriteLog("b");
  log.CloseLog();
  EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), "23:59:00 a\r\n23:59:01 b\r\n");
}

TEST(RunLog, GoesToDiskIn128ByteBlocks) {
  const fs::path dir = test_support::ScratchDir();
  const fs::path file = dir / "Ulvenor.log";
  core::RunLog log;
  log.OpenLog(Options(dir));
  std::string all;
  // Lines of several lengths, one of them longer than two blocks.
  const std::vector<std::string> messages = {
      "Start download xml /tmp/Ulvenor.xml...", "Download xml finished", std::string(300, 'x'),
      "Loading xml: /tmp/Ulvenor.xml",          "2024-03-01T10:00:00",   "XML loaded."};
  for (const std::string& m : messages) {
    log.WriteLog(m);
    all += "9:05:07 " + m + "\r\n";
    const size_t on_disk = all.size() / 128 * 128;
    SCOPED_TRACE(m);
    EXPECT_EQ(ReadFile(file), all.substr(0, on_disk));
  }
  ASSERT_NE(all.size() % 128, 0u);  // something is still buffered before the close
  log.CloseLog();
  EXPECT_EQ(ReadFile(file), all);
}

// A long line (a catalogue's time stamp can be megabytes long) is cut at 1 KiB and goes to disk as
// any other: whole blocks at once, the rest at the close.
TEST(RunLog, LongLineGoesToDiskInWholeBlocks) {
  const fs::path dir = test_support::ScratchDir();
  core::RunLog log;
  log.OpenLog(Options(dir));
  const std::string message(3'000'000, 'x');
  log.WriteLog("XML loaded.");
  log.WriteLog(message);
  const std::string all = "9:05:07 XML loaded.\r\n9:05:07 " + message.substr(0, 1024) + "...\r\n";
  EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), all.substr(0, all.size() / 128 * 128));
  log.CloseLog();
  EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), all);
}

TEST(RunLog, ClosedLogWritesNothing) {
  const fs::path dir = test_support::ScratchDir();
  core::RunLog never_opened;
  never_opened.WriteLog("x");
  never_opened.CloseLog();
  EXPECT_FALSE(never_opened.LogOpened());

  core::RunLog log;
  log.OpenLog(Options(dir));
  log.WriteLog("last");
  log.CloseLog();
  log.WriteLog("after close");
  log.CloseLog();
  EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), "9:05:07 last\r\n");

  fs::remove(dir / "Ulvenor.log");
  log.WriteLog("after removal");
  EXPECT_FALSE(fs::exists(dir / "Ulvenor.log"));
}

TEST(RunLog, UncreatableLogStaysClosed) {
  const fs::path dir = test_support::ScratchDir();
  fs::create_symlink("elsewhere.log", dir / "Ulvenor.log");  // planted link
  const fs::path hard = dir / "hard";
  fs::create_directory(hard);
  WriteFile(hard / "victim", "keep");
  fs::create_hard_link(hard / "victim", hard / "Ulvenor.log");  // planted second name
  struct Row {
    const char* name;
    fs::path dir;
  } rows[] = {{"missing folder", dir / "missing"}, {"planted symlink", dir}, {"planted hard link", hard}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    core::RunLog log;
    log.OpenLog(Options(r.dir));
    EXPECT_FALSE(log.LogOpened());
    log.WriteLog(std::string(500, 'x'));  // more than a block: nothing may reach any file
    log.CloseLog();
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere.log"));
  EXPECT_EQ(ReadFile(hard / "victim"), "keep");
}

TEST(RunLog, WriteLogNeverRaises) {
  const fs::path dir = test_support::ScratchDir();
  core::RunLogOptions o = Options(dir);
  int calls = 0;
  o.clock = [&] {
    if (calls++ == 0) throw std::runtime_error("no clock");
    return std::string("9:05:07");
  };
  core::RunLog log;
  log.OpenLog(o);
  EXPECT_NO_THROW(log.WriteLog("lost"));
  EXPECT_TRUE(log.LogOpened());
  log.WriteLog("kept");
  log.CloseLog();
  EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), "9:05:07 kept\r\n");
}

TEST(RunLog, SecondCopyRunsWithoutLogAndLeavesTheFirstIntact) {
  const fs::path dir = test_support::ScratchDir();
  core::RunLog first;
  first.OpenLog(Options(dir));
  ASSERT_TRUE(first.LogOpened());
  std::string expected;
  for (int i = 0; i < 5; ++i) {  // some of it on disk, some in the buffer
    first.WriteLog("first copy line " + std::to_string(i));
    expected += "9:05:07 first copy line " + std::to_string(i) + "\r\n";
  }

  // A second copy of the program.
  const int rc = test_support::RunInChild([&] {
    core::RunLog second;
    second.OpenLog(Options(dir));
    if (second.LogOpened()) return 1;
    second.WriteLog(std::string(300, 's'));
    second.CloseLog();
    return 0;
  });
  EXPECT_EQ(rc, 0);

  // A second log in the same process fares no better.
  core::RunLog same_process;
  same_process.OpenLog(Options(dir));
  EXPECT_FALSE(same_process.LogOpened());
  same_process.WriteLog(std::string(300, 'p'));
  same_process.CloseLog();

  first.WriteLog("Закрытие приложения");
  expected += "9:05:07 Закрытие приложения\r\n";
  first.CloseLog();
  EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), expected);

  // The next start replaces it.
  core::RunLog next;
  next.OpenLog(Options(dir));
  EXPECT_TRUE(next.LogOpened());
}

// Lines of 32 bytes, four to a block.
std::string Message(int i) {
  std::string m = "line " + std::to_string(100 + i);
  return m + std::string(22 - m.size(), '.');
}
std::string Line(int i) { return "9:05:07 " + Message(i) + "\r\n"; }

TEST(RunLog, FailedWritesAreDroppedAndLaterLinesTriedAgain) {
  // The file size limit makes writes fail as a full disk would; only a child may lower it.
  const fs::path dir = test_support::ScratchDir();
  const int rc = test_support::RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit original;
    if (::getrlimit(RLIMIT_FSIZE, &original) != 0) return 10;
    auto limit = [&](rlim_t bytes) {
      rlimit l = original;
      l.rlim_cur = bytes;
      return ::setrlimit(RLIMIT_FSIZE, &l) == 0;
    };
    if (Line(0).size() != 32) return 11;
    core::RunLog log;
    log.OpenLog(Options(dir));
    if (!log.LogOpened()) return 12;
    if (!limit(128)) return 13;
    for (int i = 0; i < 8; ++i) log.WriteLog(Message(i));  // the second block does not fit
    if (!log.LogOpened()) return 14;
    if (!limit(original.rlim_cur)) return 15;
    for (int i = 8; i < 13; ++i) log.WriteLog(Message(i));  // a third block, and one line buffered
    if (!limit(128 * 2)) return 16;
    log.WriteLog(Message(13));  // the close cannot write the last two lines
    log.CloseLog();
    return log.LogOpened() ? 17 : 0;
  });
  ASSERT_EQ(rc, 0);
  std::string expected;
  for (int i : {0, 1, 2, 3, 8, 9, 10, 11}) expected += Line(i);
  EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), expected);
}

// Lines of 45 bytes: blocks of 128 cut them anywhere.
std::string OddMessage(int i) {
  std::string m = "odd line " + std::to_string(100 + i);
  return m + std::string(35 - m.size(), '.');
}
std::string OddLine(int i) { return "9:05:07 " + OddMessage(i) + "\r\n"; }

// A disk that fills up in the middle of a line and is freed later: the file keeps whole lines only,
// in order, and every line written once there is room again.
TEST(RunLog, FullDiskLeavesWholeLinesOnly) {
  struct Case {
    const char* name;
    // In a child of the test's own: makes the log's folder `dir` full from `full` bytes of the log
    // on, and returns a function that frees it again; empty when the case cannot be had here.
    std::function<std::function<bool()>(const fs::path& dir)> fill;
    int before, after;  // lines written while full, and once freed
  };
  const Case cases[] = {
      // The file size limit cuts a write short as a full disk does; only a child may lower it.
      {"file size limit",
       [](const fs::path&) -> std::function<bool()> {
         ::signal(SIGXFSZ, SIG_IGN);
         rlimit original;
         if (::getrlimit(RLIMIT_FSIZE, &original) != 0) return {};
         rlimit l = original;
         l.rlim_cur = 200;
         if (::setrlimit(RLIMIT_FSIZE, &l) != 0) return {};
         return [original] { return ::setrlimit(RLIMIT_FSIZE, &original) == 0; };
       },
       10, 5},
      // A file system of two pages, one taken by another file: the log gets one page, 4096 bytes.
      {"full tmpfs",
       [](const fs::path& dir) -> std::function<bool()> {
         if (!test_support::EnterPrivateMountNamespace()) return {};
         if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8k") != 0) return {};
         WriteFile(dir / "filler", std::string(4096, 'f'));
         if (fs::file_size(dir / "filler") != 4096) return {};
         return [dir] { return fs::remove(dir / "filler"); };
       },
       100, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = test_support::ScratchDir();
    const int rc = test_support::RunInChild([&] {
      if (OddLine(0).size() != 45) return 11;
      const std::function<bool()> free = c.fill(dir);
      if (!free) return 77;
      core::RunLog log;
      log.OpenLog(Options(dir));
      if (!log.LogOpened()) return 12;
      for (int i = 0; i < c.before; ++i) log.WriteLog(OddMessage(i));
      if (!free()) return 13;
      for (int i = c.before; i < c.before + c.after; ++i) log.WriteLog(OddMessage(i));
      log.CloseLog();
      // The test's process cannot see a mount of the child's own namespace: the child reads it.
      const std::string bytes = ReadFile(dir / "Ulvenor.log");
      const int out = ::open((dir.string() + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const bool kept = out >= 0 && ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      if (out >= 0) ::close(out);
      return kept ? 0 : 14;
    });
    if (rc == 77) {
      if (test_support::InCi()) ADD_FAILURE() << "cannot be had under CI=true";
      continue;
    }
    ASSERT_EQ(rc, 0);
    const std::string bytes = ReadFile(dir.string() + ".log");
    // Line by line: each one of those written, in order, none cut; the ones written once there was
    // room again all there.
    int next = 0;
    size_t at = 0;
    std::vector<int> kept;
    while (at < bytes.size()) {
      int found = -1;
      for (int i = next; i < c.before + c.after && found < 0; ++i) {
        if (bytes.compare(at, OddLine(i).size(), OddLine(i)) == 0) found = i;
      }
      ASSERT_GE(found, 0) << "not a whole line at byte " << at << ": " << bytes.substr(at, 60);
      kept.push_back(found);
      at += OddLine(found).size();
      next = found + 1;
    }
    ASSERT_GE(kept.size(), static_cast<size_t>(c.after));
    EXPECT_LT(kept.size(), static_cast<size_t>(c.before + c.after)) << "the disk was never full";
    for (int i = 0; i < c.after; ++i) EXPECT_EQ(kept[kept.size() - c.after + i], c.before + i);
  }
}

}  // namespace

namespace {

// Paths are in the locale's codeset already: the log writes their bytes as they are, and converts
// only the program's own UTF-8 texts around them.
TEST(RunLog, PathsGoInWithTheirOwnBytes) {
  struct Case {
    const char* name;
    std::string codeset;
    std::string path;  // bytes
    std::string expected_message;
  } const cases[] = {
      {"Windows-1251 path", "CP1251", "/tmp/" + Cp1251(U"Темп") + "/Ulvenor.xml",
       Cp1251(U"Загрузка /tmp/Темп/Ulvenor.xml")},
      {"Windows-1251 byte without a character", "CP1251", "/tmp/a\x98z", Cp1251(U"Загрузка ") + "/tmp/a\x98z"},
      {"UTF-8 path", "UTF-8", "/tmp/Темп", "Загрузка /tmp/Темп"},
      {"not UTF-8 in a UTF-8 locale", "UTF-8", "/tmp/\xFF\xC0\xED\xB2\x80x", "Загрузка /tmp/\xFF\xC0\xED\xB2\x80x"},
      {"ASCII locale", "ANSI_X3.4-1968", "/tmp/Темп", "???????? /tmp/Темп"},
      {"ISO-8859-9 path", "ISO-8859-9", "/tmp/\xDD\xFD", "???????? /tmp/\xDD\xFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = test_support::ScratchDir(c.name);
    core::RunLog log;
    log.OpenLog(Options(dir, c.codeset));
    log.WriteLog("Загрузка " + platform::NativeToUtf8(c.path, c.codeset));
    log.CloseLog();
    EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), "9:05:07 " + c.expected_message + "\r\n");
  }
}

platform::TimeOfDay HongKong(int hour, int minute, int second) {
  platform::TimeOfDay t{hour, minute, second};
  std::snprintf(t.zone, sizeof t.zone, "HKT");
  t.utc_offset = 8 * 3600;
  return t;
}

// The time stamp is converted into the log's codeset like the rest of the line, also when LC_TIME
// has a codeset of its own.
TEST(RunLog, TimeOfAnotherCodesetIsConverted) {
  struct Case {
    const char* lc_all;
    const char* lc_time;
    platform::TimeOfDay time;
    std::string expected;
  } const cases[] = {
      {"ru_RU.CP1251", "ja_JP.UTF-8", {9, 7, 19}, "09?07?19? " + Cp1251(U"Запуск")},
      {"ru_RU.CP1251", "en_US.UTF-8", {21, 7, 19}, "09:07:19 PM " + Cp1251(U"Запуск")},
      {"ru_RU.UTF-8", "ko_KR.EUC-KR", {9, 7, 19}, "09시 07분 19초 Запуск"},
      // The AM/PM text too: no UTF-8 bytes in a Windows-1251 line, Big5 ones read as what they are;
      // the zone's name that the locale's format holds is left out.
      {"ru_RU.CP1251", "zh_HK.UTF-8", HongKong(21, 7, 19), "?? 09?07?19? " + Cp1251(U"Запуск")},
      {"ru_RU.UTF-8", "zh_HK.BIG5-HKSCS", HongKong(21, 7, 19), "下午 09時07分19秒 Запуск"},
      {"ja_JP.EUC-JP",
       "ja_JP.EUC-JP",
       {9, 7, 19},
       "09\xBB\xFE"
       "07\xCA\xAC"
       "19\xC9\xC3 "
       "\xA7\xA9\xA7\xD1\xA7\xE1\xA7\xE5\xA7\xE3\xA7\xDC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lc_all) + " " + c.lc_time);
    test_support::ScopedLocale all(c.lc_all);
    test_support::ScopedLocale time(LC_TIME, c.lc_time);
    ASSERT_TRUE(all.ok() && time.ok());
    const fs::path dir = test_support::ScratchDir(c.lc_time);
    core::RunLogOptions o = Options(dir, nl_langinfo(CODESET));
    o.clock = [&] { return platform::TimeText(c.time); };
    core::RunLog log;
    log.OpenLog(o);
    log.WriteLog("Запуск");
    log.CloseLog();
    EXPECT_EQ(ReadFile(dir / "Ulvenor.log"), c.expected + "\r\n");
  }
}

}  // namespace
