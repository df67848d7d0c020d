// The file helper's loop (the program ulvenor-files, behind FileSource::Abandonable): it serves the
// requests of its socket one at a time with the machine's own files, every path resolved beneath
// the drive it is on (ConfinedFiles), so that every answer is the one a direct call would give but
// for links that lead off the drive; it ends when the program closes its end.
#include <errno.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/confined_files.h"
#include "platform/files/file_wire.h"
#include "platform/files/files.h"
#include "platform/files/files_server.h"

namespace {

using platform::wire::Op;

// Open files a program may hold at once; more are refused, as the system refuses too many.
constexpr size_t kMaxOpenFiles = 64;

bool ReadFull(int fd, void* dst, size_t n) {
  auto* p = static_cast<char*>(dst);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteFull(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

class Server {
 public:
  // Answers one request; false when the request is malformed (the helper then ends).
  bool Serve(std::string_view body, std::string* answer) {
    platform::wire::Request request;
    if (!platform::wire::DecodeRequest(body, &request)) return false;
    platform::wire::Writer out;
    const std::string path(request.path);
    switch (request.op) {
      case Op::kOpen:
        Open(path, &out);
        break;
      case Op::kStat:
        Stat(request.handle, &out);
        break;
      case Op::kRead:
        Read(request, &out);
        break;
      case Op::kClose:
        open_.erase(request.handle);
        answer->clear();
        return true;  // no answer
      case Op::kExists: {
        int error_number = 0;
        const bool exists = Files().EntryExists(path, &error_number);
        out.U8(exists ? 1 : 0).I32(exists ? 0 : error_number != 0 ? error_number : EIO);
        break;
      }
      case Op::kList:
        List(path, &out);
        break;
      case Op::kLabel:
        Label(path, request, &out);
        break;
      default:
        return false;
    }
    *answer = out.Finish();
    return true;
  }

 private:
  // The machine's files, kept to the drive each path is on.
  static platform::FileSource& Files() { return platform::ConfinedFiles(); }

  void Open(const std::string& path, platform::wire::Writer* out) {
    int error_number = 0;
    std::unique_ptr<platform::ReadableFile> file;
    if (open_.size() >= kMaxOpenFiles) {
      error_number = EMFILE;
    } else {
      file = Files().Open(path, &error_number);
    }
    if (!file) {
      out->I32(error_number != 0 ? error_number : EIO).U32(0);
    } else {
      const uint32_t handle = next_handle_++;
      open_[handle] = std::move(file);
      out->I32(0).U32(handle);
    }
  }

  void Stat(uint32_t handle, platform::wire::Writer* out) {
    platform::FileFacts facts;
    int error_number = EBADF;
    const auto it = open_.find(handle);
    if (it != open_.end() && it->second->Stat(&facts, &error_number)) {
      out->I32(0).U8(facts.regular).U8(facts.folder).I64(facts.size);
    } else {
      out->I32(error_number != 0 ? error_number : EIO).U8(0).U8(0).I64(0);
    }
  }

  void Read(const platform::wire::Request& request, platform::wire::Writer* out) {
    const uint32_t n = request.size;
    const auto it = open_.find(request.handle);
    int error_number = EBADF;
    int64_t got = -1;
    if (it != open_.end()) {
      buffer_.resize(n);
      got = it->second->ReadAt(request.offset, buffer_.data(), n, &error_number);
    }
    if (got < 0 || got > static_cast<int64_t>(n)) {
      out->I32(error_number != 0 ? error_number : EIO).Bytes({});
    } else {
      out->I32(0).Bytes(std::string_view(buffer_.data(), static_cast<size_t>(got)));
    }
  }

  static void List(const std::string& path, platform::wire::Writer* out) {
    // The machine's source lists within the wire's bounds already.
    std::vector<std::string> names;
    platform::FolderListing listing;
    if (!Files().ListFolder(path, &names, &listing)) {
      out->I32(listing.error != 0 ? listing.error : EIO).U8(0).U32(0);
      return;
    }
    out->I32(0).U8(listing.cut ? 1 : 0).U32(static_cast<uint32_t>(names.size()));
    for (const std::string& name : names) out->Bytes(name);
  }

  static void Label(const std::string& path, const platform::wire::Request& request, platform::wire::Writer* out) {
    std::string label;
    int error_number = 0;
    Files().FileSystemLabel(path, request.major, request.minor, &label, &error_number);
    out->Bytes(label.size() <= platform::wire::kMaxLabel ? label : std::string());
  }

  std::map<uint32_t, std::unique_ptr<platform::ReadableFile>> open_;
  uint32_t next_handle_ = 1;
  std::vector<char> buffer_;
};

}  // namespace

namespace platform {

int ServeFiles(int fd) {
  Server server;
  std::string body;
  std::string answer;
  for (;;) {
    unsigned char header[4];
    if (!ReadFull(fd, header, sizeof header)) return 0;  // the program went away
    const uint32_t length = platform::wire::Length(header);
    if (length == 0 || length > platform::wire::kMaxRequest) return 1;
    body.resize(length);
    if (!ReadFull(fd, body.data(), length)) return 0;
    if (!server.Serve(body, &answer)) return 1;
    if (!answer.empty() && !WriteFull(fd, answer)) return 0;
  }
}

}  // namespace platform
