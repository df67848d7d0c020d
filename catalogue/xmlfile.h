// Reads an XML file into a libxml2 document with the catalogue's parse settings, bounded in size,
// in time and in memory whatever the file holds, and ended early on request.
#ifndef ULVENOR_CATALOGUE_XMLFILE_H_
#define ULVENOR_CATALOGUE_XMLFILE_H_

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <functional>
#include <string>

#include "catalogue/absence.h"
#include "catalogue/limits.h"
#include "platform/files/files.h"

namespace updatelist {

// An element with more attributes than this is refused, and so are more namespace declarations in
// scope than kMaxNamespacesInScope: libxml2 compares each attribute with every earlier one of its
// element, and each declaration with those in scope, so 100,000 take many seconds, and the cost of
// a document adds up over its elements. A catalogue's elements have one or two. The bounds are read
// off libxml2's attribute table, which holds five slots per attribute (grown to 55, 130, 280, 580...
// slots); the namespaces are counted one by one.
inline constexpr int kMaxAttributesPerElement = 56;
inline constexpr int kMaxNamespacesInScope = 80;
inline constexpr int kMaxAttributeSlots = 5 * kMaxAttributesPerElement;
// More distinct names (of elements, attributes, entities...) than this are refused: libxml2's name
// table stops growing at some 16,000 buckets, so its look-ups slow down with every further name (a
// million distinct names take minutes). A catalogue uses about ten.
inline constexpr size_t kMaxDistinctNames = 100000;
std::string TooManyAttributesMessage();
bool TooManyNames(const xmlParserCtxt* ctxt);
// Declarations in scope, counted as the parser pushes them (those of a start tag as it is read).
bool TooManyNamespaces(const xmlParserCtxt* ctxt);
std::string TooManyNamespacesMessage();
std::string TooManyNamesMessage();
// A document type declaration whose internal subset is larger than this is refused: the entities
// declared in it are parsed from memory, out of reach of the other bounds. A catalogue needs none at
// all. Counted exactly, from the subset's '[' to the declaration's closing '>', in the bytes of a
// UTF-8 file (of its UTF-8 form for a file in another encoding); the name and external identifier
// before the '[' are held by libxml2's bounds on names and literals.
inline constexpr int64_t kMaxDoctypeBytes = 64 * 1024;

struct XmlReadOptions {
  // Asked between reads of the file (every 64 KiB); true ends the parse with an error.
  StopCheck stopped;
  // Called once the parser exists, before it reads: a caller puts its own SAX handlers in here.
  std::function<void(xmlParserCtxt*)> prepare;
  // Asked after the parse: the reason why the caller's handlers refused the document (they stop
  // the parser) and its line, or empty. It wins over the parser's own error, a consequence then.
  std::function<std::string(int* line)> refusal;
  // Where the file is read; null: the machine's own file system.
  platform::FileSource* files = nullptr;
  // The size cap in bytes; 0: MaxCatalogueBytes().
  int64_t max_bytes = 0;
  // Set when there is no file at the path, or a folder: the error thrown then counts as one that
  // the file could not be read (*cannot_read) too.
  Absence* absent = nullptr;
  // Told the file's size once it is opened and within the cap, before it is read.
  std::function<void(int64_t)> sized;
};

// The parsed document, owned by the caller (xmlFreeDoc). The file is checked once, where it is
// opened: what the open gives is stated (fstat) and read, whatever the name means by then. Throws
// ulvenor::Error naming the file when it cannot be read (then *cannot_read is set when given): it
// is absent, a folder or anything but a regular file, it is larger than the size cap or grows
// beyond it while read, or a read fails. Throws too when it is not well-formed or goes beyond a
// bound; the message gives the parser's reason and line. Nothing goes
// to stderr. No DTD loading, no external entities, no network, libxml2's default size limits; the
// encoding is found from the byte order mark (which then wins over the declaration) or the XML
// declaration.
xmlDoc* ReadXmlFile(const std::filesystem::path& path, const XmlReadOptions& options = {}, bool* cannot_read = nullptr);

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_XMLFILE_H_
