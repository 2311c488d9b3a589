// The accessor reader's arithmetic and texts, and the GLB container and data URI readers.
#include <gtest/gtest.h>

#include "json/text.hpp"
#include "scene3d/gltf_accessor.hpp"
#include "scene3d/gltf_container.hpp"
#include "gltf_fixtures.hpp"

using namespace qv;
using namespace qv::scene3d;

namespace {

// Puts the buffer straight into the source, so the documents need no "buffers" entry. The parse
// result is dereferenced unchecked, so the text must be valid JSON.
GltfSource accessor_source(const std::string& json, Bytes buffer) {
  GltfSource s;
  s.document = *json::parse(json);
  s.buffer = std::move(buffer);
  return s;
}

// A buffer of 16 bytes 0..15 under one view of all of it.
std::string with_view(const std::string& accessors, const std::string& views = R"([{"byteLength":16}])") {
  return R"({"bufferViews":)" + views + R"(,"accessors":)" + accessors + "}";
}

// Each byte holds its own offset, so an expected value below also tells which byte was read.
Bytes counting_bytes() {
  Bytes b(16);
  for (int i = 0; i < 16; ++i) b[i] = std::uint8_t(i);
  return b;
}

}  // namespace

// The exact text matters because several checks could refuse a bad accessor, and the text shows
// which one did. The 2^31 VEC3 elements, for example, would need 2^31 x 12 bytes = 24 GiB, and
// they are refused although the accessor names no view at all.
TEST(GltfAccessor, RefusesWhatDoesNotAddUpWithItsText) {
  // Range examples: four floats from offset 1 end at 17 in a view of 16, and a stride of 7 is less
  // than the 8 bytes of a float VEC2. Overflow examples: view offset 1 plus accessor offset 2^64 -
  // 1 wraps, and so does the third element's start, 2 x 2^63.
  struct Case {
    const char* accessors;
    const char* views;
    std::string error;
  } cases[] = {
      {R"([])", R"([{"byteLength":16}])", "GLTF accessor 0 is missing"},
      {R"([{"count":1,"componentType":5126}])", R"([{"byteLength":16}])", "GLTF accessor 0 is missing its type"},
      {R"([{"count":1,"type":"VEC5","componentType":5126}])", R"([{"byteLength":16}])",
       "GLTF accessor type VEC5 is unsupported"},
      {R"([{"count":1,"type":"SCALAR","componentType":5124,"bufferView":0}])", R"([{"byteLength":16}])",
       "GLTF accessor 0 has an unsupported component type"},
      // The last element ending one byte past its view.
      {R"([{"count":4,"type":"SCALAR","componentType":5126,"bufferView":0,"byteOffset":1}])",
       R"([{"byteLength":16}])", "GLTF accessor 0 is truncated"},
      // The view itself past the buffer, though the element fits the view.
      {R"([{"count":1,"type":"SCALAR","componentType":5126,"bufferView":0}])", R"([{"byteLength":20}])",
       "GLTF accessor 0 is truncated"},
      {R"([{"count":2,"type":"VEC2","componentType":5126,"bufferView":0}])", R"([{"byteLength":16,"byteStride":7}])",
       "GLTF accessor 0 has an invalid stride"},
      {R"([{"count":1,"type":"SCALAR","componentType":5126,"bufferView":3}])", R"([{"byteLength":16}])",
       "GLTF bufferView 3 is missing"},
      {R"([{"count":1,"type":"SCALAR","componentType":5126,"bufferView":0}])", R"([{"buffer":1,"byteLength":16}])",
       "GLTF model was not bundled to a single runtime buffer"},
      // 2^31 elements: refused by the decoded size before any allocation.
      {R"([{"count":2147483648,"type":"VEC3","componentType":5126}])", R"([{"byteLength":16}])",
       "GLTF accessor 0 exceeds the 256 MiB decoded accessor limit"},
      {R"([{"count":18446744073709551615,"type":"MAT4","componentType":5126}])", R"([{"byteLength":16}])",
       "GLTF accessor 0 element count overflowed"},
      {R"([{"count":2,"type":"SCALAR","componentType":5126,"bufferView":0,"byteOffset":18446744073709551615}])",
       R"([{"byteOffset":1,"byteLength":15}])", "GLTF accessor 0 offset overflowed"},
      {R"([{"count":3,"type":"SCALAR","componentType":5126,"bufferView":0}])",
       R"([{"byteLength":16,"byteStride":9223372036854775808}])", "GLTF accessor 0 stride overflowed"},
      {R"([{"count":2,"type":"SCALAR","componentType":5126,"sparse":{"count":3}}])", R"([{"byteLength":16}])",
       "GLTF sparse accessor count exceeds accessor count"},
      {R"([{"count":2,"type":"SCALAR","componentType":5126,"sparse":null}])", R"([{"byteLength":16}])",
       "GLTF sparse accessor is missing indices"},
      {R"([{"count":2,"type":"SCALAR","componentType":5126,"sparse":{"count":1,"indices":{}}}])",
       R"([{"byteLength":16}])", "GLTF sparse accessor is missing values"},
      {R"([{"count":2,"type":"SCALAR","componentType":5126,"sparse":{"count":1,"indices":{"bufferView":0,
       "byteOffset":2,"componentType":5121},"values":{"bufferView":0,"byteOffset":4}}}])",
       R"([{"byteLength":16}])", "GLTF sparse accessor index is out of range"},
      {R"([{"count":2,"type":"SCALAR","componentType":5126,"sparse":{"count":1,"indices":{"bufferView":0,
       "componentType":5126},"values":{"bufferView":0}}}])",
       R"([{"byteLength":16}])", "GLTF sparse index component type is unsupported"},
      {R"([{"count":2,"type":"SCALAR","componentType":5126,"sparse":{"count":1,"indices":{"bufferView":0,
       "componentType":5121},"values":{"bufferView":0,"byteOffset":13}}}])",
       R"([{"byteLength":16}])", "GLTF sparse accessor values are truncated"},
  };
  // In the sparse cases, the index byte at offset 2 holds 2, which is out of range for two
  // elements, and one float at offset 13 would end at 17 of 16 bytes. A null "sparse" is not
  // treated as absent: it is refused for its missing indices.
  for (const Case& c : cases) {
    GltfSource s = accessor_source(with_view(c.accessors, c.views), counting_bytes());
    auto r = read_accessor_floats(s, 0);
    ASSERT_FALSE(r.ok()) << c.accessors;
    EXPECT_EQ(r.error(), c.error) << c.accessors;
  }
}

