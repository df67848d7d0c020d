// Reading files through the platform's file source: the bounded read of a small file, with a file
// source of the test's own where the file system has to misbehave.
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;

// The machine's files, except that each opened file's answers can be replaced.
class AlteredFiles : public platform::FileSource {
 public:
  // When set, every file opened through this source answers Stat with this instead of the real
  // file's facts; a case's plant sets it before ReadSmallFile opens the file.
  std::function<bool(platform::FileFacts*, int*)> stat;  // unset: the file's own
  // When set, replaces each ReadAt of every opened file, so a case can fail a read or feed more
  // bytes than the file holds.
  std::function<int64_t(uint64_t offset, void* dst, size_t n, int* error_number)> read;

  // The path is opened on the real system first, so a missing or unopenable path fails with its
  // own error (ENOENT for "missing") and only a file that really opened gets wrapped.
  std::unique_ptr<platform::ReadableFile> Open(const fs::path& path, int* error_number) override {
    std::unique_ptr<platform::ReadableFile> real = System().Open(path, error_number);
    if (!real) return real;
    return std::make_unique<File>(std::move(real), this);
  }
  // Everything but opening passes straight to the system's own source.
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
  // The wrapper looks at its owner's hooks on each call rather than copying them at Open, so the
  // owner must outlive every file it opened.
  class File : public platform::ReadableFile {
   public:
    File(std::unique_ptr<platform::ReadableFile> real, AlteredFiles* owner) : real_(std::move(real)), owner_(owner) {}
    bool Stat(platform::FileFacts* facts, int* error_number) override {
      return owner_->stat ? owner_->stat(facts, error_number) : real_->Stat(facts, error_number);
    }
    int64_t ReadAt(uint64_t offset, void* dst, size_t n, int* error_number) override {
      return owner_->read ? owner_->read(offset, dst, n, error_number) : real_->ReadAt(offset, dst, n, error_number);
    }

   private:
    std::unique_ptr<platform::ReadableFile> real_;
    AlteredFiles* owner_;
  };
};

// The bound the test reads under: 100 bytes fit, and 101 are refused with EFBIG.
constexpr size_t kLimit = 100;

// One way of planting "f" in a fresh folder, possibly with hooks set on the file source, and what
// ReadSmallFile should then give.
struct SmallFileCase {
  const char* name;
  std::function<fs::path(const fs::path& dir, AlteredFiles& files)> plant;
  bool read;
  int error_number = 0;    // when not read
  std::string bytes = {};  // when read
};

TEST(ReadSmallFile, ReadsOnlyRegularFilesWithinTheBound) {
  const SmallFileCase cases[] = {
      {"a file within the bound",
       [](const fs::path& dir, AlteredFiles&) {
         test_support::WriteFile(dir / "f", std::string(kLimit, 'a'));
         return dir / "f";
       },
       true, 0, std::string(kLimit, 'a')},
      {"an empty file",
       [](const fs::path& dir, AlteredFiles&) {
         test_support::WriteFile(dir / "f", "");
         return dir / "f";
       },
       true, 0, ""},
      {"one byte beyond the bound",
       [](const fs::path& dir, AlteredFiles&) {
         test_support::WriteFile(dir / "f", std::string(kLimit + 1, 'a'));
         return dir / "f";
       },
       false, EFBIG},
      {"missing", [](const fs::path& dir, AlteredFiles&) { return dir / "f"; }, false, ENOENT},
      {"a folder",
       [](const fs::path& dir, AlteredFiles&) {
         fs::create_directory(dir / "f");
         return dir / "f";
       },
       false, EISDIR},
      {"a FIFO, which would block",
       [](const fs::path& dir, AlteredFiles&) {
         EXPECT_EQ(::mkfifo((dir / "f").c_str(), 0600), 0);
         return dir / "f";
       },
       false, EINVAL},
      // The facts of a file whose stat fails are not guessed: the stat's own error is the reason.
      {"stat fails",
       [](const fs::path& dir, AlteredFiles& files) {
         test_support::WriteFile(dir / "f", "text");
         files.stat = [](platform::FileFacts*, int* error_number) {
           *error_number = EOVERFLOW;
           return false;
         };
         return dir / "f";
       },
       false, EOVERFLOW},
      {"a read fails",
       [](const fs::path& dir, AlteredFiles& files) {
         test_support::WriteFile(dir / "f", "text");
         files.read = [](uint64_t, void*, size_t, int* error_number) {
           *error_number = EIO;
           return int64_t{-1};
         };
         return dir / "f";
       },
       false, EIO},
      {"grows beyond the bound while read",
       [](const fs::path& dir, AlteredFiles& files) {
         test_support::WriteFile(dir / "f", "text");
         files.read = [](uint64_t, void* dst, size_t n, int*) {
           // Each request is expected to be at most one byte beyond the bound, since that one byte
           // is enough to see the file is too big. The hook fills the whole request, so the 4-byte
           // file seems to keep growing past what its stat said.
           EXPECT_LE(n, kLimit + 1);
           std::memset(dst, 'a', n);
           return static_cast<int64_t>(n);
         };
         return dir / "f";
       },
       false, EFBIG},
  };
  for (const SmallFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so the "f" planted by one case is never found by the next.
    const fs::path dir = test_support::ScratchDir(c.name);
    // A fresh file source per case keeps one case's hooks from reaching the next.
    AlteredFiles files;
    const fs::path path = c.plant(dir, files);
    // Starting from "earlier" shows the output is replaced, not appended to: the empty file must
    // give "", not "earlier".
    std::string bytes = "earlier";
    int error_number = 0;
    EXPECT_EQ(platform::ReadSmallFile(files, path, kLimit, &bytes, &error_number), c.read);
    if (c.read) {
      EXPECT_EQ(bytes, c.bytes);
    } else {
      // On failure only the reason is compared; what is left in bytes is not checked.
      EXPECT_EQ(error_number, c.error_number);
    }
  }
}

}  // namespace
