/*
 * Binds a parsed libxml2 catalogue to typed reads and writes of its root and its `product`
 * entries. ParseCatalogue reads the file through ReadXmlFile with a CatalogueTreeFilter installed,
 * checks the root name and the filter's expansion count, then strips whitespace-only text.
 * Loadupdatelist then lists the root's `product` children in CatalogueDocument::products, and
 * Count, Product, Add and Insert keep that list in step with the tree. Every binding shares one
 * CatalogueDocument, which frees the xmlDoc when the last binding goes. ReadEntries instead hands
 * each entry to a callback through a binding that holds no document, for reads only.
 */
#include "catalogue/updatelist.h"

#include <libxml/entities.h>

#include <charconv>
#include <string_view>
#include <vector>

#include "catalogue/expansion.h"
#include "catalogue/treefilter.h"
#include "catalogue/xmlfile.h"
#include "common/error.h"
#include "platform/text/codeset.h"

namespace updatelist {

// Owns the xmlDoc: the destructor frees it and copies are deleted, so it is freed once. `root` is
// set by ParseCatalogue; `products` is filled only by Loadupdatelist, so a document from
// ReadEntries keeps it empty.
struct CatalogueDocument {
  explicit CatalogueDocument(xmlDoc* d) : doc(d) {}
  ~CatalogueDocument() { xmlFreeDoc(doc); }
  CatalogueDocument(const CatalogueDocument&) = delete;
  CatalogueDocument& operator=(const CatalogueDocument&) = delete;

  xmlDoc* doc;
  xmlNode* root = nullptr;
  std::vector<xmlNode*> products;  // the root's `product` children, in document order
};

namespace {

std::string_view View(const xmlChar* s) { return XmlView(s); }
const xmlChar* Xml(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// A node's name matches when its full name or its local name (after a namespace prefix) equals
// `want`. libxml2 keeps the local name in `name` for a bound prefix, and the whole "prefix:local"
// when the prefix was never declared.
bool NameMatches(const xmlChar* raw, const xmlNs* ns, std::string_view want) {
  const std::string_view name = View(raw);
  if (ns != nullptr && ns->prefix != nullptr) {
    const std::string_view prefix = View(ns->prefix);
    // With prefix "p" and local name "id", want "p:id" has size 1 + 1 + 2 = 4, starts with "p",
    // has ':' at 1 and ends with "id", so it matches; plain "id" matches through name == want.
    const bool full = want.size() == prefix.size() + 1 + name.size() && want.starts_with(prefix) &&
                      want[prefix.size()] == ':' && want.ends_with(name);
    return name == want || full;
  }
  if (name == want) return true;
  // Undeclared prefix: name "p:id" matches want "id" through the part after the first colon.
  const size_t colon = name.find(':');
  return colon != std::string_view::npos && name.substr(colon + 1) == want;
}

bool IsElement(const xmlNode* node, std::string_view want) {
  return node->type == XML_ELEMENT_NODE && NameMatches(node->name, node->ns, want);
}

xmlAttr* FindAttribute(xmlNode* node, std::string_view want) {
  for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
    if (NameMatches(attr->name, attr->ns, want)) return attr;
  }
  return nullptr;
}

xmlNode* FindChild(xmlNode* node, std::string_view want) {
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (IsElement(child, want)) return child;
  }
  return nullptr;
}

// Appends the text of a value's nodes, references expanded, in one linear pass (libxml2's own
// xmlNodeListGetString concatenates in time that grows with the square of the parts).
void AppendValue(const xmlNode* list, int depth, std::string& out) {
  for (const xmlNode* node = list; node != nullptr; node = node->next) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      out += View(node->content);
    } else if (node->type == XML_ENTITY_REF_NODE) {
      const xmlEntity* entity = Referenced(node);
      // With no entity found, the node's own content is kept; a predefined entity (such as &amp;)
      // gives its content directly; other entities are walked recursively, and their text is left
      // out beyond kMaxEntityDepth levels.
      if (entity == nullptr) {
        out += View(node->content);
      } else if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
        out += View(entity->content);
      } else if (depth < kMaxEntityDepth) {  // measured at load; the bound keeps this safe anyway
        AppendValue(entity->children, depth + 1, out);
      }
    }
  }
}

// Attribute text with character and entity references decoded; empty when absent.
std::string AttributeText(xmlNode* node, std::string_view want, bool* present = nullptr) {
  xmlAttr* attr = FindAttribute(node, want);
  // `present` tells an absent attribute apart from one whose value is empty, since both return "".
  if (present != nullptr) *present = attr != nullptr;
  if (attr == nullptr) return {};
  std::string text;
  AppendValue(attr->children, 0, text);
  return text;
}

void SetAttribute(xmlNode* node, const char* name, const std::string& value) {
  // xmlSetNsProp stores the value as plain text (no entity parsing), replacing the old children.
  if (xmlAttr* attr = FindAttribute(node, name)) {
    // An existing attribute keeps its namespace and stored name, so a prefixed `id` is overwritten
    // in place rather than gaining an unprefixed twin.
    xmlSetNsProp(node, attr->ns, attr->name, Xml(value.c_str()));
  } else {
    xmlSetNsProp(node, nullptr, Xml(name), Xml(value.c_str()));
  }
}

