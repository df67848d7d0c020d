// The messages between a program and its file helper (ulvenor-files): each a 32-bit length and a
// body, little-endian, read and checked against bounds on both sides. The helper answers one
// request at a time, in order; a close gets no answer.
#ifndef ULVENOR_PLATFORM_FILE_WIRE_H_
#define ULVENOR_PLATFORM_FILE_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::wire {

enum class Op : uint8_t { kOpen = 1, kStat = 2, kRead = 3, kClose = 4, kExists = 5, kList = 6, kLabel = 7 };

// A path no longer than this is sent; Linux's own limit is 4096.
inline constexpr size_t kMaxPath = 8192;
// The largest read asked of the helper in one request.
inline constexpr uint32_t kMaxRead = 1 << 20;
// A listing answers at most this many names, of at most this many bytes in all (a name is at most
// 255 bytes on Linux's file systems, 1024 here).
inline constexpr uint32_t kMaxListNames = 65536;
inline constexpr size_t kMaxListBytes = 8 << 20;
inline constexpr size_t kMaxName = 1024;
// A file system's label is at most this many bytes (Linux's FSLABEL_MAX).
inline constexpr size_t kMaxLabel = 256;
// The largest request: an op, a path and a few numbers.
inline constexpr size_t kMaxRequest = kMaxPath + 64;
// The largest answer to each kind of request.
inline constexpr size_t kMaxSmallAnswer = 64;
inline constexpr size_t kMaxLabelAnswer = 4 + kMaxLabel;
inline constexpr size_t MaxReadAnswer(uint32_t n) { return 16 + static_cast<size_t>(n); }
inline constexpr size_t kMaxListAnswer = 16 + kMaxListBytes + 4 * static_cast<size_t>(kMaxListNames);

// Builds one message: the body first, then Finish() puts the length in front.
class Writer {
 public:
  Writer() : bytes_(4, '\0') {}
  Writer& U8(uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
  }
  Writer& U32(uint32_t v) { return Fixed(v, 4); }
  Writer& U64(uint64_t v) { return Fixed(v, 8); }
  Writer& I32(int32_t v) { return Fixed(static_cast<uint32_t>(v), 4); }
  Writer& I64(int64_t v) { return Fixed(static_cast<uint64_t>(v), 8); }
  Writer& Bytes(std::string_view v) {
    U32(static_cast<uint32_t>(v.size()));
    bytes_.append(v);
    return *this;
  }
  // The message, its length in front.
  std::string Finish() {
    const uint64_t body = bytes_.size() - 4;
    for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<char>((body >> (8 * i)) & 0xff);
    return std::move(bytes_);
  }
  size_t size() const { return bytes_.size() - 4; }

 private:
  Writer& Fixed(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
  }
  std::string bytes_;
};

