/*
 * Checks that MapFileHasProduct and ReadDeclaredProducts agree on whether a file declares product
 * kId. Each ReaderCase row pairs a file name with bytes built through mapfile_writer (an Img
 * passed to Build, or Gpi), writes them into a scratch folder, and expects one answer from both
 * readers. Rows flagged as being about letters run again under each Turkic locale. Further tests
 * cut a matching file one byte at a time, require open failures to throw ulvenor::Error naming the
 * file, bound reads through the kernel's /proc/self/io counters, and compare /proc/self/fd counts
 * before and after every row.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "device/checkutils.h"
#include "tests/device/scratch_dir.h"
#include "tests/support/test_locale.h"
#include "tools/mapfile_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace mapfile_writer;
using checkutils::MapFileHasProduct;

// kId is the id every row asks about; kOtherId is an id that is present but never matches, so a
// row can only answer true through a record that holds kId.
constexpr uint16_t kId = 0x1234;
constexpr uint16_t kOtherId = 0x4321;

// Three records, with kId only in the last, so the row's answer depends on that record's type
// alone: Records('F') is expected true and Records('V') false.
std::vector<Record> Records(char matching_type) {
  return {{'V', {1, 2, 3}}, {'L', ProductData(kOtherId)}, {matching_type, ProductData(kId)}};
}

// The image's mps_block and the last directory entry's first block are set to the same value, so
// that entry keeps pointing at the records; it assumes the MPS entry is entries.back().
Img AtBlock(Img img, uint16_t block) {
  img.mps_block = block;
  img.entries.back().first_block = block;
  return img;
}

// Only the declared size of the last entry changes, while the records written stay the same, so
// rows can make the size and the bytes disagree.
Img WithMpsSize(Img img, uint32_t size) {
  img.entries.back().size = size;
  return img;
}

struct ReaderCase {
  std::string name;
  std::string file;  // relative to the scratch folder
  Bytes bytes;
  // The answer that both MapFileHasProduct and ReadDeclaredProducts must give for kId.
  bool expected;
  // The row is about letters compared (extensions, the signature, record and subfile types): it is
  // run again under Turkic locales. The other rows compare the same letters as "FRecord".
  bool letters = false;
};

// Names the fifth field in the rows below, so a bare true there is not mistaken for the expected
// answer.
constexpr bool kLetters = true;

// Rows are rebuilt on each call and serve three tests; the names must be unique, because they
// become test names and per-row subfolder names.
std::vector<ReaderCase> ReaderCases() {
  // The FRecord image, shared by the rows that differ only in the file name.
  const Bytes typical = Build(TypicalImg(Records('F')));
  std::vector<ReaderCase> cases = {
      {"FRecord", "map.img", typical, true, kLetters},
      {"LRecord", "map.img", Build(TypicalImg(Records('L'))), true, kLetters},
      {"PRecord", "map.img", Build(TypicalImg(Records('P'))), true, kLetters},
      {"LowerCaseF", "map.img", Build(TypicalImg(Records('f'))), false, kLetters},
      {"LowerCaseL", "map.img", Build(TypicalImg(Records('l'))), false, kLetters},
      {"LowerCaseP", "map.img", Build(TypicalImg(Records('p'))), false, kLetters},
      {"OtherTypeWithId", "map.img", Build(TypicalImg(Records('V'))), false, kLetters},
      {"IdInBytes0And1Only", "map.img", Build(TypicalImg({{'F', {0x34, 0x12, 0x00, 0x00}}})), false},
      {"UpperCaseExtension", "MAP.IMG", typical, true, kLetters},
      {"MixedCaseExtension", "map.Img", typical, true, kLetters},
      {"DotFileIsAnExtension", ".img", typical, true, kLetters},
      {"LowerIUpperRest", "map.iMG", typical, true, kLetters},
      // Extensions are ASCII: a Turkish dotted capital or dotless small i is another letter.
      {"DottedCapitalI", "map.\xC4\xB0MG", typical, false, kLetters},
      {"DotlessSmallI", "map.\xC4\xB1mg", typical, false, kLetters},
      {"NoExtension", "gmapsupp", typical, false, kLetters},
      {"ExtensionAfterLastDot", "map.img.bak", typical, false, kLetters},
      {"LongerExtension", "map.imgx", typical, false, kLetters},
      {"DotOnlyInFolderName", "maps.img/gmapsupp", typical, false, kLetters},
      {"BadSignature", "map.img",
       [] {
         Img img = TypicalImg(Records('F'));
         // Only the signature changes; the directory and records still hold a matching record.
         img.signature = "DSKJ";
         return Build(img);
       }(),
       false, kLetters},
      {"LowerCaseSignature", "map.img",
       [] {
         Img img = TypicalImg(Records('F'));
         // The same letters in lower case must also be rejected, so the signature is compared
         // exactly.
         img.signature = "dski";
         return Build(img);
       }(),
       false, kLetters},
      {"FarDirectory", "map.img",
       [] {
         Img img = AtBlock(TypicalImg(Records('F')), 12);
         // The records sit at block 12 and the directory is laid out far from the start; the
         // reader must still reach the match.
         img.far_directory = true;
         return Build(img);
       }(),
       true},
      {"NearDirectoryIgnoresEntriesAt0x1000", "map.img",
       [] {
         // Entries 0 and 1 at 0x400 (the second ends the scan), entry 6 at 0x1000 is an MPS entry.
         Img img = AtBlock(TypicalImg(Records('F')), 12);
         // Copied before the list is replaced, so the MPS entry keeps the block that AtBlock gave
         // it.
         Entry mps = img.entries.back();
         // The four empty entries are padding, so the MPS entry becomes the seventh entry, index
         // 6, after the flag-0 entry that ends the scan.
         img.entries = {Entry{1, "TRE"}, Entry{0, "RGN"}, {}, {}, {}, {}, mps};
         return Build(img);
       }(),
       false},
      {"Exponents9And4Block3", "map.img",
       [] {
         Img img = AtBlock(TypicalImg(Records('F')), 3);  // 3 * 8192 = 24576
         // The block size is 2 to the power of (exponent1 + exponent2) modulo 32: 9 + 4 = 13 gives
         // 8192.
         img.exponent1 = 9;
         img.exponent2 = 4;
         return Build(img);
       }(),
       true},
      {"ExponentSumModulo32", "map.img",
       [] {
         Img img = TypicalImg(Records('F'));
         img.exponent1 = 30;  // (30 + 11) % 32 = 9: blocks of 512
         img.exponent2 = 11;
         return Build(img);
       }(),
       true},
      {"FlagZeroBeforeMps", "map.img",
       [] {
         Img img = TypicalImg(Records('F'));
         // A flag-0 entry is inserted just before the MPS entry, and the records move to block 6
         // to make room; the expected false shows that the scan stops there.
         img.entries.insert(img.entries.begin() + 1, Entry{0, "RGN"});
         return Build(AtBlock(img, 6));
       }(),
       false},
      {"MpsEntryWithFlagZero", "map.img",
       [] {
         Img img = TypicalImg(Records('F'));
         // Expected true: a zero flag on the MPS entry itself does not hide that entry.
         img.entries.back().flag = 0;
         return Build(img);
       }(),
       true},
      {"OnlyFirstMpsEntry", "map.img",
       [] {
         // The first MPS entry holds only kOtherId; a second MPS entry at block 8 holds kId,
         // written by PutRecords at 8 * 512 = 4096. The expected false means that only the first
         // MPS entry is read.
         Img img = AtBlock(TypicalImg({{'L', ProductData(kOtherId)}}), 6);
         img.entries.push_back(Entry{1, "MPS", RecordsSize(Records('F')), 8});
         Bytes b = Build(img);
         PutRecords(b, 8 * 512, Records('F'));
         return b;
       }(),
       false},
      {"TypeComparedExactly", "map.img",
       [] {
         Img img = AtBlock(TypicalImg(Records('F')), 6);
         // A lower-case "mps" does not count as the MPS type; the LBL entry with flag 0 then ends
         // the scan, so the answer is false.
         img.entries.back().type = "mps";
         img.entries.push_back(Entry{0, "LBL"});
         return Build(img);
       }(),
       false, kLetters},
      {"RecordStartingAtSubfileEnd", "map.img",
       Build(WithMpsSize(TypicalImg(Records('F')), RecordsSize(Records('F')) - 7)), false},
      {"RecordStartingBeforeSubfileEnd", "map.img",
       Build(WithMpsSize(TypicalImg(Records('F')), RecordsSize(Records('F')) - 6)), true},
      {"SubfileEndModulo2To32", "map.img",
       Build(WithMpsSize(TypicalImg(Records('F')), static_cast<uint32_t>(0x100000000ull + 10 - 2048))), false},
      {"EmptySubfile", "map.img", Build(WithMpsSize(TypicalImg(Records('F')), 0)), false},
      {"SubfilePastEndOfFile", "map.img",
       [] {
         Bytes b = Build(TypicalImg(Records('F')));
         // 0x400 + 512 + 32 = 1568; 60000 is written as a 16-bit field there, so the subfile it
         // describes lies beyond the file's end.
         Put16(b, 0x400 + 512 + 32, 60000);
         return b;
       }(),
       false},
      {"ShortProductRecordUsesNoStaleBytes", "map.img", Build(TypicalImg({{'V', ProductData(kId)}, {'F', {0, 0}}})),
       false},
      {"EmptyRecordThenMatch", "map.img", Build(TypicalImg({{'V', {}}, {'F', ProductData(kId)}})), true},
      {"LongestRecordThenMatch", "map.img", Build(TypicalImg({{'V', Bytes(65535, 0x34)}, {'P', ProductData(kId)}})),
       true},
      {"DirectoryWithoutEndMarker", "map.img",
       [] {
         // A default Img with three flag-1 entries: no MPS entry and no flag-0 end, so the reader
         // must stop at the end of the file.
         Img img;
         img.entries = {Entry{1, "TRE"}, Entry{1, "RGN"}, Entry{1, "LBL"}};
         return Build(img);
       }(),
       false},
      {"EmptyFile", "map.img", {}, false},
      {"GpiIdAtLPlus7", "poi.gpi", Gpi(10, kId), true, kLetters},
      {"GpiUpperCase", "POI.GPI", Gpi(0, kId), true, kLetters},
      {"GpiOtherId", "poi.gpi", Gpi(10, kOtherId), false},
      {"GpiLargestL", "poi.gpi", Gpi(255, kId), true},
      {"GpiOneByteShort", "poi.gpi",
       [] {
         Bytes b = Gpi(255, kId);
         // Dropping the last byte of the largest GPI layout leaves the id one byte short.
         b.pop_back();
         return b;
       }(),
       false},
      {"GpiOfFiveBytes", "poi.gpi", Bytes(5, 0), false},
      {"GpiOfAnyContent", "poi.gpi",
       [] {
         Bytes b(20, 'x');
         // With L = 3 the id sits at 3 + 7 = 10, where Put16 writes it; the 'x' filler around it
         // does not matter.
         b[4] = 3;
         Put16(b, 10, kId);
         return b;
       }(),
       true},
  };
  return cases;
}

// GoogleTest prints a failing row by its name instead of dumping its bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ReaderTest : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTest, Answers) {
  const ReaderCase& c = GetParam();
  const fs::path file = ScratchDir() / c.file;
  // The row's name may include a folder, as in "maps.img/gmapsupp", so only the last path
  // component's extension counts.
  WriteFile(file, c.bytes);
  EXPECT_EQ(MapFileHasProduct(kId, file), c.expected);
  // The one read of a whole search collects the same answer, and the size from the same open.
  const checkutils::DeclaredProducts declared = checkutils::ReadDeclaredProducts(file);
  EXPECT_EQ(declared.ids.Has(kId), c.expected);
  // The size comes from the same open and must equal the bytes written, including 0 for EmptyFile.
  EXPECT_EQ(declared.size, static_cast<int64_t>(c.bytes.size()));
}

// The row name becomes the test name, so it may use only letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ReaderTest, testing::ValuesIn(ReaderCases()),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// The same answers whatever the locale: under Turkic locales toupper("img") is not "IMG".
TEST(ReaderUnderTurkicLocales, AnswersAlike) {
  // The count makes the test fail if no row is flagged, instead of passing with nothing checked.
  int rows = 0;
  for (const ReaderCase& c : ReaderCases()) {
    if (!c.letters) continue;
    SCOPED_TRACE(c.name);
    ++rows;
    const fs::path file = ScratchDir(c.name) / c.file;
    WriteFile(file, c.bytes);
    for (const std::string& name : test_support::TurkicLocales()) {
      test_support::ScopedLocale locale(name);
      ASSERT_TRUE(locale.ok()) << name;
      // Proves that the locale really switched case mapping, so a pass here means something.
      ASSERT_NE(toupper('i'), 'I') << name;  // the locale is in force
      EXPECT_EQ(MapFileHasProduct(kId, file), c.expected) << name;
    }
  }
  EXPECT_GT(rows, 0);
}

// Every prefix of a file whose match is its last record ends early somewhere: header, position
// byte, directory entry, record header or record data. None may answer true or fail.
TEST(ReaderTruncation, EveryPrefixAnswersFalse) {
  // Three layouts are cut down: the near directory with an F record, the far directory with a P
  // record at block 12, and a GPI file.
  const fs::path dir = ScratchDir();
  Img far = AtBlock(TypicalImg(Records('P')), 12);
  far.far_directory = true;
  struct Layout {
    std::string file;
    Bytes bytes;
  };
  const std::vector<Layout> layouts = {
      {"near.img", Build(TypicalImg(Records('F')))}, {"far.img", Build(far)}, {"poi.gpi", Gpi(10, kId)}};
  for (const Layout& layout : layouts) {
    const fs::path file = dir / layout.file;
    WriteFile(file, layout.bytes);
    // The whole file must match first, so each false below is caused by the cut alone.
    ASSERT_TRUE(MapFileHasProduct(kId, file)) << layout.file;
    // The test comes before the decrement, so the body sees sizes-1 down to 0 and the unsigned
    // counter never wraps inside it.
    for (size_t length = layout.bytes.size(); length-- > 0;) {
      fs::resize_file(file, length);
      ASSERT_FALSE(MapFileHasProduct(kId, file)) << layout.file << " cut to " << length << " bytes";
      // The collecting read must not report the id from a cut file either.
      ASSERT_FALSE(checkutils::ReadDeclaredProducts(file).ids.Has(kId)) << layout.file << " cut to " << length;
    }
  }
}

TEST(ReaderOpenErrors, ThrowWhateverTheExtension) {
  const fs::path dir = ScratchDir();
  // A directory with a map extension has to fail as an open error, not answer false.
  fs::create_directories(dir / "folder.img");
  // "missing.txt" shows that a file with an unknown extension is still opened, and throws, rather
  // than being turned away by its name.
  for (const char* name : {"missing.img", "missing.txt", "folder.img"}) {
    try {
      MapFileHasProduct(kId, dir / name);
      // Reached only when the call returned normally.
      ADD_FAILURE() << name << " did not throw";
    } catch (const ulvenor::Error& e) {
      // The message must contain the file's name.
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

TEST(ReaderOpenErrors, NoPermissionThrows) {
  const fs::path file = ScratchDir() / "locked.img";
  WriteFile(file, Build(TypicalImg(Records('F'))));
  // With no permission bits set, an ordinary user can no longer open the file.
  fs::permissions(file, fs::perms::none);
  auto throws = [&] {
    try {
      MapFileHasProduct(kId, file);
    } catch (const ulvenor::Error&) {
      return true;
    }
    return false;
  };
  // When not running as root, the open already fails in this process.
  if (geteuid() != 0) {
    EXPECT_TRUE(throws());
    return;
  }
  // Root reads every file: ask as an unprivileged user in a child process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The group is changed before the user, since after setuid the process may no longer change its
  // group; _exit skips the test runner's exit handlers in the child. Exit code 0 means both
  // changes succeeded and the call threw.
  if (child == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 && throws() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Only a normal exit with code 0 counts; a crash in the child fails the test.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Bytes and read calls of this process so far, as the kernel counts them.
struct IoCount {
  uint64_t bytes = 0;
  uint64_t calls = 0;
};

IoCount ProcessIo() {
  // Lines read "rchar: N" (bytes read) and "syscr: N" (read calls). If the file is missing, both
  // stay 0, which the reads test treats as no accounting.
  std::ifstream in("/proc/self/io");
  IoCount io;
  std::string key;
  uint64_t value;
  while (in >> key >> value) {
    if (key == "rchar:") io.bytes = value;
    if (key == "syscr:") io.calls = value;
  }
  return io;
}

// What `read` costs in reads, less what looking at the counters costs.
template <typename Read>
IoCount IoOf(Read read) {
  const IoCount a = ProcessIo();
  const IoCount b = ProcessIo();
  read();
  const IoCount c = ProcessIo();
  // b - a is what one ProcessIo costs, and it is taken off the cost of read(): if the counters
  // cost 300 bytes and 2 calls and c - b is 5300 bytes and 5 calls, the read cost 5000 bytes and 3
  // calls.
  return {(c.bytes - b.bytes) - (b.bytes - a.bytes), (c.calls - b.calls) - (b.calls - a.calls)};
}

// The reader reads what it needs: the header, the directory up to the MPS entry and the MPS
// records, plus at most 64 KiB, in few calls; a GPI file costs at most 4 KiB.
TEST(ReaderReads, WhatItNeedsInFewCalls) {
  // Without kernel I/O accounting every count would be zero and the limits would prove nothing.
  if (ProcessIo().calls == 0) GTEST_SKIP() << "no I/O accounting on this machine";
  const fs::path dir = ScratchDir();
  constexpr uint64_t k64KiB = 64 * 1024;

  WriteFile(dir / "poi.gpi", Gpi(255, kId));
  // Pass 0 measures MapFileHasProduct and pass 1 measures ReadDeclaredProducts, with the same
  // limits for both.
  for (int i = 0; i < 2; ++i) {
    const IoCount io = IoOf([&] {
      i == 0 ? (void)MapFileHasProduct(kId, dir / "poi.gpi") : (void)checkutils::ReadDeclaredProducts(dir / "poi.gpi");
    });
    EXPECT_LE(io.bytes, 4096u);
    EXPECT_LE(io.calls, 1u);
  }

  struct Layout {
    std::string name;
    Img img;
  };
  std::vector<Layout> layouts = {{"short.img", TypicalImg(Records('F'))}};
  // A long directory far from the start, and many records far behind it.
  Img big;
  big.far_directory = true;
  big.exponent1 = 9;
  // 9 + 3 = 12 gives blocks of 4096, so block 200 starts at 819200.
  big.exponent2 = 3;
  for (int i = 0; i < 300; ++i) big.entries.push_back(Entry{1, "RGN", 1000, 0});
  for (int i = 0; i < 5000; ++i) {
    // Ids from 2000 upward fill the records, and the last record carries kId; the 40 filler bytes
    // lengthen each record.
    Bytes data = ProductData(static_cast<uint16_t>(i == 4999 ? kId : 2000 + i));
    data.insert(data.end(), 40, 'n');
    big.records.push_back({'P', data});
  }
  big.mps_block = 200;
  big.entries.push_back(Entry{1, "MPS", RecordsSize(big.records), big.mps_block});
  layouts.push_back({"big.img", big});

  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    WriteFile(dir / layout.name, Build(layout.img));
    // For big.img, the 301 entries alone take 301 × 512 = 154112 bytes of directory.
    const uint64_t needed =
        DirectoryStart(layout.img) + layout.img.entries.size() * 512 + RecordsSize(layout.img.records);
    for (int i = 0; i < 2; ++i) {
      const IoCount io = IoOf([&] {
        i == 0 ? (void)MapFileHasProduct(kId, dir / layout.name)
               : (void)checkutils::ReadDeclaredProducts(dir / layout.name);
      });
      EXPECT_LE(io.bytes, needed + k64KiB) << "needed " << needed;
      // One call per full 64 KiB read, plus four: 200 KiB read allows 3 + 4 = 7 calls.
      EXPECT_LE(io.calls, io.bytes / k64KiB + 4) << io.bytes << " bytes";
    }
  }
}

size_t OpenDescriptors() {
  size_t n = 0;
  // The iterator's own descriptor is counted too, but the same way on both calls.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(ReaderResources, ClosesTheFileOnEveryPath) {
  const fs::path dir = ScratchDir();
  fs::create_directories(dir / "folder.img");
  // Taken after the folder is made and before any read, so only descriptors left open by the
  // reader change the count.
  const size_t before = OpenDescriptors();
  for (const ReaderCase& c : ReaderCases()) {
    // Each row gets its own subfolder, so rows that share a file name don't overwrite each other.
    const fs::path file = dir / c.name / c.file;
    WriteFile(file, c.bytes);
    // The answer is ignored; only descriptors left open matter here.
    MapFileHasProduct(kId, file);
  }
  EXPECT_THROW(MapFileHasProduct(kId, dir / "folder.img"), ulvenor::Error);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