bool IsBlank(const xmlChar* content) {
  for (const char c : View(content)) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// Text nodes that hold only white space are not part of the catalogue's content.
void DropBlankText(xmlNode* root) {
  // An explicit stack rather than recursion, so the depth of nesting costs heap memory, not call
  // stack.
  std::vector<xmlNode*> pending{root};
  while (!pending.empty()) {
    xmlNode* element = pending.back();
    pending.pop_back();
    for (xmlNode* child = element->children; child != nullptr;) {
      // `next` is taken before the node is unlinked and freed, because `child->next` cannot be
      // read after the free.
      xmlNode* next = child->next;
      if (child->type == XML_TEXT_NODE && IsBlank(child->content)) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
      } else if (child->type == XML_ELEMENT_NODE) {
        pending.push_back(child);
      }
      child = next;
    }
  }
}

// Decimal digits with an optional '-', covering the whole text: " 12", "12a" and "+5" fail, "-5"
// passes, and "2147483648" fails as out of range for int32_t.
bool ParseId(std::string_view text, int32_t* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value, 10);
  return ec == std::errc() && ptr == end;
}

xmlNode* NewProduct(CatalogueDocument& d) {
  xmlNode* node = xmlNewDocNode(d.doc, nullptr, Xml("product"), nullptr);
  if (node == nullptr) throw std::bad_alloc();
  return node;
}

}  // namespace

// ---- TXMLProductType ---------------------------------------------------------------------------

int32_t TXMLProductType::Id() const {
  bool present = false;
  // `present` separates the two errors: no attribute at all, or text that does not parse.
  const std::string text = AttributeText(node_, "id", &present);
  if (!present) throw ulvenor::Error("The product has no \"id\" attribute.");
  int32_t value = 0;
  if (!ParseId(text, &value)) throw ulvenor::Error("\"" + text + "\" is not a valid product id.");
  return value;
}

bool TXMLProductType::TryId(int32_t* value) const {
  bool present = false;
  const std::string text = AttributeText(node_, "id", &present);
  return present && ParseId(text, value);
}

bool TXMLProductType::TryText(const char* name, std::string* value) const {
  xmlNode* element = FindChild(node_, name);
  // A missing element and an empty one both read as "" and succeed, so absent optional fields are
  // not errors.
  if (element == nullptr || element->children == nullptr) {
    value->clear();
    return true;
  }
  xmlNode* only = element->children;
  // Two children (for example text then a comment), an element child or an entity reference all
  // fail rather than being joined.
  if (only->next != nullptr || (only->type != XML_TEXT_NODE && only->type != XML_CDATA_SECTION_NODE)) return false;
  value->assign(View(only->content));
  return true;
}

std::string TXMLProductType::Text(const char* name) const {
  std::string text;
  if (!TryText(name, &text)) {
    throw ulvenor::Error("The element \"" + std::string(name) + "\" does not hold a single text node.");
  }
  return text;
}

void TXMLProductType::SetText(const char* name, const std::string& value) {
  xmlNode* element = FindChild(node_, name);
  if (element == nullptr) {
    element = xmlNewDocNode(doc_->doc, nullptr, Xml(name), nullptr);
    if (element == nullptr) throw std::bad_alloc();
    xmlAddChild(node_, element);
  }
  // Every child is removed, elements included, so the element afterwards holds at most the one
  // text node that TryText accepts.
  for (xmlNode* child = element->children; child != nullptr;) {
    xmlNode* next = child->next;
    xmlUnlinkNode(child);
    xmlFreeNode(child);
    child = next;
  }
  // An empty value leaves the element empty, which TryText reads back as "".
  if (!value.empty()) {
    xmlNode* text = xmlNewDocTextLen(doc_->doc, Xml(value.c_str()), static_cast<int>(value.size()));
    if (text == nullptr) throw std::bad_alloc();
    xmlAddChild(element, text);
  }
}

std::string TXMLProductType::Region() const { return Text("region"); }
std::string TXMLProductType::Version() const { return Text("version"); }
std::string TXMLProductType::Url() const { return Text("url"); }
std::string TXMLProductType::InfoUrl() const { return Text("infourl"); }

// std::to_string writes plain decimal with '-' only, which ParseId reads back unchanged.
void TXMLProductType::SetId(int32_t value) { SetAttribute(node_, "id", std::to_string(value)); }
void TXMLProductType::SetRegion(const std::string& value) { SetText("region", value); }
void TXMLProductType::SetVersion(const std::string& value) { SetText("version", value); }
void TXMLProductType::SetUrl(const std::string& value) { SetText("url", value); }
void TXMLProductType::SetInfoUrl(const std::string& value) { SetText("infourl", value); }

// ---- TXMLUpdatelistType ------------------------------------------------------------------------

int TXMLUpdatelistType::Count() const { return static_cast<int>(doc_->products.size()); }