TEST(GltfAccessor, DecodesComponentsStridesAndSparseValues) {
  // Normalised components at their extremes.
  const Bytes extremes = {0x80, 0x7F, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // 0x80 is -128 as a signed byte; divided by 127 it would fall just below -1, so the result is
  // clamped to exactly -1.
  EXPECT_EQ(*decode_component_f32(extremes, 0, 5120, true), -1.0f);
  EXPECT_EQ(*decode_component_f32(extremes, 1, 5120, true), 1.0f);
  EXPECT_EQ(*decode_component_f32(extremes, 2, 5121, true), 1.0f);
  EXPECT_EQ(*decode_component_f32(extremes, 4, 5125, true), 1.0f);
  // Without normalising, the integer is kept as it is: two 0xFF bytes give 65535, not 1.
  EXPECT_EQ(*decode_component_f32(extremes, 4, 5123, false), 65535.0f);
  EXPECT_EQ(decode_component_f32(extremes, 0, 5124, false).error(), "GLTF component type is unsupported");

  // Bytes 0..15 as u8 pairs with a stride of 4 skip the gap; the last element ends exactly at the
  // view's end.
  GltfSource s = accessor_source(
      with_view(R"([{"count":4,"type":"VEC2","componentType":5121,"bufferView":0,"byteOffset":2}])",
                R"([{"byteLength":16,"byteStride":4}])"),
      counting_bytes());
  // Element k starts at 2 + 4k, so the four start at 2, 6, 10 and 14, and the last one ends at 16.
  auto v = read_accessor_floats(s, 0);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, (std::vector<float>{2, 3, 6, 7, 10, 11, 14, 15}));

  // No view: zeros, then sparse values; a repeated index keeps the later value.
  Bytes sparse = {1, 1, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40};  // indices 1, 1; values 1.0, 2.0
  // Indices and values share one view: two index bytes, two bytes of padding, then the
  // little-endian floats from offset 4. Both entries address element 1, so they also show that the
  // values are applied in order.
  GltfSource ss = accessor_source(
      with_view(R"([{"count":3,"type":"SCALAR","componentType":5126,"sparse":{"count":2,
        "indices":{"bufferView":0,"componentType":5121},"values":{"bufferView":0,"byteOffset":4}}}])",
                R"([{"byteLength":12}])"),
      sparse);
  auto sv = read_accessor_floats(ss, 0);
  ASSERT_TRUE(sv.ok()) << sv.error();
  EXPECT_EQ(*sv, (std::vector<float>{0, 2, 0}));
}

