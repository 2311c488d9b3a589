/*
 * Turns a model file's bytes into a GltfSource: the parsed JSON document, the bytes of one binary
 * buffer and a decode budget sized from the whole input. The GLB path walks the chunks once and
 * hands back offsets, which the two parse_glb_container overloads use either to copy the binary
 * chunk out or to keep the input's memory. The text path parses the JSON and decodes the data URI
 * of the first buffer. No digest is set here.
 */
#include "scene3d/gltf_container.hpp"

#include <cstring>
#include <string_view>

#include "json/text.hpp"
#include "utils/base64.hpp"

namespace qv::scene3d {
namespace {

constexpr std::uint32_t kGlbMagic = 0x46546C67;
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;
constexpr std::uint32_t kBinChunk = 0x004E4942;

// Little-endian, and without a bounds check: the caller has made sure that four bytes are there.
// The casts come before the shifts so that a high byte of 128 or more does not reach the sign bit
// of an int.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The shared decoder checks the alphabet, the length and the padding; the bits a padded group
// leaves over must be zero as well, so that one buffer has one spelling.
Result<Bytes> decode_canonical_base64(const std::string& text) {
  auto bytes = base64_decode(text);
  if (!bytes) return bytes;
  // One pad leaves 2 spare bits in the last symbol, two pads leave 4. "QQ==" passes, as Q is 16
  // and 16 & 15 is 0; "QR==" fails, as 17 & 15 is 1.
  std::size_t pads = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  if (pads > 0) {
    int last = base64_value(text[text.size() - pads - 1]);
    if ((pads == 2 && (last & 15) != 0) || (pads == 1 && (last & 3) != 0))
      return Err{"Invalid last symbol " + std::to_string(int(text[text.size() - pads - 1])) + ", offset " +
                 std::to_string(text.size() - pads - 1) + "."};
  }
  return bytes;
}

}  // namespace

namespace {

// The JSON document and where the BIN chunk's data lies in the input.
struct GlbChunks {
  json::Value document;
  std::size_t bin_at = 0, bin_size = 0;
};

// If one of the two known chunk types occurs twice the last one counts; other types are stepped
// over.
Result<GlbChunks> read_glb_chunks(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || u32_at(bytes, 0) != kGlbMagic) return Err{std::string("invalid GLB header")};
  std::optional<json::Value> document;
  std::optional<std::pair<std::size_t, std::size_t>> bin;
  std::uint64_t position = 12;
  while (position + 8 <= bytes.size()) {
    const std::uint64_t length = u32_at(bytes, position);
    const std::uint32_t type = u32_at(bytes, position + 4);
    const std::uint64_t data = position + 8;
    // Both terms are 64-bit, so a length near 4 GiB cannot wrap the sum.
    if (data + length > bytes.size()) return Err{std::string("truncated GLB chunk")};
    if (type == kJsonChunk) {
      auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data() + data), length));
      if (!parsed) return Err{"glb json: " + parsed.error().display()};
      document = std::move(*parsed);
    } else if (type == kBinChunk) {
      bin = {data, length};
    }
    // Chunk data is padded to a multiple of 4: a length of 5 advances by 8. The step may pass the
    // end of the input, which just ends the loop.
    position = data + ((length + 3) & ~std::uint64_t(3));
  }
  if (!document) return Err{std::string("GLB missing JSON chunk")};
  if (!bin) return Err{std::string("GLB missing BIN chunk")};
  return GlbChunks{std::move(*document), bin->first, bin->second};
}

}  // namespace

Result<GltfSource> parse_glb_container(std::span<const std::uint8_t> bytes) {
  auto chunks = read_glb_chunks(bytes);
  if (!chunks) return Err{chunks.error()};
  GltfSource source;
  source.document = std::move(chunks->document);
  auto bin = bytes.subspan(chunks->bin_at, chunks->bin_size);
  source.buffer.assign(bin.begin(), bin.end());
  source.budget = DecodeBudget::for_input(bytes.size());
  return source;
}

Result<GltfSource> parse_glb_container(Bytes&& bytes) {
  auto chunks = read_glb_chunks(bytes);
  if (!chunks) return Err{chunks.error()};
  GltfSource source;
  source.document = std::move(chunks->document);
  // Taken before the resize below, since the budget depends on the full file size.
  source.budget = DecodeBudget::for_input(bytes.size());
  // The file's own memory becomes the buffer: the chunk moves to its front.
  std::memmove(bytes.data(), bytes.data() + chunks->bin_at, chunks->bin_size);
  bytes.resize(chunks->bin_size);
  source.buffer = std::move(bytes);
  return source;
}

Result<Bytes> decode_embedded_gltf_buffer(const json::Value& document) {
  const std::string external = "GLTF external buffers are not supported in this build";
  const json::Value* buffers = document.find("buffers");
  const json::Value::Array* list = buffers ? buffers->as_array() : nullptr;
  if (!list || list->empty() || !(*list)[0].is_object()) return Err{external};
  const json::Value* uri = (*list)[0].find("uri");
  const std::string* text = uri ? uri->as_string() : nullptr;
  std::size_t comma = text ? text->find(',') : std::string::npos;
  // A URI without a comma, such as a plain file name, is reported as external.
  if (comma == std::string::npos) return Err{external};
  auto decoded = decode_canonical_base64(text->substr(comma + 1));
  if (!decoded) return Err{"GLTF embedded buffer decode: " + decoded.error()};
  return std::move(*decoded);
}

Result<GltfSource> parse_gltf_text(std::span<const std::uint8_t> bytes) {
  auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed) return Err{"gltf json: " + parsed.error().display()};
  // The buffer is decoded while parsed still holds the document, which is moved out below.
  auto buffer = decode_embedded_gltf_buffer(*parsed);
  if (!buffer) return Err{buffer.error()};
  GltfSource source;
  source.document = std::move(*parsed);
  source.buffer = std::move(*buffer);
  source.budget = DecodeBudget::for_input(bytes.size());
  return source;
}

}  // namespace qv::scene3d