TXMLProductType TXMLUpdatelistType::Product(int Index) const {
  if (Index < 0 || Index >= Count()) {
    throw ulvenor::Error("Product index " + std::to_string(Index) + " is out of range.");
  }
  // The binding shares `doc_`, so it stays usable after this list binding is gone.
  return TXMLProductType(doc_, doc_->products[Index]);
}

std::string TXMLUpdatelistType::IsoTime() const { return AttributeText(doc_->root, "isotime"); }

void TXMLUpdatelistType::SetIsoTime(const std::string& value) { SetAttribute(doc_->root, "isotime", value); }

TXMLProductType TXMLUpdatelistType::Add() {
  xmlNode* node = NewProduct(*doc_);
  // Space is reserved before the node is linked, so the push_back after it cannot throw and leave
  // the tree and the list out of step.
  doc_->products.reserve(doc_->products.size() + 1);
  xmlAddChild(doc_->root, node);
  doc_->products.push_back(node);
  return TXMLProductType(doc_, node);
}

TXMLProductType TXMLUpdatelistType::Insert(int Index) {
  if (Index < 0 || Index > Count()) {
    throw ulvenor::Error("Product index " + std::to_string(Index) + " is out of range.");
  }
  // Index == Count has no entry to go before; with 3 entries, Insert(3) is Add().
  if (Index == Count()) return Add();
  xmlNode* node = NewProduct(*doc_);
  doc_->products.reserve(doc_->products.size() + 1);
  // The node goes right before the current entry Index in the tree and at Index in the list, so
  // both keep document order; Insert(0) lands before the first `product`, after any other children
  // ahead of it.
  xmlAddPrevSibling(doc_->products[Index], node);
  doc_->products.insert(doc_->products.begin() + Index, node);
  return TXMLProductType(doc_, node);
}

// ---- Loadupdatelist ----------------------------------------------------------------------------

namespace {

// Parses the file through `filter`, and checks the root and the expansion of the attribute values.
std::shared_ptr<CatalogueDocument> ParseCatalogue(const std::filesystem::path& FileName, const LoadOptions& options,
                                                  CatalogueTreeFilter& filter) {
  XmlReadOptions read;
  read.stopped = options.stopped;
  read.files = options.files;
  read.max_bytes = options.max_bytes;
  read.absent = options.absent;
  read.sized = options.sized;
  // The filter is installed on the parser context before parsing, and its refusal is asked between
  // file reads and after the parse.
  read.prepare = [&filter](xmlParserCtxt* ctxt) { filter.Install(ctxt); };
  read.refusal = [&filter](int* line) { return filter.Refusal(line); };
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> parsed(nullptr, xmlFreeDoc);
  try {
    parsed.reset(ReadXmlFile(FileName, read, options.cannot_read));
  } catch (...) {
    // An exception the filter captured (such as one thrown by `on_entry`) is the cause, so it is
    // thrown instead of the parse error it triggered.
    if (filter.error()) std::rethrow_exception(filter.error());
    throw;
  }
  auto d = std::make_shared<CatalogueDocument>(parsed.get());
  // Until here `parsed` still owns the document, so if make_shared throws, the document is freed
  // exactly once.
  parsed.release();  // owned by `d` from here on
  d->root = xmlDocGetRootElement(d->doc);
  if (d->root == nullptr || !IsElement(d->root, "updatelist")) {
    // A missing root is reported as "<>".
    const std::string root = d->root != nullptr ? std::string(View(d->root->name)) : "";
    throw ulvenor::Error("Malformed catalogue \"" + platform::PathText(FileName) + "\": the root element is <" + root +
                         ">, not <updatelist>.");
  }
  // Checked after the root, so a file with the wrong root is reported as such first.
  if (filter.ExpansionExceeded()) throw ulvenor::Error(TooMuchExpansionMessage(platform::PathText(FileName)));
  DropBlankText(d->root);
  return d;
}

}  // namespace

TXMLUpdatelistType Loadupdatelist(const std::filesystem::path& FileName, const LoadOptions& options) {
  CatalogueTreeFilter filter;
  std::shared_ptr<CatalogueDocument> d = ParseCatalogue(FileName, options, filter);
  // Only direct children count; a `product` nested deeper is not an entry.
  for (xmlNode* child = d->root->children; child != nullptr; child = child->next) {
    if (IsElement(child, "product")) d->products.push_back(child);
  }
  return TXMLUpdatelistType(std::move(d));
}

TXMLUpdatelistType ReadEntries(const std::filesystem::path& FileName, const LoadOptions& options,
                               const std::function<void(const TXMLProductType&)>& on_entry) {
  CatalogueTreeFilter filter;
  filter.OnEntry([&on_entry](xmlNode* product) {
    // Each entry is stripped of blank text first, so TryText sees its single text node; the
    // binding has no document, hence reads only.
    DropBlankText(product);
    on_entry(TXMLProductType(nullptr, product));
  });
  // The returned binding's `products` stays empty, so its Count() is 0 and only IsoTime is of use.
  return TXMLUpdatelistType(ParseCatalogue(FileName, options, filter));
}

}  // namespace updatelist