// Reads one body. Every read past the end, or of a string longer than its bound, sets failed().
class Reader {
 public:
  explicit Reader(std::string_view body) : rest_(body) {}
  uint8_t U8() { return static_cast<uint8_t>(Fixed(1)); }
  uint32_t U32() { return static_cast<uint32_t>(Fixed(4)); }
  uint64_t U64() { return Fixed(8); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  std::string_view Bytes(size_t max) {
    const uint32_t size = U32();
    if (failed_ || size > max || size > rest_.size()) {
      failed_ = true;
      return {};
    }
    std::string_view v = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return v;
  }
  bool failed() const { return failed_; }
  // True when the body was read whole and nothing is left over.
  bool Done() const { return !failed_ && rest_.empty(); }

 private:
  uint64_t Fixed(int width) {
    if (failed_ || rest_.size() < static_cast<size_t>(width)) {
      failed_ = true;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(rest_[i])) << (8 * i);
    rest_.remove_prefix(width);
    return v;
  }
  std::string_view rest_;
  bool failed_ = false;
};

// The length at the front of a message.
inline uint32_t Length(const unsigned char header[4]) {
  return static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
         static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
}

// A request as the helper reads it: the fields its op has, the others left at zero.
struct Request {
  Op op = Op::kOpen;
  std::string_view path;  // kOpen, kExists, kList, kLabel: at most kMaxPath bytes
  uint32_t handle = 0;    // kStat, kRead, kClose
  uint64_t offset = 0;    // kRead
  uint32_t size = 0;      // kRead: at most kMaxRead
  uint32_t major = 0;     // kLabel
  uint32_t minor = 0;     // kLabel
};

// The request in `body`; false when it is malformed (an unknown op, a field missing or out of
// bounds, bytes left over): the helper then ends.
inline bool DecodeRequest(std::string_view body, Request* request) {
  Reader in(body);
  *request = {};
  request->op = static_cast<Op>(in.U8());
  switch (request->op) {
    case Op::kOpen:
    case Op::kExists:
    case Op::kList:
      request->path = in.Bytes(kMaxPath);
      break;
    case Op::kStat:
    case Op::kClose:
      request->handle = in.U32();
      break;
    case Op::kRead:
      request->handle = in.U32();
      request->offset = in.U64();
      request->size = in.U32();
      if (request->size > kMaxRead) return false;
      break;
    case Op::kLabel:
      request->path = in.Bytes(kMaxPath);
      request->major = in.U32();
      request->minor = in.U32();
      break;
    default:
      return false;
  }
  return in.Done();
}

// The answers as the program reads them. Each Decode...Answer is false when the body is not what
// its request allows: the helper is then not trusted further. An error is an errno value, 0 for
// none.
struct OpenAnswer {
  int32_t error = 0;
  uint32_t handle = 0;  // non-zero exactly when there is no error
};

inline bool DecodeOpenAnswer(std::string_view body, OpenAnswer* answer) {
  Reader in(body);
  answer->error = in.I32();
  answer->handle = in.U32();
  return in.Done() && answer->error >= 0 && (answer->error == 0) == (answer->handle != 0);
}

struct StatAnswer {
  int32_t error = 0;
  bool regular = false;
  bool folder = false;
  int64_t size = 0;
};

inline bool DecodeStatAnswer(std::string_view body, StatAnswer* answer) {
  Reader in(body);
  answer->error = in.I32();
  const uint8_t regular = in.U8();
  const uint8_t folder = in.U8();
  answer->size = in.I64();
  answer->regular = regular != 0;
  answer->folder = folder != 0;
  return in.Done() && answer->error >= 0 && regular <= 1 && folder <= 1;
}

struct ReadAnswer {
  int32_t error = 0;
  std::string_view bytes;  // within the body: at most the `asked` bytes, none on an error
};

inline bool DecodeReadAnswer(std::string_view body, uint32_t asked, ReadAnswer* answer) {
  Reader in(body);
  answer->error = in.I32();
  answer->bytes = in.Bytes(asked);
  return in.Done() && answer->error >= 0 && (answer->error == 0 || answer->bytes.empty());
}

struct ExistsAnswer {
  bool exists = false;
  int32_t error = 0;  // why it does not: 0 exactly when it exists
};

inline bool DecodeExistsAnswer(std::string_view body, ExistsAnswer* answer) {
  Reader in(body);
  const uint8_t v = in.U8();
  answer->exists = v == 1;
  answer->error = in.I32();
  return in.Done() && v <= 1 && answer->error >= 0 && answer->exists == (answer->error == 0);
}

struct ListAnswer {
  int32_t error = 0;  // non-zero: the folder could not be read, and no names come
  bool cut = false;   // names past the bounds were left out
  std::vector<std::string> names;
};

inline bool DecodeListAnswer(std::string_view body, ListAnswer* answer) {
  Reader in(body);
  answer->error = in.I32();
  const uint8_t cut = in.U8();
  const uint32_t count = in.U32();
  answer->cut = cut == 1;
  answer->names.clear();
  for (uint32_t i = 0; !in.failed() && i < count && i < kMaxListNames; ++i) {
    answer->names.emplace_back(in.Bytes(kMaxName));
  }
  // A name that could not be one ("", ".", "..", one with a '/' or a NUL) is a helper gone wrong.
  for (const std::string& name : answer->names) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != name.npos) {
      return false;
    }
  }
  return in.Done() && answer->error >= 0 && cut <= 1 && count <= kMaxListNames &&
         (answer->error == 0 || (count == 0 && cut == 0));
}

// The file system's label is a C string: a NUL inside is a helper gone wrong.
inline bool DecodeLabelAnswer(std::string_view body, std::string_view* label) {
  Reader in(body);
  *label = in.Bytes(kMaxLabel);
  return in.Done() && label->find('\0') == std::string_view::npos;
}

}  // namespace platform::wire

#endif  // ULVENOR_PLATFORM_FILE_WIRE_H_
