/*
 * Decodes glTF accessors from one binary buffer into plain vectors, with failures returned as
 * text. A reader looks up the accessor's JSON, proves its counts and byte ranges with
 * overflow-checked arithmetic, charges the decode budget, and only then allocates and decodes.
 * Sparse entries are laid over the dense elements, or over zeros when there are none. The float
 * adapters near the end fetch a flat vector and regroup it into tuples or matrices, while indices
 * have an integer reader of their own.
 */
#include "scene3d/gltf_accessor.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace qv::scene3d {
namespace {

using Span = std::span<const std::uint8_t>;

// True means the result wrapped, so a chain of these joined by || stops at the first failure. The
// inputs are copies, which lets `out` be the same variable as one of them.
bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return __builtin_add_overflow(a, b, &out); }
bool mul_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return __builtin_mul_overflow(a, b, &out); }

// Bytes of one component, or 0 for an unknown type, which the callers must turn into an error
// before using the size.
std::uint64_t component_bytes(std::uint64_t type) {
  switch (type) {
    case 5120:
    case 5121:
      return 1;
    case 5122:
    case 5123:
      return 2;
    case 5125:
    case 5126:
      return 4;
    default:
      return 0;
  }
}

// The narrower set allowed for indices: unsigned byte, short and int. Signed and float types give
// 0 as well.
std::uint64_t unsigned_component_bytes(std::uint64_t type) {
  return type == 5121 ? 1 : type == 5123 ? 2 : type == 5125 ? 4 : 0;
}

// Builds the value byte by byte, so neither the host's byte order nor the alignment matters: 34 12
// in hex reads as 0x1234. It does not check the range; the caller must have proved that `at +
// bytes` lies inside the span, with at most 4 bytes.
std::uint32_t load_le(Span b, std::uint64_t at, std::uint64_t bytes) {
  std::uint32_t v = 0;
  for (std::uint64_t i = 0; i < bytes; ++i) v |= std::uint32_t(b[at + i]) << (8 * i);
  return v;
}

// Null when the list is absent, is not an array or is too short. The pointer leads into `document`
// and lasts no longer than it.
const json::Value* accessor_object(const json::Value& document, std::uint64_t accessor) {
  const json::Value* list = document.find("accessors");
  const json::Value::Array* array = list ? list->as_array() : nullptr;
  if (!array || accessor >= array->size()) return nullptr;
  return &(*array)[accessor];
}

std::string missing_text(std::uint64_t accessor) { return "GLTF accessor " + std::to_string(accessor) + " is missing"; }

// Accepts a null object and reads an absent member as 0, which is glTF's default for byte offsets.
// An absent count or length therefore becomes an empty one.
std::uint64_t member_or_zero(const json::Value* object, std::string_view key) {
  return object ? json_index_member(*object, key).value_or(0) : 0;
}

// The sparse indices, tightly packed at their component size.
Result<std::vector<std::uint64_t>> read_sparse_indices(const GltfSource& source, const json::Value& indices,
                                                       std::uint64_t count, DecodeBudget& budget) {
  auto view_index = json_index_member(indices, "bufferView");
  if (!view_index) return Err{std::string("GLTF sparse indices are missing their bufferView")};
  const std::uint64_t type = json_index_member(indices, "componentType").value_or(0);
  const std::uint64_t size = unsigned_component_bytes(type);
  if (size == 0) return Err{std::string("GLTF sparse index component type is unsupported")};
  auto view = buffer_view_of(source.document, *view_index);
  if (!view) return Err{view.error()};
  // Indices are widened to 64 bits, so the limit is applied to 8 bytes each, whatever they take in
  // the file. This also proves that `count * 8` below cannot overflow.
  auto decoded = checked_decoded_count(count, 1, 8, "sparse indices");
  if (!decoded) return Err{decoded.error()};
  std::uint64_t start;
  if (add_overflows(member_or_zero(*view, "byteOffset"), member_or_zero(&indices, "byteOffset"), start))
    return Err{std::string("GLTF sparse indices offset overflowed")};
  // Size serves as both stride and element width because sparse indices have no gaps between them.
  auto end = checked_last_element_end(start, count, size, size, "sparse indices");
  if (!end) return Err{end.error()};
  if (*end > source.buffer.size()) return Err{std::string("GLTF sparse indices are truncated")};
  if (auto taken = budget.take(count * 8); !taken) return Err{taken.error()};
  std::vector<std::uint64_t> out(count);
  for (std::uint64_t k = 0; k < count; ++k) out[k] = load_le(source.buffer, start + k * size, size);
  return out;
}

