#include "catalogue/treefilter.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "catalogue/xmlfile.h"

namespace updatelist {

namespace {

constexpr const char* kTextNames[4] = {"region", "version", "url", "infourl"};
// libxml2's bound on one text node without XML_PARSE_HUGE.
constexpr size_t kMaxTextNode = XML_MAX_TEXT_LENGTH;

// References to entities in a raw attribute value ("&name;"; character references, "&#...;", are
// none).
size_t CountReferences(const xmlChar* value, const xmlChar* end) {
  size_t count = 0;
  for (const xmlChar* p = value; p != nullptr && p < end; ++p) {
    if (*p == '&' && (p + 1 == end || p[1] != '#')) ++count;
  }
  return count;
}

// The binding's rule for a name as the parse reports it: its local name, or for a name without a
// prefix that holds a colon all the same (":product", which libxml2 cannot split), the part after
// its first colon, as the binding reads the node's name.
bool LocalNameIs(const xmlChar* localname, const xmlChar* prefix, std::string_view want) {
  const std::string_view name = XmlView(localname);
  if (name == want) return true;
  const size_t colon = name.find(':');
  return prefix == nullptr && colon != std::string_view::npos && name.substr(colon + 1) == want;
}

bool IsBlank(const xmlChar* content) {
  for (const char c : XmlView(content)) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// Two children that are not white-space text make a text element unreadable for good: further
// content only adds nodes, and a text node never turns blank again.
bool Unreadable(const xmlNode* element) {
  int significant = 0;
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_TEXT_NODE && IsBlank(child->content)) continue;
    if (++significant >= 2) return true;
  }
  return false;
}

}  // namespace