TEST(GltfAccessor, IndexAccessorsAndTheirOwnTexts) {
  const Bytes b = counting_bytes();
  // Each call builds a fresh source over a copy of the same 16 counting bytes and reads accessor
  // 0.
  auto idx = [&](const char* accessors) { return read_index_accessor(accessor_source(with_view(accessors), b), 0); };
  auto u16 = idx(R"([{"count":3,"type":"SCALAR","componentType":5123,"bufferView":0}])");
  ASSERT_TRUE(u16.ok()) << u16.error();
  // Little-endian pairs: bytes 0 and 1 make 0x0100, bytes 2 and 3 make 0x0302. No stride is given,
  // so the elements are packed.
  EXPECT_EQ(*u16, (std::vector<std::uint32_t>{0x0100, 0x0302, 0x0504}));
  // This reader words an absent accessor differently from the float reader, which says that
  // accessor 0 is missing.
  EXPECT_EQ(idx(R"([])").error(), "GLTF accessor 0 is missing its type");
  EXPECT_EQ(idx(R"([{"count":1,"type":"VEC3","componentType":5123}])").error(), "GLTF indices must use a SCALAR accessor");
  EXPECT_EQ(idx(R"([{"count":1,"type":"SCALAR","componentType":5126}])").error(), "GLTF index component type is unsupported");
  EXPECT_EQ(idx(R"([{"count":2,"type":"SCALAR","componentType":5121,"sparse":{"count":1}}])").error(),
            "GLTF sparse indices are missing their bufferView");
  EXPECT_EQ(idx(R"([{"count":2,"type":"SCALAR","componentType":5121,"sparse":{"count":1,"indices":{"bufferView":0,
    "componentType":5121},"values":{}}}])").error(), "GLTF sparse index values are missing their bufferView");
  // The byte at offset 5 holds 5, past the two elements of the accessor.
  EXPECT_EQ(idx(R"([{"count":2,"type":"SCALAR","componentType":5121,"sparse":{"count":1,"indices":{"bufferView":0,
    "byteOffset":5,"componentType":5121},"values":{"bufferView":0}}}])").error(), "GLTF sparse index is out of range");
  // The sparse index itself is fine (byte 0 holds 0), but a four-byte value at offset 14 would end
  // at 18 of 16. The text is that of the reader for single unsigned elements, not the float
  // reader's text about sparse values.
  EXPECT_EQ(idx(R"([{"count":2,"type":"SCALAR","componentType":5125,"sparse":{"count":1,"indices":{"bufferView":0,
    "componentType":5121},"values":{"bufferView":0,"byteOffset":14}}}])").error(), "GLTF unsigned int is truncated");
}

TEST(GltfAccessor, CheckedArithmeticAtItsLimits) {
  // Exactly 256 MiB is accepted, one element more is not.
  EXPECT_EQ(*checked_decoded_count(67108864, 1, 4, "accessor 3"), 67108864u);
  EXPECT_EQ(checked_decoded_count(67108865, 1, 4, "accessor 3").error(),
            "GLTF accessor 3 exceeds the 256 MiB decoded accessor limit");
  // 2^62 x 4 is 2^64, which would wrap to zero and slip under the limit, so the overflow is caught
  // separately.
  EXPECT_EQ(checked_decoded_count(1ull << 62, 1, 4, "x").error(), "GLTF x decoded size overflowed");
  // The arguments are start, count, stride and element size. With no elements the end is the start
  // itself and the stride plays no part.
  EXPECT_EQ(*checked_last_element_end(7, 0, 99, 4, "x"), 7u);
  // The stride applies between elements only: 4 + (3 - 1) x 8 + 4 = 24, so no gap is required
  // after the last one.
  EXPECT_EQ(*checked_last_element_end(4, 3, 8, 4, "x"), 24u);
  // The start is 2^64 - 3; a single element of four bytes already passes the largest value.
  EXPECT_EQ(checked_last_element_end(~0ull - 2, 1, 4, 4, "x").error(), "GLTF x byte range overflowed");
  // The offset equals the buffer's size, so not even one byte is left. In the next check two bytes
  // from offset 2 would need a fourth byte.
  EXPECT_EQ(read_unsigned_element(Bytes{1}, 1, 5121).error(), "GLTF unsigned byte is truncated");
  EXPECT_EQ(read_unsigned_element(Bytes{1, 2, 3}, 2, 5123).error(), "GLTF unsigned short is truncated");
  EXPECT_EQ(read_unsigned_element(Bytes{1, 2, 3}, 0, 5122).error(), "GLTF unsigned component type is unsupported");
}

