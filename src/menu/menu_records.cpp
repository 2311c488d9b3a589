/*
 * Maps the three menu records to their JSON fields. Each descriptor is built on the first call and
 * shared afterwards; the pointer parameter is unnamed and serves only to pick the overload for a
 * type.
 */
#include "menu/menu_records.hpp"

#include "json/record.hpp"

namespace qv {

// The array forms: [id, label, children?, accelerator?], [title, items], [id, enabled].
const json::RecordDesc& record_desc(const EffectsMenuNode*) {
  using R = EffectsMenuNode;
  // Children and accelerator may be left out, so a plain command needs just an id and a label.
  static const json::RecordDesc d =
      json::record<R>("EffectsMenuNode", {json::field<&R::id>("id"), json::field<&R::label>("label"),
                                          json::field<&R::children>("children").defaulted(),
                                          json::field<&R::accelerator>("accelerator").defaulted().omit_if_none()});
  return d;
}

const json::RecordDesc& record_desc(const EditorMenuSpec*) {
  using R = EditorMenuSpec;
  static const json::RecordDesc d =
      json::record<R>("EditorMenuSpec", {json::field<&R::title>("title"), json::field<&R::items>("items")});
  return d;
}

const json::RecordDesc& record_desc(const MenuCommandAvailability*) {
  using R = MenuCommandAvailability;
  static const json::RecordDesc d =
      json::record<R>("MenuCommandAvailability", {json::field<&R::id>("id"), json::field<&R::enabled>("enabled")});
  return d;
}

}  // namespace qv
