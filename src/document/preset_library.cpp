/*
 * Ties the catalogue structs to their JSON form and moves presets between files, stored values and
 * text. Static descriptors, chosen by overload, hold the keys and defaults that reading and
 * writing share. A picked file passes the bounded reader, is then tried as a catalogue and after
 * that as a bare array, and a failure comes out as a plain message. Stored presets take a shorter
 * path that starts from an already parsed value.
 */
#include "document/preset_library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "json/from_value.hpp"
#include "json/record.hpp"
#include "utils/utf8.hpp"

namespace qv::document {

using namespace qv::json;

// Every field but `id`, `name` and `items` takes its default when absent, so the array form
// may end after `items`.
const RecordDesc& record_desc(const EffectPreset*) {
  using P = EffectPreset;
  // Built on the first call and shared afterwards; the unnamed pointer parameter only selects the
  // overload. `items` is the seventh field and has no default, so the array form needs at least
  // seven values, although the four fields before it have defaults.
  static const RecordDesc d =
      record<P>("EffectPreset", {
                                    field<&P::id>("id"),
                                    field<&P::name>("name"),
                                    field<&P::description>("description").defaulted(),
                                    field<&P::builtin>("builtin").defaulted(),
                                    field<&P::category>("category").defaulted(),
                                    field<&P::tags>("tags").defaulted(),
                                    field<&P::items>("items"),
                                    field<&P::animation>("animation").defaulted().omit_if_none(),
                                    field<&P::demo_image>("demoImage").defaulted().omit_if_none(),
                                    field<&P::created_at>("createdAt").defaulted(),
                                });
  return d;
}

const RecordDesc& record_desc(const BuiltinFile*) {
  // `presets` has no default on purpose of the fallback in read_preset_file: with one, an object
  // lacking the key could pass as an empty catalogue instead of failing.
  static const RecordDesc d = record<BuiltinFile>("BuiltinFile", {field<&BuiltinFile::presets>("presets")});
  return d;
}

const EnumDesc& enum_desc(const ExampleProjectKind*) {
  // The names are matched to the enumerators by position alone, so "live" at index 2 stands for
  // Live = 2. Reordering one list without the other changes what is read and written, with no
  // compile error.
  static const EnumDesc d = make_enum("ExampleProjectKind", {"still", "animation", "live"});
  return d;
}

const RecordDesc& record_desc(const ExampleProjectEntry*) {
  using E = ExampleProjectEntry;
  static const RecordDesc d = record<E>("ExampleProjectEntry", {
                                                                   field<&E::id>("id"),
                                                                   field<&E::name>("name"),
                                                                   field<&E::kind>("kind"),
                                                                   field<&E::description>("description"),
                                                                   field<&E::tags>("tags"),
                                                                   field<&E::thumbnail>("thumbnail"),
                                                               });
  return d;
}

const RecordDesc& record_desc(const DesktopVideoSource*) {
  using S = DesktopVideoSource;
  static const RecordDesc d = record<S>("DesktopVideoSource", {field<&S::id>("id"), field<&S::label>("label")});
  return d;
}

Result<std::vector<EffectPreset>, JsonError> read_effect_presets(std::string_view text) {
  return from_text<std::vector<EffectPreset>>(text);
}
Result<BuiltinFile, JsonError> parse_builtin_presets_file(std::string_view text) {
  return from_text<BuiltinFile>(text);
}

namespace {

// The whole file as text. Its size is judged before anything is read, and reading stops as
// soon as it passes the limit, so a file that grows meanwhile is refused too, never held whole.
// Opened without blocking, so a pipe put in a file's place is refused instead of waited on.
Result<std::string> read_bounded_text(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from passing to a program that another thread starts during the
  // read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err{std::string(std::strerror(errno))};
  struct stat st {};
  const std::string too_large = "the file is larger than " + std::to_string(max_preset_file_bytes >> 20) + " MiB";
  // Doubles as the state of the read: while it is empty the work goes on, and once set it skips
  // the remaining steps. Failures after the open thus all reach the single close below.
  std::string why;
  // A directory can be opened read-only too, so the type has to be checked on the open descriptor.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    why = "not a regular file";
  else if (static_cast<std::uintmax_t>(st.st_size) > max_preset_file_bytes)
    why = too_large;
  std::string text;
  // Reserving only after the checks keeps the request within the limit.
  if (why.empty()) text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[1 << 16];
  while (why.empty()) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::strerror(errno);
    if (n <= 0) break;
    // Tested before appending, so the text never exceeds the limit. Exactly 64 MiB (67108864
    // bytes) still passes; one byte more is refused.
    if (text.size() + static_cast<std::size_t>(n) > max_preset_file_bytes)
      why = too_large;
    else
      text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!why.empty()) return Err{std::move(why)};
  // Text that the conversion would alter is refused, not repaired, so no preset is loaded with
  // silently changed characters.
  if (to_valid_utf8(text) != text) return Err{std::string("stream did not contain valid UTF-8")};
  return text;
}

}  // namespace

Result<std::vector<EffectPreset>> read_preset_file(const std::string& path, const std::string& shown) {
  const std::string& named = shown.empty() ? path : shown;
  auto text = read_bounded_text(path);
  if (!text.ok()) return Err{"Failed to read " + named + ": " + text.error()};
  // The result is local to this `if`, and its member would be copied by a plain return, hence the
  // explicit move.
  if (auto catalogue = parse_builtin_presets_file(*text); catalogue.ok()) return std::move(catalogue->presets);
  auto bare = read_effect_presets(*text);
  if (!bare.ok())
    return Err{"Failed to parse " + named + R"(: not a preset array or {"presets": [...]}: )" + bare.error().display()};
  return std::move(*bare);
}

Result<std::vector<EffectPreset>> user_presets_from_value(const Value* stored) {
  // Absence is settled before the dereference and gives an empty list; a present value that cannot
  // be read gives an error, so the caller can tell the two apart.
  if (!stored) return std::vector<EffectPreset>{};
  auto presets = from_value<std::vector<EffectPreset>>(*stored);
  if (!presets.ok()) return Err{"Failed to deserialize user presets: " + presets.error().display()};
  return std::move(*presets);
}

Value user_presets_to_value(const std::vector<EffectPreset>& presets) { return to_value(presets); }

std::string serialize_effect_preset(const EffectPreset& p) { return to_compact(p); }
std::string serialize_exported_effect_preset(const EffectPreset& p) { return to_indented(p); }
std::string serialize_exported_effect_presets(const std::vector<EffectPreset>& presets) { return to_indented(presets); }
std::string serialize_example_project(const ExampleProjectEntry& e) { return to_compact(e); }
std::string serialize_desktop_video_source(const DesktopVideoSource& s) { return to_compact(s); }

}  // namespace qv::document