TEST(GltfAccessor, AdaptersCheckTypesAfterReading) {
  // COLOR_0 of normalised u8 VEC3 gains alpha 1; TEXCOORD_0 of VEC3 is refused; a MAT3 inverse-bind
  // accessor is refused before its truncated view is read; a truncated VEC3 tangent reports the
  // truncation.
  const Bytes b = {255, 0, 128, 0};
  // Four accessors over the same four bytes; the numbers in the calls below are positions in this
  // list. Accessors 0 and 1 need three bytes and can be read, while 2 and 3 ask for far more than
  // the view holds.
  GltfSource s = accessor_source(with_view(R"([
    {"count":1,"type":"VEC3","componentType":5121,"normalized":true,"bufferView":0},
    {"count":1,"type":"VEC3","componentType":5121,"bufferView":0},
    {"count":9,"type":"MAT3","componentType":5126,"bufferView":0},
    {"count":9,"type":"VEC3","componentType":5126,"bufferView":0}])", R"([{"byteLength":4}])"), b);
  auto color = read_color_attribute(s, 0);
  ASSERT_TRUE(color.ok()) << color.error();
  // The third component is 128 / 255 = 0.50196.
  EXPECT_NEAR((*color)[0][2], 0.50196f, 1e-5);
  EXPECT_EQ((*color)[0][3], 1.0f);
  EXPECT_EQ(read_vec2_attribute(s, 1).error(), "GLTF TEXCOORD_0 must be VEC2");
  EXPECT_EQ(read_inverse_bind_matrices(s, 2).error(), "GLTF inverse bind matrices must be MAT4");
  // Accessor 3 has the wrong type for a tangent as well, but it is read first, so the truncation
  // is what gets reported. Accessor 1 below can be read and therefore reaches the type check.
  EXPECT_EQ(read_vec4_attribute(s, 3, "TANGENT").error(), "GLTF accessor 3 is truncated");
  EXPECT_EQ(read_vec4_attribute(s, 1, "TANGENT").error(), "GLTF TANGENT must be VEC4");
}