// The SAX handlers. Events of the main parse go through the filter; those of the parses libxml2
// runs on an entity's text (a context of their own, which carries the main one's _private) go
// straight to the tree builder, as before, under the same bounds.
struct FilterHandlers {
  static CatalogueTreeFilter* Filter(void* ctx) {
    return static_cast<CatalogueTreeFilter*>(static_cast<xmlParserCtxt*>(ctx)->_private);
  }
  // The filter when `ctx` is the main parse and it goes on; null otherwise.
  static CatalogueTreeFilter* Main(void* ctx) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    CatalogueTreeFilter* filter = Filter(ctx);
    if (filter == nullptr || filter->main_ != ctxt) return nullptr;
    filter->text_run_ = 0;
    return filter;
  }

  static void StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                           int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                           const xmlChar** attributes) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    CatalogueTreeFilter* f = Main(ctx);
    // Attributes the DTD adds by default, or an entity's text, do not pass the reader's check: the first element that
    // has too many ends the parse (libxml2 has compared them pairwise once by then).
    if (CatalogueTreeFilter* any = Filter(ctx); any != nullptr && ctxt->maxatts > kMaxAttributeSlots) {
      any->Refuse(ctxt, TooManyAttributesMessage());
      return;
    }
    // The reader checks the names and the namespaces between reads, as a bound on the cost; here
    // each element is checked exactly, an entity's text included.
    if (CatalogueTreeFilter* any = Filter(ctx); any != nullptr && TooManyNames(ctxt)) {
      any->Refuse(ctxt, TooManyNamesMessage());
      return;
    }
    if (CatalogueTreeFilter* any = Filter(ctx); any != nullptr && TooManyNamespaces(ctxt)) {
      any->Refuse(ctxt, TooManyNamespacesMessage());
      return;
    }
    if (f == nullptr) {
      xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                            attributes);
      return;
    }
    const int depth = f->depth_ + 1;
    // Names match by their local name (the part after a prefix, bound or not).
    bool keep = false;
    const char* wanted = nullptr;  // the one attribute kept, the first of that name
    if (f->drop_from_ == 0 && !f->expansion_exceeded_) {
      if (depth == 1) {
        keep = true;
        wanted = "isotime";
      } else if (depth == 2 && LocalNameIs(localname, prefix, "product")) {
        if (++f->entries_ > kMaxCatalogueEntries) {
          f->Refuse(ctxt, "the catalogue has more than " + std::to_string(kMaxCatalogueEntries) + " entries");
          return;
        }
        keep = true;
        wanted = "id";
        for (bool& seen : f->seen_) seen = false;
      } else if (depth == 3) {
        for (int k = 0; k < 4; ++k) {
          if (LocalNameIs(localname, prefix, kTextNames[k]) && !f->seen_[k]) {
            f->seen_[k] = keep = true;
            f->settled_ = false;
          }
        }
      } else if (depth == 4) {
        keep = f->KeepContent(ctxt, false);  // an element in a text element: a placeholder
      }
    }
    f->depth_ = depth;  // what the element holds is at depth + 1, and never kept below a placeholder
    if (!keep) {
      if (f->drop_from_ == 0) f->drop_from_ = depth;
      f->MeasureRaw(ctxt, nb_attributes, attributes);
      return;
    }
    // Of the attributes only the one the bindings read is kept, of the namespace declarations only
    // the element's own (an attribute whose prefix is then unbound keeps its local name).
    const xmlChar* kept[5] = {};
    int kept_count = 0;
    for (int i = 0; i < nb_attributes; ++i) {
      const xmlChar** attribute = attributes + 5 * i;
      if (kept_count == 0 && wanted != nullptr && LocalNameIs(attribute[0], attribute[1], wanted) &&
          !f->meter_.Exceeds(CountReferences(attribute[3], attribute[4]))) {
        std::copy(attribute, attribute + 5, kept);
        kept_count = 1;
      } else {
        f->MeasureRaw(ctxt, 1, attribute);
      }
    }
    const xmlChar* own_namespace[2] = {};
    int own_count = 0;
    for (int i = 0; i < nb_namespaces && own_count == 0; ++i) {
      if (xmlStrEqual(namespaces[2 * i], prefix) != 0) {
        std::copy(namespaces + 2 * i, namespaces + 2 * i + 2, own_namespace);
        own_count = 1;
      }
    }
    xmlNode* parent = ctxt->node;
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, own_count, own_namespace, kept_count, 0, kept);
    if (ctxt->node != nullptr && ctxt->node != parent) f->Measure(ctxt->node->properties);
  }

  static void EndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    CatalogueTreeFilter* f = Main(ctx);
    if (f == nullptr) {
      xmlSAX2EndElementNs(ctx, localname, prefix, uri);
      return;
    }
    const int depth = f->depth_--;
    if (f->drop_from_ != 0 && depth >= f->drop_from_) {
      if (depth == f->drop_from_) f->drop_from_ = 0;
      return;
    }
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    xmlNode* element = ctxt->node;
    xmlSAX2EndElementNs(ctx, localname, prefix, uri);
    if (depth == 2 && f->on_entry_ && element != nullptr && element->type == XML_ELEMENT_NODE) f->Hand(ctxt, element);
  }

  static void Characters(void* ctx, const xmlChar* text, int length) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    CatalogueTreeFilter* f = Filter(ctx);
    if (f == nullptr || f->main_ != ctxt) {
      xmlSAX2Characters(ctx, text, length);
    } else if (f->KeepContent(ctxt, true)) {
      f->text_run_ = 0;
      xmlSAX2Characters(ctx, text, length);
    } else {
      f->DroppedText(ctxt, static_cast<size_t>(length));
    }
  }

  static void CData(void* ctx, const xmlChar* text, int length) {
    CatalogueTreeFilter* f = Main(ctx);
    if (f == nullptr || f->KeepContent(static_cast<xmlParserCtxt*>(ctx), false)) xmlSAX2CDataBlock(ctx, text, length);
  }

  static void Comment(void* ctx, const xmlChar* text) {
    CatalogueTreeFilter* f = Main(ctx);
    if (f == nullptr || f->KeepContent(static_cast<xmlParserCtxt*>(ctx), false)) xmlSAX2Comment(ctx, text);
  }

  static void Instruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    CatalogueTreeFilter* f = Main(ctx);
    if (f == nullptr || f->KeepContent(static_cast<xmlParserCtxt*>(ctx), false)) {
      xmlSAX2ProcessingInstruction(ctx, target, data);
    }
  }

  // Every reference to a parameter entity, in the internal subset or in an entity's value, is
  // looked up here before its text is parsed again.
  static xmlEntity* ParameterEntity(void* ctx, const xmlChar* name) {
    xmlEntity* entity = xmlSAX2GetParameterEntity(ctx, name);
    CatalogueTreeFilter* f = Filter(ctx);
    // libxml2 also looks an entity up once as it declares it, to keep its literal (`orig`, still
    // unset then): that is no reference.
    if (entity == nullptr || entity->orig == nullptr || f == nullptr || f->expansion_exceeded_) return entity;
    if (!f->meter_.AddParameterEntity(entity)) {
      f->expansion_exceeded_ = true;
      // libxml2 goes on through the references after an error of its own (one right after another
      // is one), so the bound is named whatever it found before.
      f->Refuse(static_cast<xmlParserCtxt*>(ctx), TooMuchExpansionReason(), true);
      return nullptr;  // not parsed again
    }
    return entity;
  }

  static void Reference(void* ctx, const xmlChar* name) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    CatalogueTreeFilter* f = Main(ctx);
    if (f == nullptr || f->KeepContent(ctxt, false)) xmlSAX2Reference(ctx, name);
  }
};