// Where the accessor's dense elements lie: start and stride, proved inside view and buffer.
struct DenseRange {
  // Offset from the start of the whole buffer, with the view's and the accessor's offsets already
  // added.
  std::uint64_t start = 0;
  // Bytes from one element to the next; the element's own size when the view names no stride.
  std::uint64_t stride = 0;
};

Result<DenseRange> dense_range(const GltfSource& source, const json::Value& acc, std::uint64_t accessor,
                               std::uint64_t view_index, std::uint64_t count, std::uint64_t element_bytes,
                               const std::string& label) {
  auto view = buffer_view_of(source.document, view_index);
  if (!view) return Err{view.error()};
  const std::string name = "GLTF accessor " + std::to_string(accessor);
  DenseRange r;
  auto stride = json_index_member(**view, "byteStride");
  // A smaller stride would make neighbouring elements overlap. A larger one is normal for
  // interleaved attributes.
  if (stride && *stride < element_bytes) return Err{name + " has an invalid stride"};
  r.stride = stride.value_or(element_bytes);
  std::uint64_t view_end;
  if (add_overflows(member_or_zero(*view, "byteOffset"), member_or_zero(*view, "byteLength"), view_end))
    return Err{name + " view range overflowed"};
  if (add_overflows(member_or_zero(*view, "byteOffset"), member_or_zero(&acc, "byteOffset"), r.start))
    return Err{name + " offset overflowed"};
  auto end = checked_last_element_end(r.start, count, r.stride, element_bytes, label);
  if (!end) return Err{end.error()};
  // The elements must end inside the view and the view inside the buffer; together these let the
  // decode loops read without a test for each component. With no elements the end is the start,
  // which still has to lie within the view.
  if (*end > view_end || view_end > source.buffer.size()) return Err{name + " is truncated"};
  return r;
}

}  // namespace

// Allows 32 decoded bytes for each input byte, capped at kModelDecodeBudget and raised to at least
// 64 MiB: an input of 1 MiB scales to 32 MiB and so gets 64. Comparing against the cap divided by
// 32 avoids a multiplication that could wrap.
std::shared_ptr<DecodeBudget> DecodeBudget::for_input(std::uint64_t input_bytes) {
  const std::uint64_t scaled = input_bytes > kModelDecodeBudget / 32 ? kModelDecodeBudget : input_bytes * 32;
  return std::make_shared<DecodeBudget>(std::max<std::uint64_t>(scaled, 64ull << 20));
}

// Reserves bytes before the caller allocates them. A refused request leaves the total unchanged,
// and a granted one is not handed back here.
Status<> DecodeBudget::take(std::uint64_t bytes) {
  std::uint64_t before = used_.load();
  while (true) {
    std::uint64_t after;
    if (add_overflows(before, bytes, after) || after > limit_)
      return Err{"GLTF model exceeds the " + std::to_string(limit_ >> 20) + " MiB decode budget"};
    // When another thread changed the total first, the exchange fails and loads the new value into
    // `before`, so the limit is tested again against what is really in use.
    if (used_.compare_exchange_weak(before, after)) return ok_unit;
  }
}

// A null pointer passes through as no value, which lets the result of find() be handed in
// directly.
std::optional<std::uint64_t> json_index(const json::Value* v) {
  if (!v) return std::nullopt;
  return v->as_u64();
}

std::optional<std::uint64_t> json_index_member(const json::Value& object, std::string_view key) {
  return json_index(object.find(key));
}

