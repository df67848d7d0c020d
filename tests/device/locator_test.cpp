#include "device/locator.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/checkutils.h"
#include "tests/device/scratch_dir.h"
#include "tests/support/test_locale.h"
#include "tools/mapfile_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace mapfile_writer;

// Which files in the folders under the root get opened, in order, as the kernel reports it
// (inotify events are queued before open(2) returns, so nothing has to be waited for).
class OpenWatcher {
 public:
  explicit OpenWatcher(const fs::path& root) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
      if (!entry.is_directory()) continue;
      const std::string folder = entry.path().filename().string();
      int wd = inotify_add_watch(fd_, (root / folder).c_str(), IN_OPEN);
      if (wd >= 0) folders_[wd] = folder;
    }
  }
  ~OpenWatcher() { close(fd_); }

  // Folder/name of each file opened; unless every open is asked for, repeated opens of one file in
  // a row count once.
  std::vector<std::string> Opened(bool every_open = false) {
    std::vector<std::string> opened;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (!(event->mask & IN_ISDIR) && event->len > 0) {
          std::string name = folders_[event->wd] + "/" + event->name;
          if (every_open || opened.empty() || opened.back() != name) opened.push_back(name);
        }
        p += sizeof(inotify_event) + event->len;
      }
    }
    return opened;
  }

 private:
  int fd_;
  std::map<int, std::string> folders_;
};

enum class Kind { kHolds, kOther, kFolder };

struct Placed {
  std::string path;  // under the drive's root
  Kind kind;
  uint64_t size = 0;  // when set, the file is made this long with a sparse tail
};

struct LocatorCase {
  std::string name;
  int32_t id;
  std::vector<Placed> files;
  std::optional<std::string> found;
  std::vector<std::string> opened;
};

constexpr uint64_t k4GiB = 4294967296;

std::vector<LocatorCase> LocatorCases() {
  return {
      {"ProductOnlyInThirdCandidate",
       0x1234,
       {{"Garmin/gmapprom.img", Kind::kOther},
        {"Garmin/gmapsupp.img", Kind::kOther},
        {".system/gmapsupp.img", Kind::kHolds},
        {".system/gmapprom.img", Kind::kHolds}},
       ".system/gmapsupp.img",
       {"Garmin/gmapprom.img", "Garmin/gmapsupp.img", ".system/gmapsupp.img"}},
      {"PromBeforeSuppInGarmin",
       0x1234,
       {{"Garmin/gmapprom.img", Kind::kHolds}, {"Garmin/gmapsupp.img", Kind::kHolds}},
       "Garmin/gmapprom.img",
       {"Garmin/gmapprom.img"}},
      {"SuppBeforePromInSystem",
       0x1234,
       {{".system/gmapprom.img", Kind::kHolds}, {".system/gmapsupp.img", Kind::kHolds}},
       ".system/gmapsupp.img",
       {".system/gmapsupp.img"}},
      {"NoCandidateNothingOpened", 0x1234, {}, std::nullopt, {}},
      {"FolderNamedLikeMapFile",
       0x1234,
       {{"Garmin/gmapsupp.img", Kind::kFolder}, {".system/gmapprom.img", Kind::kHolds}},
       ".system/gmapprom.img",
       {".system/gmapprom.img"}},
      {"ExactlyFourGiBDoesNotCount",
       0x1234,
       {{"Garmin/gmapprom.img", Kind::kHolds, k4GiB}, {".system/gmapprom.img", Kind::kHolds}},
       ".system/gmapprom.img",
       {"Garmin/gmapprom.img", ".system/gmapprom.img"}},
      {"JustBelowFourGiBCounts",
       0x1234,
       {{"Garmin/gmapprom.img", Kind::kHolds, k4GiB - 1}, {".system/gmapprom.img", Kind::kHolds}},
       "Garmin/gmapprom.img",
       {"Garmin/gmapprom.img"}},
      {"Low16BitsOfId", 70000, {{"Garmin/gmapsupp.img", Kind::kHolds}}, "Garmin/gmapsupp.img", {"Garmin/gmapsupp.img"}},
  };
}

