// Feeds arbitrary files to the map file reader. Input: one byte choosing the file name's extension
// (its value modulo 4) and the way in (its bit 2: through the door), two bytes of product id
// (little-endian), then the file's content. A file that exists must get a plain answer: no crash,
// no sanitizer report, no exception, and the same answer from the one-pass read of a device search.
// Through the door, that read goes through FileSource::Abandonable, every call made by the file
// helper (ulvenor-files, as built beside the target) and its answers decoded on the way back: it
// must give the very answer of the direct read, every product id and the size alike.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "device/checkutils.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/files/files.h"

#ifndef ULVENOR_FILES_HELPER
#error "ULVENOR_FILES_HELPER must name the file helper as built (a build setting)"
#endif

namespace {

// One helper for the whole run, as a device search keeps one; its deadline is generous, so that
// only a helper that stopped answering misses it, not one slowed by a loaded machine.
platform::FileSource& Door() {
  static const std::unique_ptr<platform::FileSource> door = [] {
    platform::AbandonableOptions options;
    options.helper = ULVENOR_FILES_HELPER;
    options.deadline = std::chrono::seconds(60);
    return platform::FileSource::Abandonable(options);
  }();
  return *door;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const char* const kNames[] = {"gmapsupp.img", "poi.gpi", "GMAPPROM.IMG", "notes.txt"};
  const std::filesystem::path file = fuzz_scratch::Folder() / kNames[data[0] % 4];
  const uint16_t id = static_cast<uint16_t>(data[1] | (data[2] << 8));

  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  for (size_t done = 3; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  close(fd);

  const bool door = (data[0] & 4) != 0;
  try {
    const bool found = checkutils::MapFileHasProduct(id, file);
    // The one read of a whole device search must answer as the lookup of one product does.
    const checkutils::DeclaredProducts direct = checkutils::ReadDeclaredProducts(file);
    if (direct.ids.Has(id) != found) abort();
    if (door) {
      const checkutils::DeclaredProducts remote = checkutils::ReadDeclaredProducts(file, Door());
      if (remote.size != direct.size || std::memcmp(&remote.ids, &direct.ids, sizeof direct.ids) != 0) abort();
    }
  } catch (...) {
    abort();  // the file exists and can be opened: it must be answered, not thrown
  }
  return 0;
}
