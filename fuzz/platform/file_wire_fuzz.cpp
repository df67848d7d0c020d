// The file helper's messages, both sides: a request as the helper (ulvenor-files) decodes it, and
// each kind of answer as the program decodes it. Input: one byte choosing the decoder (0 request,
// 1 open, 2 stat, 3 read, 4 exists, 5 list, 6 label; the rest of the byte is free), for a read
// answer four bytes of the size asked (little-endian, taken modulo the largest read plus one),
// then the message's body. Checks: nothing crashes; what a decoder takes is within its bounds and
// follows its rules (a listing's names could be names, a label has no NUL, an open names a handle
// exactly when it has no error); and each body taken is the one encoding of what was read from it,
// so no two bodies decode alike and no byte of a body is left unread.
//
// Run: scripts/fuzz 60 file_wire_fuzz (its seeds are written by file_wire_fuzz_seeds)
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/file_wire.h"

namespace {

namespace wire = platform::wire;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The body a Writer built, without the length in front.
std::string Body(wire::Writer& writer) { return writer.Finish().substr(4); }

void Request(std::string_view body) {
  wire::Request r;
  if (!wire::DecodeRequest(body, &r)) return;
  wire::Writer w;
  w.U8(static_cast<uint8_t>(r.op));
  switch (r.op) {
    case wire::Op::kOpen:
    case wire::Op::kExists:
    case wire::Op::kList:
      w.Bytes(r.path);
      break;
    case wire::Op::kStat:
    case wire::Op::kClose:
      w.U32(r.handle);
      break;
    case wire::Op::kRead:
      Check(r.size <= wire::kMaxRead);
      w.U32(r.handle).U64(r.offset).U32(r.size);
      break;
    case wire::Op::kLabel:
      w.Bytes(r.path).U32(r.major).U32(r.minor);
      break;
    default:
      Check(false);  // an unknown op is refused
  }
  Check(r.path.size() <= wire::kMaxPath);
  // A path points into the body, so the helper never copies more than was sent.
  Check(r.path.empty() || (r.path.data() >= body.data() && r.path.data() + r.path.size() <= body.data() + body.size()));
  Check(Body(w) == body);
}

void Answer(uint8_t kind, uint32_t asked, std::string_view body) {
  wire::Writer w;
  switch (kind) {
    case 1: {
      wire::OpenAnswer a;
      if (!wire::DecodeOpenAnswer(body, &a)) return;
      Check(a.error >= 0 && (a.error == 0) == (a.handle != 0));
      w.I32(a.error).U32(a.handle);
      break;
    }
    case 2: {
      wire::StatAnswer a;
      if (!wire::DecodeStatAnswer(body, &a)) return;
      Check(a.error >= 0);
      w.I32(a.error).U8(a.regular).U8(a.folder).I64(a.size);
      break;
    }
    case 3: {
      wire::ReadAnswer a;
      if (!wire::DecodeReadAnswer(body, asked, &a)) return;
      Check(a.error >= 0 && a.bytes.size() <= asked && (a.error == 0 || a.bytes.empty()));
      Check(a.bytes.empty() ||
            (a.bytes.data() >= body.data() && a.bytes.data() + a.bytes.size() <= body.data() + body.size()));
      w.I32(a.error).Bytes(a.bytes);
      break;
    }
    case 4: {
      wire::ExistsAnswer a;
      if (!wire::DecodeExistsAnswer(body, &a)) return;
      Check(a.exists == (a.error == 0) && a.error >= 0);
      w.U8(a.exists ? 1 : 0).I32(a.error);
      break;
    }
    case 5: {
      wire::ListAnswer a;
      if (!wire::DecodeListAnswer(body, &a)) return;
      Check(a.error >= 0 && (a.error == 0 || (a.names.empty() && !a.cut)));
      Check(a.names.size() <= wire::kMaxListNames);
      w.I32(a.error).U8(a.cut ? 1 : 0).U32(static_cast<uint32_t>(a.names.size()));
      for (const std::string& name : a.names) {
        Check(!name.empty() && name.size() <= wire::kMaxName && name != "." && name != "..");
        for (const char c : name) Check(c != '/' && c != '\0');
        w.Bytes(name);
      }
      break;
    }
    default: {
      std::string_view label;
      if (!wire::DecodeLabelAnswer(body, &label)) return;
      Check(label.size() <= wire::kMaxLabel && label.find('\0') == std::string_view::npos);
      w.Bytes(label);
      break;
    }
  }
  Check(Body(w) == body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0] % 7;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (kind == 0) {
    Request(rest);
    return 0;
  }
  uint32_t asked = 0;
  if (kind == 3) {
    if (rest.size() < 4) return 0;
    for (int i = 0; i < 4; ++i) asked |= static_cast<uint32_t>(static_cast<uint8_t>(rest[i])) << (8 * i);
    asked %= wire::kMaxRead + 1;
    rest.remove_prefix(4);
  }
  Answer(kind, asked, rest);
  return 0;
}
