#include "catalogue/xmlfile.h"

#include <libxml/dict.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.h"
#include "platform/files/files.h"
#include "platform/text/codeset.h"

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
  const xmlParserCtxt* ctxt = nullptr;  // the parse, for the line of an error that gives none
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
  // The encoding converter reports without a line ("line 0"): its line is where the parser stands.
  if (sink->line <= 0 && sink->ctxt != nullptr && sink->ctxt->input != nullptr) sink->line = sink->ctxt->input->line;
  if (sink->line <= 0) sink->line = 1;
  sink->message = error->message != nullptr ? error->message : "unknown error";
  while (!sink->message.empty() && (sink->message.back() == '\n' || sink->message.back() == '\r')) {
    sink->message.pop_back();
  }
  // libxml2 words its own bound on a text node as running out of memory, which it is not; its
  // bound on a comment is named in the words of the other bounds.
  if (sink->message.ends_with("huge text node")) {
    sink->message = "a text node is larger than " + std::to_string(XML_MAX_TEXT_LENGTH) + " bytes";
  } else if (error->code == XML_ERR_COMMENT_NOT_FINISHED && sink->message.starts_with("Comment too big")) {
    sink->message = "a comment is larger than " + std::to_string(XML_MAX_TEXT_LENGTH) + " bytes";
  } else if (error->code == XML_ERR_INTERNAL_ERROR && sink->message.ends_with("Huge input lookup")) {
    // Its bound on the input it keeps in its buffer (long names in a row), worded as its own fault.
    sink->message =
        "the parser must hold more than " + std::to_string(XML_MAX_LOOKUP_LIMIT) + " bytes of the document at once";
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

// The file is read in pieces of this size and handed to the parser from memory in the small
// pieces it asks for (4,000 bytes at a time in libxml2 2.9): one system call per piece, and the
// checks below once per piece.
constexpr size_t kPieceBytes = 64 * 1024;

// The file as the parser reads it, with the bounds that only the reader can keep: the reads of
// the file are where a stop is seen, and where the parser's own tables show an element with too
// many attributes before libxml2 compares them pairwise (which happens once the whole start tag is
// read).
struct Source {
  platform::ReadableFile* file = nullptr;
  int64_t offset = 0;             // where the next read starts in the file
  std::unique_ptr<char[]> piece;  // the piece of the file read last, kPieceBytes
  size_t piece_used = 0;          // how much of it the parser has had
  size_t piece_size = 0;          // how much of it holds the file
  bool at_end = false;            // the file's end was read
  xmlParserCtxt* ctxt = nullptr;
  const XmlReadOptions* options = nullptr;
  int64_t max_bytes = 0;
  // Where the internal subset of the document type declaration starts (its '['), or -1: a
  // position in the document as the parser reads it (DocumentPosition).
  int64_t subset_start = -1;
  internalSubsetSAXFunc internal_subset = nullptr;  // the handlers these positions are taken in
  externalSubsetSAXFunc external_subset = nullptr;
  bool stopped = false;
  bool read_error = false;
  int read_errno = 0;
  bool too_large = false;
  std::string refusal;  // why the reader refused the document
  int refusal_line = 0;
};

}  // namespace

std::string TooManyAttributesMessage() {
  return "an element has more than " + std::to_string(kMaxAttributesPerElement) + " attributes";
}

namespace {

// The names a parser's table holds of its own once it reads ("xml", "xmlns", the XML namespace):
// those of a parse of "<a/>" but "a".
int NamesOfTheParser() {
  static const int count = [] {
    static const char kDoc[] = "<a/>";
    xmlParserCtxt* ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return 0;
    xmlFreeDoc(xmlCtxtReadMemory(ctxt, kDoc, sizeof kDoc - 1, nullptr, nullptr, XML_PARSE_NONET));
    const int n = ctxt->dict != nullptr ? xmlDictSize(ctxt->dict) - 1 : 0;
    xmlFreeParserCtxt(ctxt);
    return n;
  }();
  return count;
}

}  // namespace

bool TooManyNames(const xmlParserCtxt* ctxt) {
  return ctxt->dict != nullptr && xmlDictSize(ctxt->dict) - NamesOfTheParser() > static_cast<int>(kMaxDistinctNames);
}

bool TooManyNamespaces(const xmlParserCtxt* ctxt) { return ctxt->nsNr / 2 > kMaxNamespacesInScope; }

std::string TooManyNamespacesMessage() {
  return "more than " + std::to_string(kMaxNamespacesInScope) + " namespace declarations are in scope";
}

std::string TooManyNamesMessage() {
  return "the document has more than " + std::to_string(kMaxDistinctNames) + " distinct names";
}

