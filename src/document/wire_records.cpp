/*
 * Ties small C++ records to their JSON form through descriptor tables, and offers thin functions
 * that write them as text or values and read a few back. The pointer parameter of a descriptor
 * function is unnamed and never read; its type only selects the overload, which is how the generic
 * JSON code finds the table for a record, including one nested in another. The tables are
 * function-local statics, built on the first call and shared by later ones. The key texts and
 * their order here are the output format, so a change to them changes what receivers see.
 */
#include "document/wire_records.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"
#include "utils/utf8.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const Client*) {
  // The token is an ordinary field of this table, so text made from a Client contains the secret
  // in the clear and must not end up in logs.
  static const RecordDesc d = record<Client>("Client", {
                                                           field<&Client::id>("id"),
                                                           field<&Client::name>("name"),
                                                           field<&Client::edit>("edit"),
                                                           field<&Client::read_roots>("readRoots"),
                                                           field<&Client::write_roots>("writeRoots"),
                                                           field<&Client::token>("token"),
                                                       });
  return d;
}

const RecordDesc& record_desc(const ProgressAncestor*) {
  using P = ProgressAncestor;
  static const RecordDesc d = record<P>("ProgressAncestor", {
                                                                field<&P::container_id>("containerId"),
                                                                field<&P::index_in_container>("indexInContainer"),
                                                                field<&P::total_in_container>("totalInContainer"),
                                                            });
  return d;
}

const RecordDesc& record_desc(const ControlMidiPort*) {
  static const RecordDesc d = record<ControlMidiPort>(
      "ControlMidiPort", {field<&ControlMidiPort::id>("id"), field<&ControlMidiPort::name>("name")});
  return d;
}

const RecordDesc& record_desc(const OscInputEvent*) {
  // Only the variant's own members are listed; the "kind" text that marks it as OSC comes from the
  // union table of ControlInputEvent.
  static const RecordDesc d = variant_record<OscInputEvent>(
      "ControlInputEvent", "Osc", {field<&OscInputEvent::address>("address"), field<&OscInputEvent::value>("value")});
  return d;
}

const RecordDesc& record_desc(const MidiInputEvent*) {
  using M = MidiInputEvent;
  static const RecordDesc d = variant_record<M>("ControlInputEvent", "Midi",
                                                {
                                                    field<&M::channel>("channel"),
                                                    field<&M::message>("message"),
                                                    field<&M::number>("number"),
                                                    field<&M::value>("value"),
                                                });
  return d;
}

const UnionDesc& union_desc(const ControlInputEvent*) {
  // Internal tagging puts "kind" in the same object as the variant's members, so no variant may
  // have a member keyed "kind". The labels are bound to types here, so adding an event type needs
  // an entry in this list as well as in the std::variant.
  static const UnionDesc d = union_of<ControlInputEvent>(
      "ControlInputEvent", {.tagging = Tagging::Internal, .tag = "kind"},
      {variant<ControlInputEvent, OscInputEvent>("osc"), variant<ControlInputEvent, MidiInputEvent>("midi")});
  return d;
}

const RecordDesc& record_desc(const QueuedControlInputEvent*) {
  // The event stays an object of its own under "event" and is not merged with the sequence: an OSC
  // message queued as number 7 gives sequence 7 beside an object with kind "osc", its address and
  // its value.
  static const RecordDesc d = record<QueuedControlInputEvent>(
      "QueuedControlInputEvent",
      {field<&QueuedControlInputEvent::sequence>("sequence"), field<&QueuedControlInputEvent::event>("event")});
  return d;
}

const EnumDesc& enum_desc(const RecentFileKind*) {
  // The texts are matched to the enumerators by position alone: Image is 0 and takes "image",
  // Project is 1 and takes "project". Reordering either side without the other would swap the
  // meaning of stored entries.
  static const EnumDesc d = make_enum("RecentFileKind", {"image", "project"});
  return d;
}

const RecordDesc& record_desc(const RecentFile*) {
  using R = RecentFile;
  // The key last_opened is in snake case, unlike the camel-case keys of the other tables here;
  // changing it would break the reading of lists already stored. An entry without "kind" still
  // reads, and counts as an image.
  static const RecordDesc d = record<R>("RecentFile", {
                                                          field<&R::path>("path"),
                                                          field<&R::name>("name"),
                                                          field<&R::thumbnail>("thumbnail"),
                                                          field<&R::last_opened>("last_opened"),
                                                          field<&R::width>("width"),
                                                          field<&R::height>("height"),
                                                          field<&R::kind>("kind").defaulted(),
                                                      });
  return d;
}

const RecordDesc& record_desc(const CameraStatus*) {
  using C = CameraStatus;
  // The two optional texts differ when empty: "error" is still present as a key, while
  // "setupMessage" is not, so a receiver tests the one for null and the other for presence.
  static const RecordDesc d = record<C>("CameraStatus", {
                                                            field<&C::running>("running"),
                                                            field<&C::installation>("installation"),
                                                            field<&C::bundled>("bundled"),
                                                            field<&C::error>("error"),
                                                            field<&C::setup_message>("setupMessage").omit_if_none(),
                                                        });
  return d;
}

// Fails on the first folder that is not valid UTF-8, taking the read roots before the write roots;
// empty lists pass. Only then is the whole record turned into text.
Result<std::string> serialize_mcp_client(const Client& c) {
  // Paths are raw bytes, but JSON text has to be Unicode. A repaired copy that differs from the
  // original shows that the bytes were invalid, and writing that copy would name a different
  // folder, so the call fails instead. The message quotes the repaired copy, which keeps the
  // message itself valid text.
  for (const auto* roots : {&c.read_roots, &c.write_roots})
    for (const std::string& root : *roots)
      if (to_valid_utf8(root) != root) return Err{"client folder is not valid UTF-8: " + to_valid_utf8(root)};
  return to_indented(c);
}

