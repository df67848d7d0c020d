// Builds only the part of the catalogue's document tree that the catalogue's rules can read, so
// that the memory of a parse follows the catalogue's entries, not what else the file holds: the
// root with its attributes; its `product` children with theirs; of each product the first
// `region`, `version`, `url` and `infourl`; and what those hold, until they are sure to be
// unreadable (two nodes that are not white space), an element in them kept as an empty
// placeholder. Everything else (other elements and their subtrees, text, comments and processing
// instructions between entries, the DTD's comments) is dropped as it is parsed. The rules that
// looked at the dropped parts still see them: every attribute value's entity references are
// measured (ExpansionMeter), and a text run beyond libxml2's text limit is refused as libxml2
// refuses it in a kept element.
#ifndef ULVENOR_CATALOGUE_TREEFILTER_H_
#define ULVENOR_CATALOGUE_TREEFILTER_H_

#include <libxml/parser.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "catalogue/expansion.h"

namespace updatelist {

// More entries than this are refused: the table of a catalogue of a million minimal entries alone
// would take over a hundred megabytes. A real catalogue within the size cap has about 220,000.
inline constexpr int kMaxCatalogueEntries = 500000;

class CatalogueTreeFilter {
 public:
  CatalogueTreeFilter() = default;
  CatalogueTreeFilter(const CatalogueTreeFilter&) = delete;
  CatalogueTreeFilter& operator=(const CatalogueTreeFilter&) = delete;

  // Puts the filter's SAX handlers into `ctxt`, whose parse it then follows. The filter must
  // outlive the parse.
  void Install(xmlParserCtxt* ctxt);

  // Hands each entry, once it is complete, to `on_entry` and then frees its nodes, so that memory
  // holds one entry at a time. An exception that `on_entry` throws stops the parse (error()).
  void OnEntry(std::function<void(xmlNode*)> on_entry) { on_entry_ = std::move(on_entry); }
  std::exception_ptr error() const { return error_; }

  // Why the filter stopped the parse, and the line; empty when it did not. The main parse, when the
  // filter stopped the parse of an entity's text, ends at its next read of the file.
  std::string Refusal(int* line) const;
  // Whether the entity references of the attribute values went beyond the bound.
  bool ExpansionExceeded() const { return expansion_exceeded_; }

 private:
  friend struct FilterHandlers;

  // `over_the_parser`: the reason wins over an error the parser found before (a bound on what the
  // parse costs, which its going on after that error would reach).
  void Refuse(xmlParserCtxt* ctxt, const std::string& reason, bool over_the_parser = false);
  void Hand(xmlParserCtxt* ctxt, xmlNode* entry);
  void Measure(const xmlAttr* properties);
  void MeasureRaw(xmlParserCtxt* ctxt, int count, const xmlChar** attributes);
  // Whether an event of the content now being parsed goes into the tree.
  bool KeepContent(xmlParserCtxt* ctxt, bool is_text);
  void DroppedText(xmlParserCtxt* ctxt, size_t length);

  xmlParserCtxt* main_ = nullptr;
  int depth_ = 0;         // elements open, dropped ones included; the root is at depth 1
  int drop_from_ = 0;     // the depth of the dropped element whose subtree is being parsed, or 0
  bool seen_[4] = {};     // of the product being parsed: which text elements it has had
  bool settled_ = false;  // the text element being parsed is unreadable whatever follows
  int entries_ = 0;
  size_t text_run_ = 0;  // bytes of the dropped text node being parsed
  ExpansionMeter meter_;
  bool expansion_exceeded_ = false;
  std::string refusal_;
  int refusal_line_ = 0;
  std::function<void(xmlNode*)> on_entry_;
  std::exception_ptr error_;
};

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_TREEFILTER_H_