namespace {

int Refuse(Source* source, const std::string& reason) {
  source->refusal = reason;
  source->refusal_line = source->ctxt->input != nullptr ? source->ctxt->input->line : 0;
  return -1;  // the parser takes it as the end of its input and ends with an error
}

// How far the parser has read into the document itself (not an entity's text), in the UTF-8 it
// parses: for a UTF-8 file, its bytes.
int64_t DocumentPosition(const xmlParserCtxt* ctxt) {
  const xmlParserInput* input = ctxt->inputNr > 0 ? ctxt->inputTab[0] : ctxt->input;
  if (input == nullptr || input->cur == nullptr || input->base == nullptr) return 0;
  return static_cast<int64_t>(input->consumed) + (input->cur - input->base);
}

std::string DoctypeTooLargeMessage() {
  return "the internal subset of the document type declaration is larger than " + std::to_string(kMaxDoctypeBytes) +
         " bytes";
}

// The source of the parse running on this thread, for the handlers below: the context's own
// pointers belong to the caller's handlers.
thread_local Source* current_source = nullptr;

// Called once the declaration's name and external identifier are read: the parser stands at the
// internal subset's '[' (or at the declaration's '>' when it has none).
void OnInternalSubset(void* ctx, const xmlChar* name, const xmlChar* external_id, const xmlChar* system_id) {
  Source* source = current_source;
  if (source == nullptr) return;
  if (source->ctxt == ctx) source->subset_start = DocumentPosition(source->ctxt);
  if (source->internal_subset != nullptr) source->internal_subset(ctx, name, external_id, system_id);
}

// Called once the declaration's '>' is read: its internal subset is measured whole here, wherever
// the reads fell.
void OnExternalSubset(void* ctx, const xmlChar* name, const xmlChar* external_id, const xmlChar* system_id) {
  Source* source = current_source;
  if (source == nullptr) return;
  if (source->ctxt == ctx && source->subset_start >= 0 && source->refusal.empty() &&
      DocumentPosition(source->ctxt) - source->subset_start > kMaxDoctypeBytes) {
    Refuse(source, DoctypeTooLargeMessage());
    xmlStopParser(source->ctxt);
    return;
  }
  if (source->external_subset != nullptr) source->external_subset(ctx, name, external_id, system_id);
}

// Reads the next piece of the file, after the checks that come between pieces; false when the
// parse is to end (a stop, a bound, a read error, a file that grew beyond the cap).
bool ReadPiece(Source* source) {
  // The caller's handlers refused the document while libxml2 parsed an entity's text.
  if (source->options->refusal && !source->options->refusal(nullptr).empty()) return false;
  if (source->options->stopped && source->options->stopped()) {
    source->stopped = true;
    return false;
  }
  if (const xmlParserCtxt* ctxt = source->ctxt) {
    if (ctxt->maxatts > kMaxAttributeSlots) {
      Refuse(source, TooManyAttributesMessage());
      return false;
    }
    if (TooManyNames(ctxt)) {
      Refuse(source, TooManyNamesMessage());
      return false;
    }
    if (TooManyNamespaces(ctxt)) {
      Refuse(source, TooManyNamespacesMessage());
      return false;
    }
    // Inside the internal subset, what the parser has read of it so far; the rest is measured
    // where it ends.
    if (ctxt->inSubset == 1 && source->subset_start >= 0 &&
        DocumentPosition(ctxt) - source->subset_start > kMaxDoctypeBytes) {
      Refuse(source, DoctypeTooLargeMessage());
      return false;
    }
  }
  if (source->piece == nullptr) source->piece = std::make_unique<char[]>(kPieceBytes);
  int error_number = 0;
  const int64_t count =
      source->file->ReadAt(static_cast<uint64_t>(source->offset), source->piece.get(), kPieceBytes, &error_number);
  if (count < 0) {
    source->read_error = true;
    source->read_errno = error_number;
    return false;
  }
  // The size was checked when the file was opened; a file that grows meanwhile is refused here.
  source->offset += count;
  if (source->offset > source->max_bytes) {
    source->too_large = true;
    return false;
  }
  source->piece_used = 0;
  source->piece_size = static_cast<size_t>(count);
  source->at_end = count == 0;
  return true;
}

// Fills the parser's request whole (short only at the file's end), across pieces where it falls
// across them: the parser sees the same reads as from the file itself.
int ReadChunk(void* context, char* buffer, int len) {
  auto* source = static_cast<Source*>(context);
  if (source->stopped || source->read_error || source->too_large || !source->refusal.empty()) return -1;
  size_t given = 0;
  const size_t wanted = static_cast<size_t>(std::max(len, 0));
  while (given < wanted) {
    if (source->piece_used == source->piece_size) {
      if (source->at_end) break;
      if (!ReadPiece(source)) return -1;
      continue;
    }
    const size_t n = std::min(wanted - given, source->piece_size - source->piece_used);
    std::memcpy(buffer + given, source->piece.get() + source->piece_used, n);
    source->piece_used += n;
    given += n;
  }
  return static_cast<int>(given);
}

// What a byte order mark at the start of the file says. XML 1.0 lets a mark decide the encoding;
// libxml2 would still switch to the encoding that the declaration names (a UTF-8 mark with
// encoding="windows-1251" garbles every letter), so with a mark the declaration is ignored. libxml2
// takes a UTF-32 mark for UTF-16 (and then finds the document empty): UTF-32 is named to it, with
// the mark skipped; the same for UTF-32 without a mark.
struct ByteOrderMark {
  int options = 0;                 // added to the parse options
  const char* encoding = nullptr;  // given to the parser
  int64_t skip = 0;                // bytes of the mark the parser must not see
};

// The mark read off the file's first four bytes; false, with *error_number set, when the read fails.
bool ReadByteOrderMark(platform::ReadableFile& file, ByteOrderMark* found, int* error_number) {
  unsigned char b[4] = {1, 1, 1, 1};  // a file shorter than four bytes is read from its start all the same
  for (size_t got = 0; got < sizeof b;) {
    const int64_t n = file.ReadAt(got, b + got, sizeof b - got, error_number);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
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
  *found = mark;
  return true;
}

int KeepOpen(void*) { return 0; }  // the file is closed by its owner

std::once_flag init_once;

[[noreturn]] void CannotRead(const std::filesystem::path& path, const std::string& reason, bool* cannot_read) {
  if (cannot_read != nullptr) *cannot_read = true;
  throw ulvenor::Error("Cannot read file \"" + platform::PathText(path) + "\". " + reason);
}

// The system's reason when it gave one, else a plain one.
std::string ReadErrorText(int error) {
  return error != 0 ? platform::SystemErrorText(error) : "A read error occurred.";
}

[[noreturn]] void Malformed(const std::filesystem::path& path, int line, const std::string& reason) {
  throw ulvenor::Error("Malformed catalogue \"" + platform::PathText(path) + "\", line " + std::to_string(line) + ": " +
                       reason);
}

}  // namespace

xmlDoc* ReadXmlFile(const std::filesystem::path& path, const XmlReadOptions& options, bool* cannot_read) {
  std::call_once(init_once, xmlInitParser);

  // The one check of the path: it is opened, and what opened is stated. The open never waits (a
  // FIFO), and only a regular file is read: a folder would read as nothing, a FIFO could block for
  // ever.
  platform::FileSource& files = options.files != nullptr ? *options.files : platform::FileSource::System();
  const int64_t max_bytes = options.max_bytes > 0 ? options.max_bytes : MaxCatalogueBytes();
  auto absent = [&](Absence why) {
    if (options.absent != nullptr) *options.absent = why;
  };
  int error_number = 0;
  const std::unique_ptr<platform::ReadableFile> file = files.Open(path, &error_number);
  if (file == nullptr) {
    if (error_number == ENOENT || error_number == ENOTDIR) absent(Absence::kMissing);
    CannotRead(path, platform::SystemErrorText(error_number), cannot_read);
  }
  platform::FileFacts facts;
  if (!file->Stat(&facts, &error_number)) CannotRead(path, platform::SystemErrorText(error_number), cannot_read);
  if (!facts.regular) {
    if (facts.folder) absent(Absence::kFolder);
    CannotRead(path, "It is not a regular file.", cannot_read);
  }
  if (facts.size > max_bytes) CannotRead(path, TooLargeMessage(max_bytes), cannot_read);
  if (options.sized) options.sized(facts.size);

  ByteOrderMark mark;
  error_number = 0;
  if (!ReadByteOrderMark(*file, &mark, &error_number)) CannotRead(path, ReadErrorText(error_number), cannot_read);

  ErrorSink sink;
  Source source;
  source.file = file.get();
  source.offset = mark.skip;
  source.options = &options;
  source.max_bytes = max_bytes;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(nullptr, xmlFreeDoc);
  {
    ErrorCapture capture(&sink);
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (ctxt == nullptr) throw std::bad_alloc();
    source.ctxt = ctxt.get();
    sink.ctxt = ctxt.get();
    if (options.prepare) options.prepare(ctxt.get());
    source.internal_subset = ctxt->sax->internalSubset;
    source.external_subset = ctxt->sax->externalSubset;
    ctxt->sax->internalSubset = OnInternalSubset;
    ctxt->sax->externalSubset = OnExternalSubset;
    struct CurrentSource {
      Source* before;
      explicit CurrentSource(Source* source) : before(current_source) { current_source = source; }
      ~CurrentSource() { current_source = before; }
    } current(&source);
    doc.reset(xmlCtxtReadIO(ctxt.get(), ReadChunk, KeepOpen, &source, path.c_str(), mark.encoding,
                            kParseOptions | mark.options));
  }
  // The first cause wins: a stop, the file, the reader's bounds, the caller's, then the parser's.
  if (source.stopped) throw ulvenor::Error("Reading \"" + platform::PathText(path) + "\" was stopped.");
  if (source.read_error) CannotRead(path, ReadErrorText(source.read_errno), cannot_read);
  if (source.too_large) CannotRead(path, TooLargeMessage(max_bytes), cannot_read);
  if (!source.refusal.empty()) Malformed(path, source.refusal_line, source.refusal);
  if (options.refusal) {
    int line = 0;
    if (const std::string refusal = options.refusal(&line); !refusal.empty()) Malformed(path, line, refusal);
  }
  if (doc == nullptr) Malformed(path, sink.line, sink.have ? sink.message : "the document is not well-formed");
  return doc.release();
}

}  // namespace updatelist