std::string serialize_progress_ancestor(const ProgressAncestor& a) { return to_compact(a); }
std::string serialize_midi_port(const ControlMidiPort& p) { return to_compact(p); }
std::string serialize_control_input_event(const QueuedControlInputEvent& e) { return to_compact(e); }
// Gives a value tree rather than text, in the array form that recent_file_from_value takes back.
Value recent_files_to_value(const std::vector<RecentFile>& files) { return to_value(files); }
const RecordDesc& record_desc(const PhysicalSize*) {
  static const RecordDesc d = record<PhysicalSize>(
      "PhysicalSize", {field<&PhysicalSize::width>("width"), field<&PhysicalSize::height>("height")});
  return d;
}

const RecordDesc& record_desc(const PhysicalPosition*) {
  // Signed, unlike the sizes: on a desktop with several monitors a window left of or above the
  // main one has negative coordinates, such as x = -1920.
  static const RecordDesc d = record<PhysicalPosition>(
      "PhysicalPosition", {field<&PhysicalPosition::x>("x"), field<&PhysicalPosition::y>("y")});
  return d;
}

const RecordDesc& record_desc(const WindowProbeState*) {
  using W = WindowProbeState;
  // Sizes and position are nested objects written through their own tables. They are in physical
  // pixels, so a receiver divides by scaleFactor for logical ones: a width of 2880 at a factor of
  // 2 is 1440.
  static const RecordDesc d =
      record<W>("WindowProbeState", {
                                        field<&W::mode>("mode"),
                                        field<&W::is_fullscreen>("isFullscreen"),
                                        field<&W::is_maximized>("isMaximized"),
                                        field<&W::is_focused>("isFocused"),
                                        field<&W::is_visible>("isVisible"),
                                        field<&W::is_minimized>("isMinimized"),
                                        field<&W::occlusion_visible>("occlusionVisible"),
                                        field<&W::scale_factor>("scaleFactor"),
                                        field<&W::inner_size_physical>("innerSizePhysical"),
                                        field<&W::outer_size_physical>("outerSizePhysical"),
                                        field<&W::outer_position_physical>("outerPositionPhysical"),
                                    });
  return d;
}

const RecordDesc& record_desc(const WindowProbeResult*) {
  using W = WindowProbeResult;
  // Both window states go through the WindowProbeState table, so they have the same keys and can
  // be compared member by member. "previousNative" is always an object, while "currentNative" and
  // "error" may be null.
  static const RecordDesc d =
      record<W>("WindowProbeResult", {
                                         field<&W::ok>("ok"),
                                         field<&W::requested_mode>("requestedMode"),
                                         field<&W::mode_settled>("modeSettled"),
                                         field<&W::needs_user_activation>("needsUserActivation"),
                                         field<&W::transition_attempted>("transitionAttempted"),
                                         field<&W::restored_previous_mode>("restoredPreviousMode"),
                                         field<&W::previous_native>("previousNative"),
                                         field<&W::current_native>("currentNative"),
                                         field<&W::error>("error"),
                                     });
  return d;
}

const RecordDesc& record_desc(const PuppetWarpMeshTriangle*) {
  using T = PuppetWarpMeshTriangle;
  // "rest" and "deformed" are each an array of three [x, y] pairs, for example
  // [[0,0],[10,0],[0,10]], not a flat list of six numbers.
  static const RecordDesc d =
      record<T>("PuppetWarpMeshTriangle",
                {field<&T::rest>("rest"), field<&T::deformed>("deformed"), field<&T::depth_key>("depthKey")});
  return d;
}

const RecordDesc& record_desc(const AiCreditSource*) {
  using A = AiCreditSource;
  // Serves both the reading of the backend's answer and the writing of the record, so renaming a
  // key here changes both at once. No field is marked defaulted, unlike "kind" in RecentFile.
  static const RecordDesc d = record<A>("AiCreditSource", {
                                                              field<&A::input_asset_id>("inputAssetId"),
                                                              field<&A::width>("width"),
                                                              field<&A::height>("height"),
                                                              field<&A::mime_type>("mimeType"),
                                                              field<&A::expires_at>("expiresAt"),
                                                          });
  return d;
}

// Takes the whole list, despite the singular name: the value must be an array of entries, and an
// empty array gives an empty list.
Result<std::vector<RecentFile>, JsonError> recent_file_from_value(const Value& v) {
  return from_value<std::vector<RecentFile>>(v);
}
// Reads a lone kind through the same table as the "kind" key of an entry, so both accept the same
// texts.
Result<RecentFileKind, JsonError> recent_file_kind_from_value(const Value& v) { return from_value<RecentFileKind>(v); }
std::string serialize_recent_file(const RecentFile& f) { return to_compact(f); }
std::string serialize_camera_status(const CameraStatus& s) { return to_compact(s); }
std::string serialize_window_probe_result(const WindowProbeResult& r) { return to_compact(r); }
std::string serialize_puppet_warp_mesh(const std::vector<PuppetWarpMeshTriangle>& mesh) { return to_compact(mesh); }
// Reads straight from the text, so malformed JSON and a record that does not fit come back through
// the same error type.
Result<AiCreditSource, JsonError> read_ai_credit_source(std::string_view text) {
  return from_text<AiCreditSource>(text);
}
std::string serialize_ai_credit_source(const AiCreditSource& s) { return to_compact(s); }

}  // namespace qv::document
