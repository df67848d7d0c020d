/*
 * Meters how far entity references in attribute values and the document type declaration expand,
 * against caps on bytes, reference count and nesting depth. AddParameterEntity and AddValue add to
 * running totals kept on the meter. EntityCost walks an entity's children through Cost, remembers
 * each finished entity's cost in cost_, and tracks entities still being walked in open_ so that
 * loops are refused. Every sum saturates one past its cap, so it cannot wrap and still reads as
 * over.
 */
#include "catalogue/expansion.h"

#include <libxml/entities.h>

#include <algorithm>

namespace updatelist {

namespace {

// Clamping to one past the cap keeps later additions from wrapping while any sum over the cap
// stays detectable, e.g. cap+5 becomes cap+1.
size_t Saturated(size_t n) { return std::min(n, kMaxEntityExpansion + 1); }

}  // namespace

std::string TooMuchExpansionReason() {
  return "entity references in attribute values and the document type declaration expand beyond " +
         std::to_string(kMaxEntityExpansion) + " bytes, number more than " + std::to_string(kMaxAttributeReferences) +
         ", nest deeper than " + std::to_string(kMaxEntityDepth) + " levels or refer to themselves";
}

std::string TooMuchExpansionMessage(const std::string& file) {
  return "Malformed catalogue \"" + file + "\": " + TooMuchExpansionReason() + ".";
}

bool ExpansionMeter::AddParameterEntity(const xmlEntity* entity) {
  // A negative entity length counts as zero bytes.
  total_ = Saturated(total_ + static_cast<size_t>(std::max(entity->length, 0)));
  references_ = std::min(references_ + 1, kMaxAttributeReferences + 1);
  return total_ <= kMaxEntityExpansion && references_ <= kMaxAttributeReferences;
}

bool ExpansionMeter::AddValue(const xmlNode* list) {
  for (const xmlNode* node = list; node != nullptr; node = node->next) {
    if (node->type != XML_ENTITY_REF_NODE) continue;
    Expansion cost;
    if (!EntityCost(node, 1, &cost)) return false;
    total_ = Saturated(total_ + cost.bytes);
    references_ = std::min(references_ + 1 + cost.references, kMaxAttributeReferences + 1);
    if (total_ > kMaxEntityExpansion || references_ > kMaxAttributeReferences) return false;
  }
  return true;
}

bool ExpansionMeter::Cost(const xmlNode* list, int depth, Expansion* cost) {
  *cost = {};
  // The walk stops once either tally passes its cap; it still returns true, and the caller's own
  // check then refuses the over-cap total.
  for (const xmlNode* node = list;
       node != nullptr && cost->bytes <= kMaxEntityExpansion && cost->references <= kMaxAttributeReferences;
       node = node->next) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      cost->bytes = Saturated(cost->bytes + XmlView(node->content).size());
    } else if (node->type == XML_ENTITY_REF_NODE) {
      Expansion inner;
      if (!EntityCost(node, depth + 1, &inner)) return false;
      cost->bytes = Saturated(cost->bytes + inner.bytes);
      cost->references = std::min(cost->references + 1 + inner.references, kMaxAttributeReferences + 1);
    }
  }
  return true;
}

bool ExpansionMeter::EntityCost(const xmlNode* ref, int depth, Expansion* cost) {
  const xmlEntity* entity = Referenced(ref);
  // A reference with no resolvable entity costs the bytes of its own content and adds no nested
  // references.
  if (entity == nullptr) {
    *cost = {XmlView(ref->content).size(), 0};
    return true;
  }
  if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
    *cost = {XmlView(entity->content).size(), 0};
    return true;
  }
  // Because costs are remembered, an entity referenced many times is walked only once.
  if (const auto known = cost_.find(entity); known != cost_.end()) {
    *cost = known->second;
    return true;
  }
  // An entity met again on its own way down is a loop; it and too deep a chain are refused.
  if (depth > kMaxEntityDepth || !open_.insert(entity).second) return false;
  const bool ok = Cost(entity->children, depth, cost);
  // Removed after its walk, so a later sibling reference to the same entity is not taken for a
  // loop.
  open_.erase(entity);
  if (ok) cost_.emplace(entity, *cost);
  return ok;
}

}  // namespace updatelist
