// The catalogue document and its typed binding over libxml2: a root `updatelist` (attribute
// `isotime`) holding `product` entries (attribute `id`; elements `region`, `version`, `url`,
// `infourl`). The bindings share ownership of the parsed document, so it lives as long as any of
// them is held.
#ifndef ULVENOR_CATALOGUE_UPDATELIST_H_
#define ULVENOR_CATALOGUE_UPDATELIST_H_

#include <libxml/tree.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "catalogue/absence.h"
#include "catalogue/limits.h"
#include "platform/files/files.h"

namespace updatelist {

// One catalogue entry. Id -1 marks an entry that could not be read; every reader skips it.
struct TUpdateRec {
  int32_t Id = 0;
  std::string Region;   // product name shown to the user, UTF-8
  std::string Version;  // version on offer
  std::string Url;      // download page
  std::string InfoUrl;  // information page
};

struct LoadOptions {
  // Asked while the file is read (every 64 KiB): true ends the load with an error at once.
  StopCheck stopped;
  // Set when the error thrown is that the file could not be read (or is larger than the size cap),
  // rather than that its content is malformed.
  bool* cannot_read = nullptr;
  // Where the file is read; null: the machine's own file system.
  platform::FileSource* files = nullptr;
  // The size cap in bytes; 0: MaxCatalogueBytes().
  int64_t max_bytes = 0;
  // Set when there is no file at the path, or a folder (*cannot_read is set too).
  Absence* absent = nullptr;
  // Told the file's size once it is opened, before it is read (for a caller that sizes its tables).
  std::function<void(int64_t)> sized = {};
};

class TXMLUpdatelistType;
struct CatalogueDocument;  // the parsed document and the root's entry list, shared by the bindings

// Binds one `product` element. Reads throw ulvenor::Error for content that cannot be read:
// an `id` that is absent, empty, not a decimal number or outside 32 bits; a text element whose
// content is other than one text or CDATA node.
class TXMLProductType {
 public:
  int32_t Id() const;
  std::string Region() const;
  std::string Version() const;
  std::string Url() const;
  std::string InfoUrl() const;

  // The reads without an exception, for a loop over many entries: false where the reads above
  // throw. `name` is "region", "version", "url" or "infourl".
  bool TryId(int32_t* value) const;
  bool TryText(const char* name, std::string* value) const;

  void SetId(int32_t value);
  // Replaces the content of the first child element of that name, creating it when absent.
  void SetRegion(const std::string& value);
  void SetVersion(const std::string& value);
  void SetUrl(const std::string& value);
  void SetInfoUrl(const std::string& value);

 private:
  friend class TXMLUpdatelistType;
  friend TXMLUpdatelistType ReadEntries(const std::filesystem::path& FileName, const LoadOptions& options,
                                        const std::function<void(const TXMLProductType&)>& on_entry);
  TXMLProductType(std::shared_ptr<CatalogueDocument> doc, xmlNode* node) : doc_(std::move(doc)), node_(node) {}

  std::string Text(const char* name) const;
  void SetText(const char* name, const std::string& value);

  std::shared_ptr<CatalogueDocument> doc_;
  xmlNode* node_;
};

// Binds the root element `updatelist`; its items are the root's direct `product` children.
class TXMLUpdatelistType {
 public:
  // Number of entries.
  int Count() const;
  // The entry at Index (0-based, document order); throws ulvenor::Error when out of range.
  TXMLProductType Product(int Index) const;

  // Text of the attribute `isotime`; empty when absent.
  std::string IsoTime() const;
  void SetIsoTime(const std::string& value);

  // Appends a new, empty `product` after the root's last child.
  TXMLProductType Add();
  // Inserts a new, empty `product` so that it becomes entry Index (0 <= Index <= Count()); it goes
  // right before the entry that held Index, or after the root's last child when Index == Count().
  // Throws ulvenor::Error when Index is out of range.
  TXMLProductType Insert(int Index);

 private:
  friend TXMLUpdatelistType Loadupdatelist(const std::filesystem::path& FileName, const LoadOptions& options);
  friend TXMLUpdatelistType ReadEntries(const std::filesystem::path& FileName, const LoadOptions& options,
                                        const std::function<void(const TXMLProductType&)>& on_entry);
  explicit TXMLUpdatelistType(std::shared_ptr<CatalogueDocument> doc) : doc_(std::move(doc)) {}

  std::shared_ptr<CatalogueDocument> doc_;
};

// Parses the catalogue file. Throws ulvenor::Error when the file cannot be read or is larger than
// the size cap, when it is not well-formed (the message gives the parser's reason and line), when
// the root is not `updatelist`, when it goes beyond a bound of the parse (attributes on one element,
// the document type declaration, entries, entity expansion), and when `options.stopped` answers
// true. No DTD is loaded, no external entity resolved, nothing fetched over the network;
// whitespace-only text nodes are dropped. The encoding comes from the byte order mark or the XML
// declaration (UTF-8 when neither names one). Only the nodes the bindings read are kept in memory.
TXMLUpdatelistType Loadupdatelist(const std::filesystem::path& FileName, const LoadOptions& options = {});

// The same parse, with each entry handed to `on_entry` as soon as it is complete (in document
// order) and its nodes freed then, so that memory holds one entry at a time; the binding returned
// holds the root alone (no entries). `on_entry` gets a binding for reads only, valid during the
// call. What `on_entry` throws ends the parse and is thrown on. The loader reads a catalogue so.
TXMLUpdatelistType ReadEntries(const std::filesystem::path& FileName, const LoadOptions& options,
                               const std::function<void(const TXMLProductType&)>& on_entry);

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_UPDATELIST_H_
