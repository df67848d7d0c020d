// The bound on what entity references in attribute values expand to. The parse keeps them as
// reference nodes (entities are not substituted), so libxml2's own limits on entity expansion never
// see them: a value of a few thousand references would read as hundreds of megabytes. Every value of
// the document is measured as it is parsed, and a catalogue whose references expand beyond the
// bound, all values and the parameter entities of the document type declaration together, is
// malformed. A real catalogue has none at all (character references
// and &amp; are decoded by the parse itself).
#ifndef ULVENOR_CATALOGUE_EXPANSION_H_
#define ULVENOR_CATALOGUE_EXPANSION_H_

#include <libxml/tree.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace updatelist {

inline constexpr size_t kMaxEntityExpansion = 64 * 1024;
// References in attribute values as their expansion meets them (those inside the entities they
// name included), all values together: each is a node, or a step of reading a value, also when it
// stands for an empty entity.
inline constexpr size_t kMaxAttributeReferences = 64 * 1024;
// Entities that refer to entities, this deep at most; libxml2 stops at 40 levels too.
inline constexpr int kMaxEntityDepth = 40;

inline std::string_view XmlView(const xmlChar* s) { return s != nullptr ? reinterpret_cast<const char*>(s) : ""; }

// The entity a reference node stands for: its content nodes, or for a predefined entity its text.
inline const xmlEntity* Referenced(const xmlNode* ref) { return xmlGetDocEntity(ref->doc, ref->name); }

// "entity references in attribute values and the document type declaration expand beyond ...".
std::string TooMuchExpansionReason();
// "Malformed catalogue "<file>": " and the reason.
std::string TooMuchExpansionMessage(const std::string& file);

// Measures the expansion of attribute values, each entity once.
class ExpansionMeter {
 public:
  // Adds what the references of one value (a list of text and reference nodes) expand to, and
  // their number; its literal text is the document's own and does not count. Answers false once
  // beyond a bound.
  bool AddValue(const xmlNode* list);
  // Adds a reference to a parameter entity in the document type declaration: its text is parsed
  // again at each one (libxml2 leaves those to no bound of its own before it has parsed hundreds of
  // megabytes). Answers false once beyond a bound.
  bool AddParameterEntity(const xmlEntity* entity);
  // Whether `references` more references would go beyond their bound: a value is refused on that
  // before its nodes are built.
  bool Exceeds(size_t references) const { return references_ + references > kMaxAttributeReferences; }

 private:
  // What a list or a reference expands to: bytes, and references met on the way (its own included).
  struct Expansion {
    size_t bytes = 0;
    size_t references = 0;
  };
  bool Cost(const xmlNode* list, int depth, Expansion* cost);
  bool EntityCost(const xmlNode* ref, int depth, Expansion* cost);

  size_t total_ = 0;
  size_t references_ = 0;
  std::unordered_map<const xmlEntity*, Expansion> cost_;
  std::unordered_set<const xmlEntity*> open_;
};

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_EXPANSION_H_
