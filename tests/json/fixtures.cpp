/*
 * Describes the test types to the JSON code: each function returns the table by which one record,
 * enum or union is read and written. The pointer parameter has no name and its value is not used;
 * its type alone picks the overload. Each table is a local static, built on the first call and
 * shared by reference from then on, so it does not depend on initialisation order between source
 * files. The order of the fields matters, since it sets the array form, the output and the wording
 * of errors that the tests compare literally.
 */
#include "fixtures.hpp"

#include "json/record.hpp"

namespace qv::json::testing {

// Neither field is marked as defaulted, which is what makes an array give both bounds; an object
// may still omit them and gets null. `deny_unknown` turns a misspelt key into an error.
const RecordDesc& record_desc(const ParamRange*) {
  static const RecordDesc d = record<ParamRange>(
      "ParamRange", {field<&ParamRange::min>("min"), field<&ParamRange::max>("max")}, {.deny_unknown = true});
  return d;
}

// With a default on each field both `{}` and `[]` are complete. The order is that of the array
// form: `[1,2,3.5,4,5]` puts 3.5 into `gain` and 5 into `offset`.
const RecordDesc& record_desc(const Numbers*) {
  static const RecordDesc d = record<Numbers>("Numbers", {
                                                             field<&Numbers::small>("small").defaulted(),
                                                             field<&Numbers::count>("count").defaulted(),
                                                             field<&Numbers::gain>("gain").defaulted(),
                                                             field<&Numbers::precise>("precise").defaulted(),
                                                             field<&Numbers::offset>("offset").defaulted(),
                                                         });
  return d;
}

// `lenient` in place of `field` makes a number round and clamp instead of being refused: 300 for
// `level` becomes 255. The key `maybeBig` is spelt differently from its member, and the documents
// follow the key.
const RecordDesc& record_desc(const Lenients*) {
  static const RecordDesc d = record<Lenients>("Lenients", {
                                                               lenient<&Lenients::level>("level").defaulted(),
                                                               lenient<&Lenients::count>("count").defaulted(),
                                                               lenient<&Lenients::big>("big").defaulted(),
                                                               lenient<&Lenients::maybe>("maybe").defaulted(),
                                                               lenient<&Lenients::maybe_big>("maybeBig").defaulted(),
                                                           });
  return d;
}

// `needed` has no default and stands last on purpose of the array rows: its index, 3, is the
// length their errors report. Moving it or giving it a default would change those messages.
const RecordDesc& record_desc(const Layered*) {
  static const RecordDesc d = record<Layered>("Layered", {
                                                             field<&Layered::a>("a").defaulted(),
                                                             field<&Layered::b>("b").defaulted(),
                                                             field<&Layered::c>("c").defaulted(),
                                                             field<&Layered::needed>("needed"),
                                                         });
  return d;
}

// The names are matched by case and are listed in errors in this order.
const EnumDesc& enum_desc(const Source*) {
  static const EnumDesc d = make_enum("Source", {"image", "video", "live"});
  return d;
}

const EnumDesc& enum_desc(const MotionShape*) {
  static const EnumDesc d = make_enum("MotionShape", {"ramp"});
  return d;
}

// A default here covers a missing key only. A `color` that is present must still have four
// elements, and each item of `points` must be complete.
const RecordDesc& record_desc(const Media*) {
  static const RecordDesc d = record<Media>("Media", {
                                                         field<&Media::source>("source").defaulted(),
                                                         field<&Media::fallback>("fallback").defaulted(),
                                                         field<&Media::color>("color").defaulted(),
                                                         field<&Media::name>("name").defaulted(),
                                                         field<&Media::flag>("flag").defaulted(),
                                                         field<&Media::points>("points").defaulted(),
                                                     });
  return d;
}

// The two names form the `LinkedProgram::Drift` seen in array-form errors. They are not matched
// against input; the tag's spelling, `drift`, is set in the union's table.
const RecordDesc& record_desc(const Drift*) {
  static const RecordDesc d = variant_record<Drift>(
      "LinkedProgram", "Drift", {field<&Drift::rate>("rate"), field<&Drift::depth>("depth")}, {.deny_unknown = true});
  return d;
}

// `phase` may be left out, so `["cycle",1]` is complete with one value after the tag.
const RecordDesc& record_desc(const Cycle*) {
  static const RecordDesc d = variant_record<Cycle>(
      "LinkedProgram", "Cycle", {field<&Cycle::period>("period"), field<&Cycle::phase>("phase").defaulted()},
      {.deny_unknown = true});
  return d;
}

// No defaults: a curve must give its points, speed and loop.
const RecordDesc& record_desc(const Curve*) {
  static const RecordDesc d = variant_record<Curve>(
      "LinkedProgram", "Curve",
      {field<&Curve::points>("points"), field<&Curve::speed>("speed"), field<&Curve::loop>("loop")},
      {.deny_unknown = true});
  return d;
}

// The strings are the tag values. The variants' tables are closed and do not list `kind`, so the
// tag has to be taken out before a variant's record is read, or it would be refused as unknown.
const UnionDesc& union_desc(const LinkedProgram*) {
  static const UnionDesc d = union_of<LinkedProgram>("LinkedProgram", {.tagging = Tagging::Internal, .tag = "kind"},
                                                     {
                                                         variant<LinkedProgram, Drift>("drift"),
                                                         variant<LinkedProgram, Cycle>("cycle"),
                                                         variant<LinkedProgram, Curve>("curve"),
                                                     });
  return d;
}

// One table serves both event unions. It is not closed, so denying unknown keys in StrictEvent
// applies to the keys beside the tag and not to those inside `properties`.
const RecordDesc& record_desc(const ExportDone*) {
  static const RecordDesc d = variant_record<ExportDone>(
      "ProductEvent", "ExportDone",
      {field<&ExportDone::format>("format"), field<&ExportDone::frames>("frames").defaulted()});
  return d;
}

// Keys other than the tag and the content are ignored in this union, since `deny_unknown` is not
// set.
const UnionDesc& union_desc(const ProductEvent*) {
  static const UnionDesc d = union_of<ProductEvent>(
      "ProductEvent", {.tagging = Tagging::Adjacent, .tag = "event_type", .content = "properties"},
      {variant<ProductEvent, AppOpened>("app_opened"), variant<ProductEvent, ExportDone>("export_done")});
  return d;
}

// Differs from ProductEvent only in its name and in refusing further keys.
const UnionDesc& union_desc(const StrictEvent*) {
  static const UnionDesc d = union_of<StrictEvent>(
      "StrictEvent", {.tagging = Tagging::Adjacent, .tag = "event_type", .content = "properties", .deny_unknown = true},
      {variant<StrictEvent, AppOpened>("app_opened"), variant<StrictEvent, ExportDone>("export_done")});
  return d;
}

// The variant names do not occur in the data, because an untagged value carries none. The three
// shapes do not overlap: no number reads as a string, and neither reads as a point.
const UnionDesc& union_desc(const Amount*) {
  static const UnionDesc d = union_of<Amount>(
      "Amount", {.tagging = Tagging::Untagged},
      {variant<Amount, float>("Number"), variant<Amount, std::string>("Text"), variant<Amount, Vec2>("Point")});
  return d;
}

// Each omission policy goes with a default, so a key left out on writing can be read again: an
// omitted `locked` comes back as its default and an omitted `label` as not set.
const RecordDesc& record_desc(const Layer*) {
  static const RecordDesc d = record<Layer>("Layer", {
                                                         field<&Layer::opacity>("opacity").alt("alpha").defaulted(),
                                                         field<&Layer::label>("label").defaulted().omit_if_none(),
                                                         field<&Layer::locked>("locked").defaulted().omit_if_default(),
                                                         field<&Layer::program>("program").defaulted().omit_if_none(),
                                                         field<&Layer::range>("range").defaulted().omit_if_none(),
                                                     });
  return d;
}

// `id` is required, and stays so when the record is flattened: an Item without it fails.
const RecordDesc& record_desc(const Common*) {
  static const RecordDesc d = record<Common>("Common", {
                                                           field<&Common::enabled>("enabled").defaulted(),
                                                           field<&Common::id>("id"),
                                                       });
  return d;
}

// `common` names no key of its own, since its fields are read from and written into the same
// object as `name`.
const RecordDesc& record_desc(const Item*) {
  static const RecordDesc d = record<Item>("Item", {field<&Item::name>("name"), flattened<&Item::common>("common")});
  return d;
}

// The default on `x` would let an array of any length up to one pass; `array_form` rules arrays
// out.
const RecordDesc& record_desc(const ObjectOnly*) {
  static const RecordDesc d =
      record<ObjectOnly>("ObjectOnly", {field<&ObjectOnly::x>("x").defaulted()}, {.array_form = false});
  return d;
}

// Without input `data` is null and `pair` is a zero and an empty string.
const RecordDesc& record_desc(const Holder*) {
  static const RecordDesc d = record<Holder>("Holder", {
                                                           field<&Holder::data>("data").defaulted(),
                                                           field<&Holder::pair>("pair").defaulted(),
                                                       });
  return d;
}

// `items` has no default, so an empty object is not a valid Programs.
const RecordDesc& record_desc(const Programs*) {
  static const RecordDesc d = record<Programs>("Programs", {field<&Programs::items>("items")});
  return d;
}

// A group holds groups, so its table leads back to itself. Calling this function again while `d`
// is still being built would be undefined in C++, so the link must be followed only afterwards.
// The default lets the innermost group be `{}`.
const RecordDesc& record_desc(const Group*) {
  static const RecordDesc d = record<Group>("Group", {field<&Group::children>("children").defaulted()});
  return d;
}

}  // namespace qv::json::testing