void CatalogueTreeFilter::Install(xmlParserCtxt* ctxt) {
  main_ = ctxt;
  ctxt->_private = this;
  xmlSAXHandler* sax = ctxt->sax;
  sax->startElementNs = FilterHandlers::StartElement;
  sax->endElementNs = FilterHandlers::EndElement;
  sax->characters = FilterHandlers::Characters;
  sax->cdataBlock = FilterHandlers::CData;
  sax->comment = FilterHandlers::Comment;
  sax->processingInstruction = FilterHandlers::Instruction;
  sax->reference = FilterHandlers::Reference;
  sax->getParameterEntity = FilterHandlers::ParameterEntity;
}

std::string CatalogueTreeFilter::Refusal(int* line) const {
  if (line != nullptr) *line = refusal_line_;
  return refusal_;
}

void CatalogueTreeFilter::Refuse(xmlParserCtxt* ctxt, const std::string& reason, bool over_the_parser) {
  // Once the parser has found the document malformed, what it still hands over is a consequence
  // (the rest of a comment beyond its bound arrives as text): its own error is the cause.
  if (refusal_.empty() && (main_->wellFormed != 0 || over_the_parser)) {
    refusal_ = reason;
    // The line in the document itself, also while the parser reads a parameter entity's text.
    refusal_line_ =
        main_->inputNr > 0 && main_->inputTab[0] != nullptr ? main_->inputTab[0]->line : xmlSAX2GetLineNumber(main_);
  }
  // A parse of an entity's text is stopped here; the main parse at its next read.
  xmlStopParser(ctxt);
}

bool CatalogueTreeFilter::KeepContent(xmlParserCtxt* ctxt, bool is_text) {
  // Only what a kept text element holds (its parent, ctxt->node, at depth 3) goes into the tree.
  if (drop_from_ != 0 || depth_ != 3 || settled_) return false;
  if (!is_text && Unreadable(ctxt->node)) {
    settled_ = true;  // from here on nothing more of it is kept, text included
    return false;
  }
  return true;
}

void CatalogueTreeFilter::DroppedText(xmlParserCtxt* ctxt, size_t length) {
  // Consecutive text is one node to libxml2, and one beyond its bound makes the document malformed
  // wherever it stands.
  text_run_ += length;
  if (text_run_ > kMaxTextNode) Refuse(ctxt, "a text node is larger than " + std::to_string(kMaxTextNode) + " bytes");
}

void CatalogueTreeFilter::Hand(xmlParserCtxt* ctxt, xmlNode* entry) {
  try {
    on_entry_(entry);
  } catch (...) {
    error_ = std::current_exception();
    Refuse(ctxt, "the entry could not be read");
  }
  xmlUnlinkNode(entry);
  xmlFreeNode(entry);
}

void CatalogueTreeFilter::Measure(const xmlAttr* properties) {
  for (const xmlAttr* attr = properties; attr != nullptr && !expansion_exceeded_; attr = attr->next) {
    try {
      if (!meter_.AddValue(attr->children)) expansion_exceeded_ = true;
    } catch (...) {
      expansion_exceeded_ = true;  // out of memory while measuring: no catalogue is worth that
    }
  }
}

void CatalogueTreeFilter::MeasureRaw(xmlParserCtxt* ctxt, int count, const xmlChar** attributes) {
  // A value holds references only where it holds '&'; the rest cost nothing to measure.
  for (int i = 0; i < count && !expansion_exceeded_; ++i) {
    const xmlChar* value = attributes[i * 5 + 3];
    const xmlChar* end = attributes[i * 5 + 4];
    if (value == nullptr || end <= value || std::memchr(value, '&', static_cast<size_t>(end - value)) == nullptr) {
      continue;
    }
    if (meter_.Exceeds(CountReferences(value, end))) {
      expansion_exceeded_ = true;  // refused without building a node per reference
      return;
    }
    xmlNode* list = xmlStringLenGetNodeList(ctxt->myDoc, value, static_cast<int>(end - value));
    try {
      if (!meter_.AddValue(list)) expansion_exceeded_ = true;
    } catch (...) {
      expansion_exceeded_ = true;
    }
    xmlFreeNodeList(list);
  }
}

}  // namespace updatelist