void PrintTo(const LocatorCase& c, std::ostream* os) { *os << c.name; }

class LocatorTest : public testing::TestWithParam<LocatorCase> {};

TEST_P(LocatorTest, TriesCandidatesInOrder) {
  const LocatorCase& c = GetParam();
  const fs::path root = ScratchDir() / "drive";
  fs::create_directories(root / "Garmin");
  fs::create_directories(root / ".system");
  const uint16_t held = static_cast<uint16_t>(c.id);
  for (const Placed& p : c.files) {
    const fs::path file = root / p.path;
    if (p.kind == Kind::kFolder) {
      fs::create_directories(file);
      continue;
    }
    WriteFile(file, Build(TypicalImg({{'F', ProductData(p.kind == Kind::kHolds ? held : held ^ 0x5555)}})));
    if (p.size != 0) fs::resize_file(file, p.size);
  }

  OpenWatcher watcher(root);
  std::vector<std::string> statuses;
  const std::optional<fs::path> found = checkutils::FindProductOnDevice(
      c.id, root, checkutils::MapFileSettings{}, [&](const std::string& text) { statuses.push_back(text); });

  EXPECT_EQ(found, c.found ? std::optional<fs::path>(root / *c.found) : std::nullopt);
  EXPECT_EQ(watcher.Opened(), c.opened);
  EXPECT_EQ(statuses, std::vector<std::string>{"Подготовка к обновлению"});
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocatorTest, testing::ValuesIn(LocatorCases()),
                         [](const testing::TestParamInfo<LocatorCase>& info) { return info.param.name; });

// Navigators, ext4 sticks and copies of a navigator's files keep the names in any letter case: each
// candidate is found by its exact name first, else by its name ignoring ASCII case, component by
// component; the candidates keep their order.
std::vector<LocatorCase> CaseCases() {
  return {
      {"UpperCaseFolderAndName",
       0x1234,
       {{"GARMIN/GMAPSUPP.IMG", Kind::kHolds}},
       "GARMIN/GMAPSUPP.IMG",
       {"GARMIN/GMAPSUPP.IMG"}},
      {"MixedCase", 0x1234, {{"garmin/GmapProm.Img", Kind::kHolds}}, "garmin/GmapProm.Img", {"garmin/GmapProm.Img"}},
      {"SystemFolderInUpperCase",
       0x1234,
       {{".SYSTEM/GMAPPROM.IMG", Kind::kHolds}},
       ".SYSTEM/GMAPPROM.IMG",
       {".SYSTEM/GMAPPROM.IMG"}},
      {"OrderKeptAcrossCases",
       0x1234,
       {{".system/gmapsupp.img", Kind::kHolds}, {"GARMIN/GMAPSUPP.IMG", Kind::kHolds}},
       "GARMIN/GMAPSUPP.IMG",
       {"GARMIN/GMAPSUPP.IMG"}},
      {"ExactNameFirst",
       0x1234,
       {{"Garmin/gmapprom.img", Kind::kOther}, {"Garmin/GMAPPROM.IMG", Kind::kHolds}},
       std::nullopt,
       {"Garmin/gmapprom.img"}},
      {"OfSeveralVariantsTheFirstInByteOrder",
       0x1234,
       {{"garmin/gmapsupp.img", Kind::kOther}, {"GARMIN/gmapsupp.img", Kind::kHolds}},
       "GARMIN/gmapsupp.img",
       {"GARMIN/gmapsupp.img"}},
      {"FolderOfTheNameInAnotherCase",
       0x1234,
       {{"GARMIN/GMAPPROM.IMG", Kind::kFolder}, {".System/GmapSupp.img", Kind::kHolds}},
       ".System/GmapSupp.img",
       {".System/GmapSupp.img"}},
      // Only ASCII letters are folded: a Turkish dotted capital I is another letter, not 'i'.
      {"NonAsciiLettersAreNotFolded", 0x1234, {{"Garmin/GMAPSUPP.\u0130MG", Kind::kHolds}}, std::nullopt, {}},
      {"NothingInAnyCase", 0x1234, {{"Garmin/gmapsupp.bak", Kind::kHolds}}, std::nullopt, {}},
  };
}

