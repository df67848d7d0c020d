// Feeds arbitrary files to the map file reader. Input: one byte choosing the file name's extension,
// two bytes of product id (little-endian), then the file's content. A file that exists must get a
// plain answer: no crash, no sanitizer report, no exception, and the same answer from the one-pass
// read of a device search.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "device/checkutils.h"

namespace {

std::filesystem::path& Folder() {
  static std::filesystem::path folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/mapfile_fuzz.XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    atexit([] { std::filesystem::remove_all(Folder()); });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const char* const kNames[] = {"gmapsupp.img", "poi.gpi", "GMAPPROM.IMG", "notes.txt"};
  const std::filesystem::path file = Folder() / kNames[data[0] % 4];
  const uint16_t id = static_cast<uint16_t>(data[1] | (data[2] << 8));

  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  for (size_t done = 3; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  close(fd);

  try {
    const bool found = checkutils::MapFileHasProduct(id, file);
    // The one read of a whole device search must answer as the lookup of one product does.
    if (checkutils::ReadDeclaredProducts(file).ids.Has(id) != found) abort();
  } catch (...) {
    abort();  // the file exists and can be opened: it must be answered, not thrown
  }
  return 0;
}
