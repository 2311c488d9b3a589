/*
 * Describes how groups and portals, two variants of the stack item, are laid out in JSON. The
 * field tables decide both what a reader demands and what a writer leaves out: a default lets a
 * key be missing, and the omit rules keep unset or default values out of the output.
 */
#include "document/stack_item.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

// Both enumerations also read as their position number, from every source.
const EnumDesc& enum_desc(const GroupResolutionSource*) {
  // Since numbers are accepted too, 1 reads the same as "canvas". Reordering the texts would
  // change the meaning of documents that hold numbers, so new ones belong at the end.
  static const EnumDesc d = make_enum("GroupResolutionSource", {"auto", "canvas", "media"}, EnumDesc::Position::Always);
  return d;
}

// The number 0 stands for "input" and 1 for "output".
const EnumDesc& enum_desc(const PortalRole*) {
  static const EnumDesc d = make_enum("PortalRole", {"input", "output"}, EnumDesc::Position::Always);
  return d;
}

// Seven fields have no default, among them the children, so a group without any still needs that
// key. The collapsed and self-contained flags have a default but no omit rule, so they are written
// at any value, whereas the lock and the resolution source appear only when they differ from the
// default. "renderLocalOutput" is accepted on reading but never written, so loading and saving a
// document drops it.
const RecordDesc& record_desc(const GroupDescriptor*) {
  using G = GroupDescriptor;
  static const RecordDesc d =
      variant_record<G>("StackItem", "Group",
                        {
                            field<&G::id>("id"),
                            field<&G::name>("name"),
                            field<&G::enabled>("enabled"),
                            field<&G::order>("order"),
                            field<&G::blend_mode>("blendMode"),
                            field<&G::opacity>("opacity"),
                            field<&G::channel_opacity>("channelOpacity").defaulted().omit_if_none(),
                            field<&G::collapsed>("collapsed").defaulted(),
                            field<&G::mask>("mask").defaulted().omit_if_none(),
                            field<&G::self_contained>("selfContained").defaulted(),
                            field<&G::resolution_source>("resolutionSource").defaulted().omit_if_default(),
                            field<&G::render_local_output>("renderLocalOutput").defaulted().never_written(),
                            field<&G::locked>("locked").defaulted().omit_if_default(),
                            field<&G::macro>("macro").defaulted().omit_if_none(),
                            field<&G::children>("children"),
                        });
  return d;
}

// Only the mask and the lock may be missing; the role and the pair identifier must be present. An
// unlocked portal without a mask therefore writes nine of the eleven fields listed.
const RecordDesc& record_desc(const PortalDescriptor*) {
  using P = PortalDescriptor;
  static const RecordDesc d = variant_record<P>("StackItem", "Portal",
                                                {
                                                    field<&P::id>("id"),
                                                    field<&P::role>("role"),
                                                    field<&P::pair_id>("pairId"),
                                                    field<&P::name>("name"),
                                                    field<&P::enabled>("enabled"),
                                                    field<&P::order>("order"),
                                                    field<&P::color_id>("colorId"),
                                                    field<&P::blend_mode>("blendMode"),
                                                    field<&P::opacity>("opacity"),
                                                    field<&P::mask>("mask").defaulted().omit_if_none(),
                                                    field<&P::locked>("locked").defaulted().omit_if_default(),
                                                });
  return d;
}

}  // namespace qv::document