class LocatorCaseTest : public testing::TestWithParam<LocatorCase> {};

TEST_P(LocatorCaseTest, FindsNamesInAnyCase) {
  const LocatorCase& c = GetParam();
  const fs::path root = ScratchDir() / "drive";
  fs::create_directories(root);
  for (const Placed& p : c.files) {
    if (p.kind == Kind::kFolder) {
      fs::create_directories(root / p.path);
      continue;
    }
    WriteFile(root / p.path, Build(TypicalImg({{'F', ProductData(p.kind == Kind::kHolds ? 0x1234 : 0x4321)}})));
  }
  // Names are folded ASCII-only: the same answers under the C locale and the Turkic ones.
  std::vector<std::string> locales = {"C"};
  for (const std::string& name : test_support::TurkicLocales()) locales.push_back(name);
  for (const std::string& name : locales) {
    test_support::ScopedLocale locale(name);
    ASSERT_TRUE(locale.ok()) << name;
    OpenWatcher watcher(root);
    const std::optional<fs::path> found =
        checkutils::FindProductOnDevice(c.id, root, checkutils::MapFileSettings{}, {});
    EXPECT_EQ(found, c.found ? std::optional<fs::path>(root / *c.found) : std::nullopt) << name;
    EXPECT_EQ(watcher.Opened(), c.opened) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LocatorCaseTest, testing::ValuesIn(CaseCases()),
                         [](const testing::TestParamInfo<LocatorCase>& info) { return info.param.name; });

// A whole catalogue against one drive: each candidate file is opened once however many entries
// are tried, the first entry opens what a single lookup opens, and every answer is the single
// lookup's answer.
TEST(DeviceSearch, ReadsEachCandidateOnceWithTheAnswersOfSingleLookups) {
  const fs::path root = ScratchDir() / "drive";
  auto map = [](std::vector<uint16_t> ids) {
    std::vector<Record> records;
    for (uint16_t id : ids) records.push_back({'L', ProductData(id)});
    return Build(TypicalImg(records));
  };
  WriteFile(root / "Garmin/gmapprom.img", map({0x1111, 0x2222}));
  WriteFile(root / "GARMIN/GMAPSUPP.IMG", map({0x3333}));
  fs::create_directories(root / ".system/gmapsupp.img");  // present, cannot be read
  WriteFile(root / ".system/gmapprom.img", map({0x4444, 0x5555}));
  fs::resize_file(root / ".system/gmapprom.img", k4GiB);  // holds 0x4444, but too big to count
  const std::vector<int32_t> catalogue = {0x3333, 0x1111, 0x9999, 0x4444, 0x2222, 0x3333, 0x10000 + 0x1111, 0x5555, 7};

  std::vector<std::optional<fs::path>> expected;
  for (int32_t id : catalogue) {
    expected.push_back(checkutils::FindProductOnDevice(id, root, checkutils::MapFileSettings{}, {}));
  }
  ASSERT_EQ(expected[0], root / "GARMIN/GMAPSUPP.IMG");

  OpenWatcher watcher(root);
  std::vector<std::string> statuses;
  checkutils::DeviceSearch search(root, checkutils::MapFileSettings{});
  auto status = [&](const std::string& text) { statuses.push_back(text); };
  std::vector<std::optional<fs::path>> answers = {search.FindProductOnDevice(catalogue[0], status)};
  EXPECT_EQ(watcher.Opened(true), (std::vector<std::string>{"Garmin/gmapprom.img", "GARMIN/GMAPSUPP.IMG"}));
  for (size_t i = 1; i < catalogue.size(); ++i) answers.push_back(search.FindProductOnDevice(catalogue[i], status));

  EXPECT_EQ(answers, expected);
  EXPECT_EQ(watcher.Opened(true), (std::vector<std::string>{".system/gmapprom.img"}));
  EXPECT_EQ(statuses, std::vector<std::string>(catalogue.size(), "Подготовка к обновлению"));
}

// A stop request ends a search between map files: once it is made no further file is opened, and
// what was read before still answers.
TEST(DeviceSearch, StopEndsTheSearchBeforeTheNextMapFile) {
  const fs::path root = ScratchDir() / "drive";
  auto map = [](uint16_t id) { return Build(TypicalImg({{'L', ProductData(id)}})); };
  WriteFile(root / "Garmin/gmapprom.img", map(0x1111));
  WriteFile(root / "Garmin/gmapsupp.img", map(0x2222));
  bool stopped = false;
  OpenWatcher watcher(root);
  checkutils::DeviceSearch search(root, checkutils::MapFileSettings{}, [&] { return stopped; });
  EXPECT_EQ(search.FindProductOnDevice(0x1111, nullptr), root / "Garmin/gmapprom.img");
  EXPECT_EQ(watcher.Opened(true), std::vector<std::string>{"Garmin/gmapprom.img"});
  stopped = true;
  EXPECT_EQ(search.FindProductOnDevice(0x2222, nullptr), std::nullopt);
  EXPECT_EQ(search.FindProductOnDevice(0x1111, nullptr), root / "Garmin/gmapprom.img");
  EXPECT_TRUE(watcher.Opened(true).empty());
}

// The machine's files, with the bytes its reads answer counted.
class CountingFiles : public platform::FileSource {
 public:
  uint64_t bytes = 0;

  std::unique_ptr<platform::ReadableFile> Open(const fs::path& path, int* error_number) override {
    std::unique_ptr<platform::ReadableFile> file = System().Open(path, error_number);
    if (!file) return file;
    return std::make_unique<File>(std::move(file), this);
  }
  bool EntryExists(const fs::path& path, int* error_number) override {
    return System().EntryExists(path, error_number);
  }
  bool ListFolder(const fs::path& folder, std::vector<std::string>* names, platform::FolderListing* listing) override {
    return System().ListFolder(folder, names, listing);
  }
  bool FileSystemLabel(const fs::path& mount_point, unsigned major, unsigned minor, std::string* label,
                       int* error_number) override {
    return System().FileSystemLabel(mount_point, major, minor, label, error_number);
  }

 private:
  class File : public platform::ReadableFile {
   public:
    File(std::unique_ptr<platform::ReadableFile> inner, CountingFiles* owner)
        : inner_(std::move(inner)), owner_(owner) {}
    bool Stat(platform::FileFacts* facts, int* error_number) override { return inner_->Stat(facts, error_number); }
    int64_t ReadAt(uint64_t offset, void* dst, size_t n, int* error_number) override {
      const int64_t got = inner_->ReadAt(offset, dst, n, error_number);
      if (got > 0) owner_->bytes += static_cast<uint64_t>(got);
      return got;
    }

   private:
    std::unique_ptr<platform::ReadableFile> inner_;
    CountingFiles* owner_;
  };
};

// A corrupt MPS entry whose size spans a 2 GiB file, with the product in the first record: a search
// that wants that product reads no further than it; one that wants every id stops at the bound
// of a product list and says so.
TEST(DeviceSearch, ACorruptSizeIsReadOnlyAsFarAsNeeded) {
  const fs::path root = ScratchDir() / "drive";
  Img img = TypicalImg({{'L', ProductData(0x1111)}});
  img.entries.back().size = 0xFFFFF000;
  WriteFile(root / "Garmin/gmapsupp.img", Build(img));
  fs::resize_file(root / "Garmin/gmapsupp.img", uint64_t{2} << 30);  // sparse: the rest reads as zeros

  struct Row {
    const char* name;
    bool want;
    bool cut;
    uint64_t most;  // bytes read at most
  };
  for (const Row& row : {Row{"wanted", true, false, 1 << 20},
                         Row{"every id", false, true, checkutils::kMaxProductListBytes + (1 << 20)}}) {
    SCOPED_TRACE(row.name);
    CountingFiles files;
    checkutils::DeviceSearch search(root, checkutils::MapFileSettings{}, {}, files);
    if (row.want) {
      checkutils::ProductIds wanted;
      wanted.Add(0x1111);
      search.Want(wanted);
    }
    EXPECT_EQ(search.FindProductOnDevice(0x1111, nullptr), root / "Garmin/gmapsupp.img");
    EXPECT_LE(files.bytes, row.most);
    EXPECT_EQ(search.trouble().cut_files,
              row.cut ? std::vector<fs::path>{root / "Garmin/gmapsupp.img"} : std::vector<fs::path>{});
    EXPECT_FALSE(search.trouble().late);
  }
}

// What could not be read is named with its cause, and a listing cut at its bound is said, while
// the search goes on with what it has.
TEST(DeviceSearch, SaysWhatItCouldNotReadAndWhereItListedOnlyInPart) {
  const fs::path root = ScratchDir() / "drive";
  fs::create_directories(root / "Garmin/gmapprom.img");  // a folder where a map file should be
  WriteFile(root / "Garmin/gmapsupp.img", Build(TypicalImg({{'L', ProductData(0x2222)}})));
  // A root with more names than a listing takes: the lookup in any letter case lists it.
  for (size_t i = 0; i <= platform::kMaxListedNames; ++i) {
    std::string name = "f";  // piece by piece: GCC 12 warns falsely (-Wrestrict) about "f" + std::string&&
    name += std::to_string(i);
    std::ofstream(root / name);
  }
  checkutils::DeviceSearch search(root, checkutils::MapFileSettings{});
  EXPECT_EQ(search.FindProductOnDevice(0x2222, nullptr), root / "Garmin/gmapsupp.img");
  EXPECT_EQ(search.FindProductOnDevice(0x3333, nullptr), std::nullopt);
  const checkutils::SearchTrouble& trouble = search.trouble();
  ASSERT_EQ(trouble.unreadable.size(), 1u);
  EXPECT_EQ(trouble.unreadable[0].path, root / "Garmin/gmapprom.img");
  EXPECT_EQ(trouble.unreadable[0].error, EISDIR);
  EXPECT_EQ(trouble.cut_folders, std::vector<fs::path>{root});  // .system/ is looked for in it
  EXPECT_FALSE(trouble.late);
}

TEST(CheckMapFile, SizeLimitAndSizeVariable) {
  const fs::path dir = ScratchDir();
  const Bytes holds = Build(TypicalImg({{'F', ProductData(0x1234)}}));
  const int64_t length = static_cast<int64_t>(holds.size());
  WriteFile(dir / "holds.img", holds);
  WriteFile(dir / "other.img", Build(TypicalImg({{'F', ProductData(0x4321)}})));
  fs::create_directories(dir / "folder.img");
  struct Case {
    const char* file;
    int64_t limit;
    bool answer;
    int64_t size;  // afterwards; -7 is the value it had before
  };
  const Case cases[] = {
      {"holds.img", length + 1, true, length}, {"holds.img", length, false, length},
      {"other.img", length + 1, false, -7},    {"missing.img", length + 1, false, -7},
      {"folder.img", length + 1, false, -7},
  };
  for (const Case& c : cases) {
    int64_t size = -7;
    EXPECT_EQ(checkutils::CheckMapFile(0x1234, dir / c.file, size, c.limit), c.answer) << c.file << " " << c.limit;
    EXPECT_EQ(size, c.size) << c.file << " " << c.limit;
  }
}

TEST(FileFacts, SizeAndExistence) {
  const fs::path dir = ScratchDir();
  WriteFile(dir / "file.img", Bytes(1234, 0));
  fs::create_directories(dir / "folder.img");
  fs::create_symlink(dir / "gone.img", dir / "dangling.img");

  EXPECT_EQ(checkutils::GetFileSize64(dir / "file.img"), 1234);
  EXPECT_EQ(checkutils::GetFileSize64(dir / "folder.img"), 0);
  EXPECT_EQ(checkutils::GetFileSize64(dir / "missing.img"), 0);

  EXPECT_TRUE(checkutils::PathExists(dir / "file.img"));
  EXPECT_TRUE(checkutils::PathExists(dir / "folder.img"));
  EXPECT_TRUE(checkutils::PathExists(dir / "dangling.img"));  // the entry is there, the target not
  EXPECT_FALSE(checkutils::PathExists(dir / "missing.img"));
}

}  // namespace