// Gives the number of components in one element. Names are matched exactly, and success also
// proves that the accessor exists, which later code relies on when it looks the accessor up again.
Result<std::uint64_t> accessor_component_count(const json::Value& document, std::uint64_t accessor) {
  const json::Value* acc = accessor_object(document, accessor);
  const json::Value* type = acc ? acc->find("type") : nullptr;
  const std::string* text = type ? type->as_string() : nullptr;
  if (!text) return Err{"GLTF accessor " + std::to_string(accessor) + " is missing its type"};
  static constexpr std::pair<std::string_view, std::uint64_t> kTypes[] = {
      {"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}, {"MAT2", 4}, {"MAT3", 9}, {"MAT4", 16}};
  for (const auto& [name, n] : kTypes)
    if (*text == name) return n;
  return Err{"GLTF accessor type " + *text + " is unsupported"};
}

// Turns one component into a float; the bytes at `at` must already be known to lie in the span.
// Only the unknown type fails, so callers that have checked the type's size may take the value
// directly.
Result<float> decode_component_f32(Span b, std::uint64_t at, std::uint64_t type, bool normalized) {
  switch (type) {
    case 5120: {
      float v = float(std::int8_t(b[at]));
      // Two's complement reaches one step further down than up: -128 / 127 is about -1.008 and is
      // held to -1, while 127 gives exactly 1.
      return normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case 5121: {
      float v = float(b[at]);
      return normalized ? v / 255.0f : v;
    }
    case 5122: {
      float v = float(std::int16_t(load_le(b, at, 2)));
      return normalized ? std::max(v / 32767.0f, -1.0f) : v;
    }
    case 5123: {
      float v = float(load_le(b, at, 2));
      return normalized ? v / 65535.0f : v;
    }
    case 5125: {
      float v = float(load_le(b, at, 4));
      // The largest value rounds to 2^32 as a float, so scaling by 2^-32 still takes it to 1.
      return normalized ? v * 0x1p-32f : v;
    }
    case 5126: {
      // The bits are copied as they stand; `normalized` has no meaning for a float component.
      std::uint32_t bits = load_le(b, at, 4);
      float v;
      std::memcpy(&v, &bits, 4);
      return v;
    }
    default:
      return Err{std::string("GLTF component type is unsupported")};
  }
}

// Unlike decode_component_f32 this checks its own range, so it can be called at an offset that has
// not been proved.
Result<std::uint32_t> read_unsigned_element(Span b, std::uint64_t at, std::uint64_t type) {
  const char* text = nullptr;
  std::uint64_t size = unsigned_component_bytes(type);
  switch (type) {
    case 5121:
      text = "GLTF unsigned byte is truncated";
      break;
    case 5123:
      text = "GLTF unsigned short is truncated";
      break;
    case 5125:
      text = "GLTF unsigned int is truncated";
      break;
    default:
      return Err{std::string("GLTF unsigned component type is unsupported")};
  }
  // The first comparison must come first: with `at` past the end the subtraction would wrap to a
  // huge number and let the read through.
  if (at > b.size() || b.size() - at < size) return Err{std::string(text)};
  return load_le(b, at, size);
}

// Returns count times components after testing the size the decoded data will have in memory. 1000
// VEC3 elements at 4 bytes give 3000 components and 12000 bytes. Passing it also bounds the
// allocation and the later products of the same numbers.
Result<std::uint64_t> checked_decoded_count(std::uint64_t count, std::uint64_t components,
                                            std::uint64_t element_bytes, const std::string& label) {
  std::uint64_t n, bytes;
  if (mul_overflows(count, components, n)) return Err{"GLTF " + label + " element count overflowed"};
  if (mul_overflows(n, element_bytes, bytes)) return Err{"GLTF " + label + " decoded size overflowed"};
  if (bytes > kDecodedAccessorLimit)
    return Err{"GLTF " + label + " exceeds the " + std::to_string(kDecodedAccessorLimit >> 20) +
               " MiB decoded accessor limit"};
  return n;
}

// Gives the offset just past the last element. Only count - 1 strides are added, since the last
// element needs no padding after it: start 108, 3 elements, stride 16 and width 12 end at 108 + 32
// + 12 = 152. The early return for zero keeps count - 1 from wrapping.
Result<std::uint64_t> checked_last_element_end(std::uint64_t start, std::uint64_t count, std::uint64_t stride,
                                               std::uint64_t element_bytes, const std::string& label) {
  if (count == 0) return start;
  std::uint64_t span, end;
  if (mul_overflows(count - 1, stride, span)) return Err{"GLTF " + label + " stride overflowed"};
  if (add_overflows(start, span, end) || add_overflows(end, element_bytes, end))
    return Err{"GLTF " + label + " byte range overflowed"};
  return end;
}

// Looks a view up and insists on buffer 0, because GltfSource holds a single buffer; a view that
// names no buffer is accepted as belonging to it. The pointer leads into `document`.
Result<const json::Value*> buffer_view_of(const json::Value& document, std::uint64_t view) {
  const json::Value* list = document.find("bufferViews");
  const json::Value::Array* array = list ? list->as_array() : nullptr;
  if (!array || view >= array->size())
    return Err{"GLTF bufferView " + std::to_string(view) + " is missing"};
  const json::Value& v = (*array)[view];
  auto buffer = json_index_member(v, "buffer");
  if (buffer && *buffer != 0) return Err{std::string("GLTF model was not bundled to a single runtime buffer")};
  return &v;
}

// Returns the elements flattened, component after component. The charge goes to `budget` when one
// is given and otherwise to the source's own; the sparse indices are charged to the same one.
Result<std::vector<float>> read_accessor_floats(const GltfSource& source, std::uint64_t accessor,
                                                DecodeBudget* budget) {
  const json::Value* acc = accessor_object(source.document, accessor);
  if (!acc) return Err{missing_text(accessor)};
  const std::uint64_t count = member_or_zero(acc, "count");
  auto components = accessor_component_count(source.document, accessor);
  if (!components) return Err{components.error()};
  const std::uint64_t type = member_or_zero(acc, "componentType");
  const std::uint64_t size = component_bytes(type);
  const std::string index = std::to_string(accessor);
  if (size == 0) return Err{"GLTF accessor " + index + " has an unsupported component type"};
  // At most 16 components of 4 bytes, so this product cannot overflow.
  const std::uint64_t element_bytes = *components * size;
  const json::Value* norm = acc->find("normalized");
  const bool normalized = norm && norm->as_bool().value_or(false);
  const std::string label = "accessor " + index;
  auto total = checked_decoded_count(count, *components, 4, label);
  if (!total) return Err{total.error()};

  // The view is optional: without one the elements stay at zero and a sparse block may fill some
  // in.
  std::optional<DenseRange> dense;
  if (auto view = json_index_member(*acc, "bufferView")) {
    auto r = dense_range(source, *acc, accessor, *view, count, element_bytes, label);
    if (!r) return Err{r.error()};
    dense = *r;
  }
  // Charged after the range checks and before the allocation, so a malformed accessor uses up
  // nothing and an oversized one is refused before it takes memory.
  if (auto taken = (budget ? *budget : *source.budget).take(*total * 4); !taken) return Err{taken.error()};
  std::vector<float> out(*total, 0.0f);
  const Span buf(source.buffer);
  if (dense) {
    for (std::uint64_t e = 0; e < count; ++e) {
      const std::uint64_t at = dense->start + e * dense->stride;
      // The component's type was accepted by component_bytes, which knows the same types as the
      // decoder, so the result always holds a value here.
      for (std::uint64_t c = 0; c < *components; ++c)
        out[e * *components + c] = *decode_component_f32(buf, at + c * size, type, normalized);
    }
  }

  const json::Value* sparse = acc->find("sparse");
  if (!sparse) return out;
  const std::uint64_t sparse_count = member_or_zero(sparse, "count");
  // Bounds the work for the sparse block by the accessor's own size.
  if (sparse_count > count) return Err{std::string("GLTF sparse accessor count exceeds accessor count")};
  const json::Value* indices = sparse->find("indices");
  if (!indices) return Err{std::string("GLTF sparse accessor is missing indices")};
  const json::Value* values = sparse->find("values");
  if (!values) return Err{std::string("GLTF sparse accessor is missing values")};
  auto where = read_sparse_indices(source, *indices, sparse_count, budget ? *budget : *source.budget);
  if (!where) return Err{where.error()};
  auto values_view_index = json_index_member(*values, "bufferView");
  if (!values_view_index) return Err{std::string("GLTF sparse values are missing their bufferView")};
  auto values_view = buffer_view_of(source.document, *values_view_index);
  if (!values_view) return Err{values_view.error()};
  std::uint64_t start, view_end;
  if (add_overflows(member_or_zero(*values_view, "byteOffset"), member_or_zero(values, "byteOffset"), start))
    return Err{std::string("GLTF sparse values offset overflowed")};
  if (add_overflows(member_or_zero(*values_view, "byteOffset"), member_or_zero(*values_view, "byteLength"), view_end))
    return Err{std::string("GLTF sparse values view range overflowed")};
  // Sparse values are packed at the element size; a stride on their view is not consulted.
  auto end = checked_last_element_end(start, sparse_count, element_bytes, element_bytes, "sparse values");
  if (!end) return Err{end.error()};
  if (*end > view_end || view_end > buf.size()) return Err{std::string("GLTF sparse accessor values are truncated")};
  // Overwrites whole elements: dense 1 2 3 4 with indices 1, 3 and values 9, 8 becomes 1 9 3 8.
  // When an index is repeated the later value stays.
  for (std::uint64_t k = 0; k < sparse_count; ++k) {
    const std::uint64_t i = (*where)[k];
    // The indices come from the file and are used to write, so each is tested against the element
    // count first.
    if (i >= count) return Err{std::string("GLTF sparse accessor index is out of range")};
    for (std::uint64_t c = 0; c < *components; ++c)
      out[i * *components + c] = *decode_component_f32(buf, start + k * element_bytes + c * size, type, normalized);
  }
  return out;
}

// Keeps indices as integers, since a float holds whole numbers exactly only up to 2^24 and a
// larger mesh would join the wrong vertices. The order of checks, charge and sparse overlay
// follows read_accessor_floats.
Result<std::vector<std::uint32_t>> read_index_accessor(const GltfSource& source, std::uint64_t accessor) {
  auto components = accessor_component_count(source.document, accessor);
  if (!components) return Err{components.error()};
  if (*components != 1) return Err{std::string("GLTF indices must use a SCALAR accessor")};
  // Cannot be null, as accessor_component_count has already found this accessor.
  const json::Value* acc = accessor_object(source.document, accessor);
  const std::uint64_t count = member_or_zero(acc, "count");
  const std::uint64_t type = member_or_zero(acc, "componentType");
  const std::uint64_t size = unsigned_component_bytes(type);
  if (size == 0) return Err{std::string("GLTF index component type is unsupported")};
  const std::string label = "index accessor " + std::to_string(accessor);
  auto total = checked_decoded_count(count, 1, 4, label);
  if (!total) return Err{total.error()};
  std::optional<DenseRange> dense;
  if (auto view = json_index_member(*acc, "bufferView")) {
    auto r = dense_range(source, *acc, accessor, *view, count, size, label);
    if (!r) return Err{r.error()};
    dense = *r;
  }
  if (auto taken = source.budget->take(count * 4); !taken) return Err{taken.error()};
  std::vector<std::uint32_t> out(count, 0);
  const Span buf(source.buffer);
  if (dense)
    for (std::uint64_t e = 0; e < count; ++e) out[e] = load_le(buf, dense->start + e * dense->stride, size);

  const json::Value* sparse = acc->find("sparse");
  if (!sparse) return out;
  const std::uint64_t sparse_count = member_or_zero(sparse, "count");
  if (sparse_count > count) return Err{std::string("GLTF sparse index count exceeds accessor count")};
  // Stands in for an absent "indices" object, so that read_sparse_indices reports the lack of a
  // bufferView instead of being given a null.
  static const json::Value kNoIndices = json::Value::Object{};
  const json::Value* indices = sparse->find("indices");
  auto where = read_sparse_indices(source, indices ? *indices : kNoIndices, sparse_count, *source.budget);
  if (!where) return Err{where.error()};
  const json::Value* values = sparse->find("values");
  auto values_view_index = values ? json_index_member(*values, "bufferView") : std::nullopt;
  if (!values_view_index) return Err{std::string("GLTF sparse index values are missing their bufferView")};
  auto values_view = buffer_view_of(source.document, *values_view_index);
  if (!values_view) return Err{values_view.error()};
  std::uint64_t start;
  if (add_overflows(member_or_zero(*values_view, "byteOffset"), member_or_zero(values, "byteOffset"), start))
    return Err{std::string("GLTF sparse index values offset overflowed")};
  // Values are packed at the component size and share the accessor's component type. Each is
  // range-checked as it is read, so a short buffer fails at the first value it cannot supply.
  for (std::uint64_t k = 0; k < sparse_count; ++k) {
    const std::uint64_t i = (*where)[k];
    if (i >= count) return Err{std::string("GLTF sparse index is out of range")};
    std::uint64_t at;
    if (mul_overflows(k, size, at) || add_overflows(start, at, at))
      return Err{std::string("GLTF sparse index offset overflowed")};
    auto v = read_unsigned_element(buf, at, type);
    if (!v) return Err{v.error()};
    out[i] = *v;
  }
  return out;
}

namespace {

// Copies the flat vector into arrays of N and drops any remainder, so the caller must know that N
// is the real component count.
template <std::size_t N>
std::vector<std::array<float, N>> group_floats(const std::vector<float>& flat) {
  std::vector<std::array<float, N>> out(flat.size() / N);
  for (std::size_t i = 0; i < out.size(); ++i)
    for (std::size_t k = 0; k < N; ++k) out[i][k] = flat[i * N + k];
  return out;
}

// The adapters read the floats first and check the type after, so a truncated view reports
// itself before a wrong type does.
template <std::size_t N>
Result<std::vector<std::array<float, N>>> read_tuples(const GltfSource& source, std::uint64_t accessor,
                                                      const std::string& wrong_type) {
  auto flat = read_accessor_floats_cached(source, accessor);
  if (!flat) return Err{flat.error()};
  auto components = accessor_component_count(source.document, accessor);
  if (!components) return Err{components.error()};
  // Without this test a VEC4 read as VEC3 would regroup without complaint and shift each element
  // after the first.
  if (*components != N) return Err{wrong_type};
  return group_floats<N>(**flat);
}

}  // namespace

Result<std::vector<Vec3>> read_vec3_accessor(const GltfSource& source, std::uint64_t accessor,
                                             const std::string& label) {
  return read_tuples<3>(source, accessor, "GLTF " + label + " must be VEC3");
}

Result<std::vector<Vec2>> read_vec2_attribute(const GltfSource& source, std::uint64_t accessor) {
  return read_tuples<2>(source, accessor, "GLTF TEXCOORD_0 must be VEC2");
}

Result<std::vector<Vec4>> read_vec4_attribute(const GltfSource& source, std::uint64_t accessor,
                                              const std::string& label) {
  return read_tuples<4>(source, accessor, "GLTF " + label + " must be VEC4");
}

// Accepts three or four components and gives VEC3 colours an alpha of 1, so that the mesh has one
// colour layout. Other types are refused rather than padded.
Result<std::vector<Vec4>> read_color_attribute(const GltfSource& source, std::uint64_t accessor) {
  auto components = accessor_component_count(source.document, accessor);
  if (!components) return Err{components.error()};
  auto shared = read_accessor_floats_cached(source, accessor);
  if (!shared) return Err{shared.error()};
  const std::vector<float>& flat = **shared;
  if (*components == 4) return group_floats<4>(flat);
  if (*components != 3) return Err{std::string("GLTF COLOR_0 must be VEC3 or VEC4")};
  std::vector<Vec4> out(flat.size() / 3);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {flat[3 * i], flat[3 * i + 1], flat[3 * i + 2], 1.0f};
  return out;
}

// Takes 16 floats for each matrix in the order they are stored, which in glTF is column by column.
// The type is checked before decoding here, so a wrong type is reported first.
Result<std::vector<Mat4>> read_inverse_bind_matrices(const GltfSource& source, std::uint64_t accessor) {
  auto components = accessor_component_count(source.document, accessor);
  if (!components) return Err{components.error()};
  if (*components != 16) return Err{std::string("GLTF inverse bind matrices must be MAT4")};
  auto flat = read_accessor_floats_cached(source, accessor);
  if (!flat) return Err{flat.error()};
  return group_floats<16>(**flat);
}

// Joins indices[0] to each neighbouring pair whose second member lies in [start, end). Four
// indices with start 2 and end 4 give (i0, i1, i2) and (i0, i2, i3). Start must be at least 1
// because of the k - 1; an end beyond the list is cut to its size, and an empty list gives no
// triangles.
std::vector<Triangle> fan_triangles(const std::vector<std::uint32_t>& indices, std::size_t start, std::size_t end) {
  std::vector<Triangle> out;
  for (std::size_t k = start; k < end && k < indices.size(); ++k) out.push_back({indices[0], indices[k - 1], indices[k]});
  return out;
}

}  // namespace qv::scene3d
