#include "catalogue/xmlfile.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "common/error.h"
#include "platform/platform.h"

namespace updatelist {

namespace {

// Substituting entities (XML_PARSE_NOENT) or loading the DTD would open the files that external
// entities name; neither is asked for. XML_PARSE_HUGE stays off so that libxml2's size and entity
// expansion limits hold. XML_PARSE_NOBLANKS only saves work: it drops most whitespace-only text
// nodes while parsing, and the binding drops the ones it leaves (inside an otherwise empty element).
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// The first error that can end the parse: an error or a fatal error, namespace errors left out
// (they never make a document malformed). libxml2 reports some causes (a text node beyond its size
// limit) as errors and stops; the fatal error that follows ("Extra content at the end of the
// document") is a consequence, not the cause.
struct ErrorSink {
  bool have = false;
  int line = 0;
  std::string message;
};

#if LIBXML_VERSION >= 21200
void OnError(void* user, const xmlError* error) {
#else
void OnError(void* user, xmlErrorPtr error) {
#endif
  auto* sink = static_cast<ErrorSink*>(user);
  if (sink->have || error->level < XML_ERR_ERROR || error->domain == XML_FROM_NAMESPACE) return;
  sink->have = true;
  sink->line = error->line;
  sink->message = error->message != nullptr ? error->message : "unknown error";
  while (!sink->message.empty() && (sink->message.back() == '\n' || sink->message.back() == '\r')) {
    sink->message.pop_back();
  }
}

void Ignore(void*, const char*, ...) {}

// libxml2 writes what it has no handler for to stderr. Both handlers are per thread; they are set
// for the parse and put back afterwards, so other users of libxml2 in the process are not disturbed.
class ErrorCapture {
 public:
  explicit ErrorCapture(ErrorSink* sink)
      : structured_(xmlStructuredError),
        structured_context_(xmlStructuredErrorContext),
        generic_(xmlGenericError),
        generic_context_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(sink, OnError);
    xmlSetGenericErrorFunc(nullptr, Ignore);
  }
  ~ErrorCapture() {
    xmlSetStructuredErrorFunc(structured_context_, structured_);
    xmlSetGenericErrorFunc(generic_context_, generic_);
  }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

 private:
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
  xmlGenericErrorFunc generic_;
  void* generic_context_;
};

int ReadChunk(void* context, char* buffer, int len) {
  auto* in = static_cast<std::ifstream*>(context);
  in->read(buffer, len);
  if (in->bad()) return -1;
  return static_cast<int>(in->gcount());
}

// What a byte order mark at the start of the file says. XML 1.0 lets a mark decide the encoding;
// libxml2 would still switch to the encoding that the declaration names (a UTF-8 mark with
// encoding="windows-1251" garbles every letter), so with a mark the declaration is ignored. libxml2
// takes a UTF-32 mark for UTF-16 (and then finds the document empty): UTF-32 is named to it, with
// the mark skipped; the same for UTF-32 without a mark.
struct ByteOrderMark {
  int options = 0;                 // added to the parse options
  const char* encoding = nullptr;  // given to the parser
  std::streamoff skip = 0;         // bytes of the mark the parser must not see
};

ByteOrderMark ReadByteOrderMark(std::ifstream& in) {
  unsigned char b[4] = {1, 1, 1, 1};
  in.read(reinterpret_cast<char*>(b), 4);
  in.clear();  // a file shorter than four bytes is read from its start all the same
  ByteOrderMark mark;
  if (b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) {
    mark = {XML_PARSE_IGNORE_ENC, "UTF-32LE", 4};
  } else if (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) {
    mark = {XML_PARSE_IGNORE_ENC, "UTF-32BE", 4};
  } else if (b[0] == '<' && b[1] == 0 && b[2] == 0 && b[3] == 0) {
    // UTF-32 without a mark, known by its first character as XML 1.0 describes; libxml2's own
    // detection fails on the little-endian form.
    mark = {XML_PARSE_IGNORE_ENC, "UTF-32LE", 0};
  } else if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == '<') {
    mark = {XML_PARSE_IGNORE_ENC, "UTF-32BE", 0};
  } else if ((b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) || (b[0] == 0xFF && b[1] == 0xFE) ||
             (b[0] == 0xFE && b[1] == 0xFF)) {
    mark = {XML_PARSE_IGNORE_ENC, nullptr, 0};  // libxml2 reads these marks itself
  }
  in.seekg(mark.skip);
  return mark;
}

int KeepOpen(void*) { return 0; }  // the stream is closed by its owner

std::once_flag init_once;

[[noreturn]] void CannotRead(const std::filesystem::path& path, const std::string& reason) {
  throw ulvenor::Error("Cannot read file \"" + platform::PathText(path) + "\". " + reason);
}

}  // namespace

xmlDoc* ReadXmlFile(const std::filesystem::path& path) {
  std::call_once(init_once, xmlInitParser);

  // Only a regular file is read: a folder would read as nothing, and a FIFO could block for ever.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) CannotRead(path, platform::SystemErrorText(ec.value()));
  if (!std::filesystem::is_regular_file(status)) CannotRead(path, "It is not a regular file.");

  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) CannotRead(path, platform::SystemErrorText(errno));

  const ByteOrderMark mark = ReadByteOrderMark(in);
  if (in.bad()) CannotRead(path, "A read error occurred.");

  ErrorSink sink;
  xmlDoc* doc = nullptr;
  {
    ErrorCapture capture(&sink);
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (ctxt == nullptr) throw std::bad_alloc();
    doc =
        xmlCtxtReadIO(ctxt.get(), ReadChunk, KeepOpen, &in, path.c_str(), mark.encoding, kParseOptions | mark.options);
  }
  if (doc == nullptr) {
    if (in.bad()) CannotRead(path, "A read error occurred.");
    throw ulvenor::Error("Malformed catalogue \"" + platform::PathText(path) + "\", line " + std::to_string(sink.line) +
                         ": " + (sink.have ? sink.message : "the document is not well-formed"));
  }
  return doc;
}

}  // namespace updatelist