TEST(GlbContainer, ChunksAndTheirTexts) {
  using fixtures::make_glb;
  using fixtures::put_u32;
  const std::string doc = R"({"asset":{"version":"2.0"}})";
  // Builds a bare header of 12 bytes: magic, version 2 and a total length of 12, with no chunk
  // after it. The magic is compared with its case, so "GLTF" is refused.
  auto header = [](const char* magic) {
    Bytes b(magic, magic + 4);
    put_u32(b, 2);
    put_u32(b, 12);
    return b;
  };
  EXPECT_EQ(parse_glb_container(header("glTF")).error(), "GLB missing JSON chunk");
  EXPECT_EQ(parse_glb_container(header("GLTF")).error(), "invalid GLB header");
  EXPECT_EQ(parse_glb_container(Bytes{'g', 'l', 'T'}).error(), "invalid GLB header");
  EXPECT_EQ(parse_glb_container(make_glb(doc, nullptr)).error(), "GLB missing BIN chunk");
  // Only the start of the text is compared, as the rest comes from the JSON parser. A result of 0
  // from rfind at position 0 means the text starts with the prefix.
  EXPECT_EQ(parse_glb_container(make_glb("{", Bytes{})).error().rfind("glb json: ", 0), 0u);

  // A wrong version and a wrong total length are not read; an empty BIN chunk is a buffer.
  Bytes glb = make_glb(doc, Bytes{});
  // Byte 4 is the low byte of the version and byte 8 that of the total length, after the four
  // bytes of magic.
  glb[4] = 9;
  glb[8] = 1;
  auto empty = parse_glb_container(glb);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->buffer.empty());

  // A BIN chunk of 5 bytes ending at the file's end without padding reads; one byte less does not.
  Bytes five = make_glb(doc, Bytes{1, 2, 3, 4, 5});
  // Drops the three bytes that padded the data from 5 to 8, so the file ends with the data itself.
  five.resize(five.size() - 3);
  // Counted from the new end there are 5 bytes of data, 4 of chunk type and 4 of length, so the
  // length starts 13 bytes back.
  five[five.size() - 13] = 5;  // the chunk's length field
  auto unpadded = parse_glb_container(five);
  ASSERT_TRUE(unpadded.ok()) << unpadded.error();
  EXPECT_EQ(unpadded->buffer, (Bytes{1, 2, 3, 4, 5}));
  // The length still says 5 but only four bytes are left; the reader must refuse this, not return
  // a shorter buffer.
  five.pop_back();
  EXPECT_EQ(parse_glb_container(five).error(), "truncated GLB chunk");

  // A length past the input, and an unknown chunk between JSON and BIN skipped.
  Bytes huge = make_glb(doc, Bytes{1});
  // Bytes 12 to 15, right after the header, are the JSON chunk's length. At 4294967295 it lies far
  // past the input, and it has to be checked before the chunk is read.
  huge[12] = 0xFF, huge[13] = 0xFF, huge[14] = 0xFF, huge[15] = 0xFF;
  EXPECT_EQ(parse_glb_container(huge).error(), "truncated GLB chunk");
  Bytes mixed = make_glb(doc, nullptr);
  // Each chunk is written as length, type and data. The first has an unknown type and four zero
  // bytes; the reader has to step over it by its length to find the next one.
  put_u32(mixed, 4);
  put_u32(mixed, 0x12345678);
  put_u32(mixed, 0);
  put_u32(mixed, 4);
  // Stored little-endian, this type is the letters BIN and a zero byte. The data word after it is
  // laid out as the bytes 1, 2, 3, 4.
  put_u32(mixed, 0x004E4942);
  put_u32(mixed, 0x04030201);
  auto skipped = parse_glb_container(mixed);
  ASSERT_TRUE(skipped.ok()) << skipped.error();
  EXPECT_EQ(skipped->buffer, (Bytes{1, 2, 3, 4}));
  // Handing the file over gives the same buffer in its own memory.
  EXPECT_EQ(parse_glb_container(std::span<const std::uint8_t>(mixed))->buffer, skipped->buffer);
}

TEST(GlbContainer, EmbeddedBuffersAreDataUrisOnly) {
  // The URI is pasted into the JSON unescaped, so it must not contain a quote or a backslash.
  auto decode = [](const std::string& uri) {
    return decode_embedded_gltf_buffer(*json::parse(R"({"buffers":[{"uri":")" + uri + R"("}]})"));
  };
  // Four base64 characters carry 24 bits, which is three bytes.
  auto zeros = decode("data:application/octet-stream;base64,AAAA");
  ASSERT_TRUE(zeros.ok()) << zeros.error();
  EXPECT_EQ(*zeros, (Bytes{0, 0, 0}));
  // File names, paths and web addresses share this one text, and so does a document whose buffer
  // list is empty.
  const std::string external = "GLTF external buffers are not supported in this build";
  for (const char* uri : {"model.bin", "../x.bin", "/etc/passwd", "http://example.com/x.bin"})
    EXPECT_EQ(decode(uri).error(), external) << uri;
  EXPECT_EQ(decode_embedded_gltf_buffer(*json::parse(R"({"buffers":[]})")).error(), external);
  // Each payload breaks a rule of padded base64: a length that is no multiple of four, a padding
  // sign in the middle, leftover bits that are not zero, and a character outside the alphabet.
  // These are data URIs, so the error must be the decoder's and not the one for external buffers.
  for (const char* bad : {"data:,AAA", "data:,AA=A", "data:,AB==", "data:,AAA*"})
    EXPECT_EQ(decode(bad).error().rfind("GLTF embedded buffer decode: ", 0), 0u) << bad;
}
