/*
 * Turns a GLB or GLTF model, with the buffers and images it refers to, into one self-contained
 * file, and registers that file and its images in the asset store. The input is parsed, its
 * buffers are joined into one binary, buffer views are moved to match, images are imported and
 * materials are annotated with the resulting asset ids; then the edited document is written out
 * again. The order matters, since images are cut from the joined binary through the moved views,
 * and materials need the image ids. OBJ input is stored as it is. Assets added by a failed import
 * are taken out again.
 */
#include "scene3d/model_import.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "image/lanczos_resize.hpp"
#include "image/png_encode.hpp"
#include "json/text.hpp"
#include "text/svg_asset.hpp"
#include "utils/base64.hpp"

namespace qv::scene3d {
namespace {

// These are compared with values read by le32 and written by append_le32, so they hold the tags as
// little-endian integers.
constexpr std::uint32_t kMagicGlb = 0x46546C67;
constexpr std::uint32_t kChunkJson = 0x4E4F534A;
constexpr std::uint32_t kChunkBin = 0x004E4942;

// The caller must make sure that four bytes exist at the offset. Each byte is widened to 32
// unsigned bits before its shift, so a high top byte does not land in a sign bit.
std::uint32_t le32(const Bytes& b, std::uint64_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

void append_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// Changes A to Z and nothing else, independent of the locale; bytes of multi-byte characters pass
// through unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Points into the document itself, so edits through the result change what is later written. A
// missing member and one of another kind both give null.
json::Value::Array* array_of(json::Value& doc, std::string_view key) {
  json::Value* v = doc.find(key);
  return v ? v->as_array() : nullptr;
}

std::optional<std::uint64_t> unsigned_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m ? m->as_u64() : std::nullopt;
}

// The object a member is written into: null entries become objects; other kinds are left alone.
json::Value::Object* writable_object(json::Value& v) {
  if (v.is_null()) v = json::Value::Object{};
  return v.as_object();
}

// Returns null when the owner or its extras is neither null nor an object. Callers then skip the
// annotation and leave the model's own value in place.
json::Value::Object* extras_of(json::Value& owner) {
  json::Value::Object* o = writable_object(owner);
  if (!o) return nullptr;
  return writable_object((*o)["extras"]);
}

struct GlbParts {
  json::Value document;
  Bytes binary;
};

// Reads the header, then walks the chunks. BIN chunks are joined in order, a later JSON chunk
// replaces an earlier one, and chunks of other types are skipped.
Result<GlbParts> read_glb_for_bundle(const Bytes& in) {
  if (in.size() < 12 || le32(in, 0) != kMagicGlb) return Err{std::string("Invalid GLB header")};
  const std::uint32_t version = le32(in, 4);
  if (version != 2) return Err{"Unsupported GLB version " + std::to_string(version) + "; GLTF 2.0 is required"};
  // The declared length bounds the walk, not the input size, so bytes after it are ignored.
  // Holding it in 64 bits keeps the offset sums below from wrapping.
  const std::uint64_t total = le32(in, 8);
  if (total > in.size()) return Err{std::string("Truncated GLB payload")};
  // 20 bytes are the 12-byte header and one 8-byte chunk header, the least that a file with a JSON
  // chunk can have.
  if (total < 20) return Err{std::string("GLB is missing its JSON chunk")};
  std::optional<json::Value> document;
  GlbParts parts;
  std::uint64_t at = 12;
  // A chunk header needs 8 bytes, so a shorter tail ends the walk without an error.
  while (at + 8 <= total) {
    const std::uint64_t length = le32(in, at);
    const std::uint32_t type = le32(in, at + 4);
    const std::uint64_t data = at + 8;
    if (data + length > total) return Err{std::string("Truncated GLB chunk")};
    if (type == kChunkBin) {
      parts.binary.insert(parts.binary.end(), in.begin() + std::ptrdiff_t(data),
                          in.begin() + std::ptrdiff_t(data + length));
    } else if (type == kChunkJson) {
      auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(in.data() + data), length));
      if (!parsed) return Err{"Couldn't read GLB JSON: " + parsed.error().display()};
      document = std::move(*parsed);
    }
    at = data + length;
  }
  if (!document) return Err{std::string("GLB is missing its JSON chunk")};
  parts.document = std::move(*document);
  return parts;
}

Result<Bytes> percent_decode_payload(std::string_view payload) {
  Bytes out;
  out.reserve(payload.size());
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] != '%') {
      out.push_back(std::uint8_t(payload[i]));
      continue;
    }
    // An escape takes three characters counting the percent sign. In "ab%2" the sign is at index 2
    // of 4, which leaves two, so the payload is rejected.
    if (payload.size() - i < 3)
      return Err{std::string("Malformed percent escape in GLTF data URI")};
    std::string_view hex = payload.substr(i + 1, 2);
    if (hex.starts_with('+')) hex.remove_prefix(1);
    unsigned value = 0;
    bool good = !hex.empty();
    for (char c : hex) {
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) good = false;
      // Two hex digits give at most 255, so the value fits a byte: "%41" becomes 4 * 16 + 1 = 65.
      // A bad digit counts as 0 here and is rejected after the loop.
      value = value * 16 + unsigned(std::max(d, 0));
    }
    if (!good) return Err{std::string("Malformed GLTF data URI escape")};
    out.push_back(std::uint8_t(value));
    // Skips the two digits; the loop's own increment steps past the percent sign.
    i += 2;
  }
  return out;
}

// Opens a path relative to the folder descriptor and lets the kernel enforce the confinement while
// it resolves the name. Checking the path first and opening it afterwards would leave a gap in
// which the folder could change.
Result<Bytes> read_sidecar(const std::string& uri, int folder) {
  const std::string failed = "Couldn't read GLTF sidecar '" + uri + "': ";
  // A NUL would end the name early and open another file than the one named.
  if (uri.find('\0') != std::string::npos) return Err{failed + std::strerror(ENOENT)};
  open_how how{};
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; read_model_file then
  // refuses whatever is not a regular file. O_NOCTTY stops a terminal device from becoming the
  // controlling terminal.
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // Beneath the folder and through no link at all: a link inside the folder could lead out.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, folder, uri.c_str(), &how, sizeof how);
  if (fd < 0) {
    // EXDEV reports a path that leaves the folder and ELOOP a link on the way, so both get the
    // message about escaping instead of the plain system error.
    if (errno == EXDEV || errno == ELOOP) return Err{"GLTF sidecar escapes the selected model folder: " + uri};
    return Err{failed + std::strerror(errno)};
  }
  OwnedFd file{static_cast<int>(fd)};
  return read_model_file(file.get(), failed);
}

// A name that is missing, not text or made up of whitespace alone is replaced by the kind and a
// number counted from 1, so index 0 gives "Material 1".
std::string meta_name(const json::Value& entry, const char* kind, std::size_t index) {
  const json::Value* name = entry.find("name");
  const std::string* text = name ? name->as_string() : nullptr;
  if (text && text->find_first_not_of(" \t\n\r\f\v") != std::string::npos) return *text;
  return std::string(kind) + " " + std::to_string(index + 1);
}

// The image identifier a material's texture reference leads to.
std::optional<std::string> texture_asset(const json::Value* reference, const json::Value::Array& textures,
                                         const std::vector<std::string>& image_ids) {
  if (!reference) return std::nullopt;
  auto index = unsigned_member(*reference, "index");
  if (!index || *index >= textures.size()) return std::nullopt;
  auto source = unsigned_member(textures[*index], "source");
  if (!source || *source >= image_ids.size()) return std::nullopt;
  return image_ids[*source];
}

// The assets the store did not hold before, removed when an import fails.
class NewAssets {
 public:
  explicit NewAssets(AssetStore& store) : store_(store) {}
  void note(const std::string& id, bool existed) {
    if (!existed) ids_.push_back(id);
  }
  bool held(const std::string& id) {
    auto entries = store_.entries->lock();
    return entries.ok() && (*entries)->contains(id);
  }
  // Erases just the ids noted as new, so assets that the store held before this import survive its
  // failure.
  void remove_all() {
    auto entries = store_.entries->lock();
    if (!entries.ok()) return;
    for (const std::string& id : ids_) (*entries)->erase(id);
  }

 private:
  AssetStore& store_;
  std::vector<std::string> ids_;
};

// Builds one texture with occlusion in red and the metallic-roughness image's green and blue in
// their own channels. The result is stored like any other image and noted in created, so a later
// failure removes it too.
Result<std::string> pack_orm(AssetStore& store, const std::string& occlusion_id, const std::string& mr_id,
                             NewAssets& created) {
  SharedAssetImage occlusion = load_decoded_asset_image(store, occlusion_id);
  if (!occlusion) return Err{std::string("Couldn't decode GLTF occlusion texture")};
  SharedAssetImage mr = load_decoded_asset_image(store, mr_id);
  if (!mr) return Err{std::string("Couldn't decode GLTF metallic-roughness texture")};
  // Width and height are each the larger of the two, so neither image is shrunk: 1024x512 with
  // 512x1024 gives 1024x1024. Both buffers must have this size, because the loop below reads them
  // with one index.
  const std::uint32_t w = std::max(occlusion->width, mr->width), h = std::max(occlusion->height, mr->height);
  auto fitted = [&](const AssetImage& img) {
    return img.width == w && img.height == h ? img.pixels : lanczos3_resize_rgba(img.pixels, img.width, img.height, w, h);
  };
  const Bytes o = fitted(*occlusion), m = fitted(*mr);
  Bytes packed(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    packed[4 * i] = o[4 * i];
    packed[4 * i + 1] = m[4 * i + 1];
    packed[4 * i + 2] = m[4 * i + 2];
    packed[4 * i + 3] = 255;
  }
  Bytes png;
  auto written = image::write_png_rgba8(packed, w, h, 6, {}, [&](const std::uint8_t* d, std::size_t n) -> Status<> {
    png.insert(png.end(), d, d + n);
    return ok_unit;
  });
  if (!written) return Err{"Couldn't pack GLTF ORM texture: " + written.error()};
  // Asked before the import, while png still holds its bytes; the call below moves them away.
  const bool existed = created.held(content_asset_id(png));
  auto meta = import_image_asset_bytes(store, std::move(png), "gltf-orm.png");
  if (!meta) return Err{meta.error()};
  created.note(meta->assetId, existed);
  return meta->assetId;
}

// Resolves each material's texture references to asset ids and records them in its extras. It
// relies on image_ids being in the order of the document's images, since a texture's source
// indexes both.
Status<> annotate_materials(AssetStore& store, json::Value& doc, const std::vector<std::string>& image_ids,
                            std::vector<std::string>& related, NewAssets& created) {
  static const json::Value::Array kNone;
  const json::Value::Array* tex = array_of(doc, "textures");
  const json::Value::Array textures = tex ? *tex : kNone;
  json::Value::Array* materials = array_of(doc, "materials");
  if (!materials) return ok_unit;
  for (json::Value& material : *materials) {
    // Walks a slash-separated path from the material, starting at 1 to skip the leading slash. For
    // "/normalTexture" one lookup is made; "/pbrMetallicRoughness/baseColorTexture" takes two. A
    // missing step ends the walk with null.
    auto ref = [&](std::string_view path) -> const json::Value* {
      const json::Value* at = &material;
      std::size_t start = 1;
      while (at && start <= path.size()) {
        std::size_t slash = path.find('/', start);
        at = at->find(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
      }
      return at;
    };
    auto base = texture_asset(ref("/pbrMetallicRoughness/baseColorTexture"), textures, image_ids);
    auto normal = texture_asset(ref("/normalTexture"), textures, image_ids);
    auto mr = texture_asset(ref("/pbrMetallicRoughness/metallicRoughnessTexture"), textures, image_ids);
    auto occlusion = texture_asset(ref("/occlusionTexture"), textures, image_ids);
    auto emissive = texture_asset(ref("/emissiveTexture"), textures, image_ids);
    std::optional<std::string> orm;
    // Packing is needed just when both textures exist and differ. With one of them missing, or
    // both leading to the same asset, the existing image serves as it is and no new asset is made.
    if (!occlusion) {
      orm = mr;
    } else if (!mr || *mr == *occlusion) {
      orm = occlusion;
    } else {
      auto packed = pack_orm(store, *occlusion, *mr, created);
      if (!packed) return Err{packed.error()};
      related.push_back(*packed);
      orm = *packed;
    }
    auto text_or_null = [](const std::optional<std::string>& id) { return id ? json::Value(*id) : json::Value(nullptr); };
    if (json::Value::Object* extras = extras_of(material))
      (*extras)["quorvane"] = json::Value::Object{{"baseColorAssetId", text_or_null(base)},
                                                  {"emissiveAssetId", text_or_null(emissive)},
                                                  {"normalAssetId", text_or_null(normal)},
                                                  {"ormAssetId", text_or_null(orm)}};
  }
  return ok_unit;
}

// Does the work of an import and leaves the cleanup to its callers: on an error, assets already
// added stay in the store until the caller runs remove_all on created.
Result<BundledModel> bundle(AssetStore& store, const Bytes& input, const std::string& file_name, int folder,
                            NewAssets& created) {
  // The file name's extension decides how the input is parsed and which form is written back, not
  // the content.
  const bool glb = lower_ascii(file_name).ends_with(".glb");
  GlbParts parts;
  if (glb) {
    auto read = read_glb_for_bundle(input);
    if (!read) return Err{read.error()};
    parts = std::move(*read);
  } else {
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
    if (!parsed) return Err{"Couldn't read GLTF JSON: " + parsed.error().display()};
    parts.document = std::move(*parsed);
  }
  json::Value& doc = parts.document;
  const json::Value* asset = doc.find("asset");
  const json::Value* version = asset ? asset->find("version") : nullptr;
  const std::string* version_text = version ? version->as_string() : nullptr;
  // The version is text such as "2.0"; a missing version, or one stored as a number, is refused as
  // well.
  if (!version_text || !version_text->starts_with('2')) return Err{std::string("GLTF 2.0 is required")};

  // One binary buffer, each source buffer at a 4-byte boundary, its running size held to what a
  // GLB can carry before anything is appended.
  Bytes binary;
  std::vector<std::uint64_t> offsets;
  // Rounds the current size up to a multiple of 4: after 5 bytes the next buffer starts at 8, and
  // resize fills the gap with zeros. The offset recorded here is what the views of that buffer are
  // later moved by.
  auto append = [&](const Bytes& bytes) -> Status<> {
    const std::uint64_t at = (binary.size() + 3) / 4 * 4;
    if (at + bytes.size() >= kGlbContainerLimit) return Err{std::string("Bundled GLB exceeds the 4 GiB container limit")};
    binary.resize(at);
    offsets.push_back(at);
    binary.insert(binary.end(), bytes.begin(), bytes.end());
    return ok_unit;
  };
  json::Value::Array* buffers = array_of(doc, "buffers");
  if (buffers && !buffers->empty()) {
    // Each buffer must either append and record an offset or fail the import. Skipping one would
    // shift the later entries of offsets, and views would then point into the wrong buffer.
    for (std::size_t i = 0; i < buffers->size(); ++i) {
      const json::Value* uri = (*buffers)[i].find("uri");
      const std::string* uri_text = uri ? uri->as_string() : nullptr;
      if (uri_text) {
        auto loaded = load_gltf_uri(*uri_text, folder);
        if (!loaded) return Err{loaded.error()};
        if (auto s = append(loaded->bytes); !s) return Err{s.error()};
      } else if (i == 0 && glb && !parts.binary.empty()) {
        if (auto s = append(parts.binary); !s) return Err{s.error()};
      } else {
        return Err{"GLTF buffer " + std::to_string(i) + " has no embedded or external payload"};
      }
    }
  } else if (!parts.binary.empty()) {
    // The document lists no buffers, so the GLB's binary is taken over whole as buffer 0, and
    // views that name buffer 0 or none still resolve.
    binary = std::move(parts.binary);
    offsets = {0};
  }

  if (json::Value::Array* views = array_of(doc, "bufferViews")) {
    for (json::Value& view : *views) {
      // A view without a buffer member counts as using buffer 0. With no buffers collected,
      // offsets is empty and even that index is refused.
      const std::uint64_t index = unsigned_member(view, "buffer").value_or(0);
      if (index >= offsets.size()) return Err{"GLTF bufferView references missing buffer " + std::to_string(index)};
      json::Value::Object* o = writable_object(view);
      if (!o) continue;
      // The new offset is the buffer's start in the joined binary plus the view's own offset: a
      // buffer placed at 8 and a view at 16 give 24.
      std::uint64_t offset = offsets[index], old = unsigned_member(view, "byteOffset").value_or(0);
      // On overflow the offset becomes the largest value, so an image read through this view fails
      // its bounds check instead of wrapping to a valid position.
      if (__builtin_add_overflow(offset, old, &offset)) offset = ~std::uint64_t(0);
      (*o)["buffer"] = json::Value(std::uint64_t(0));
      (*o)["byteOffset"] = json::Value(offset);
    }
  }

  std::vector<std::string> image_ids, related;
  // Adds one id per image, in order, so that texture sources can index the list. An image that
  // cannot be loaded or imported fails the whole model.
  if (json::Value::Array* images = array_of(doc, "images")) {
    const json::Value::Array* views = array_of(doc, "bufferViews");
    for (std::size_t i = 0; i < images->size(); ++i) {
      json::Value& image = (*images)[i];
      const std::string index = std::to_string(i);
      const json::Value* declared = image.find("mimeType");
      std::optional<std::string> mime;
      if (declared && declared->as_string()) mime = *declared->as_string();
      const json::Value* uri = image.find("uri");
      const std::string* uri_text = uri ? uri->as_string() : nullptr;
      Bytes bytes;
      std::string name;
      if (uri_text) {
        auto loaded = load_gltf_uri(*uri_text, folder);
        if (!loaded) return Err{loaded.error()};
        bytes = std::move(loaded->bytes);
        // A type declared on the image wins over the one in its data URI. Here it serves to pick
        // the extension of a generated file name.
        if (!mime) mime = loaded->mime;
        if (!uri_text->starts_with("data:")) {
          std::string_view u = *uri_text;
          std::size_t slash = u.find_last_of("/\\");
          name = std::string(slash == std::string_view::npos ? u : u.substr(slash + 1));
        }
      } else {
        auto view_index = image.is_object() ? unsigned_member(image, "bufferView") : std::nullopt;
        if (!view_index) return Err{"GLTF image " + index + " has no URI or bufferView"};
        if (!views || *view_index >= views->size()) return Err{"GLTF image " + index + " references a missing bufferView"};
        const json::Value& view = (*views)[*view_index];
        if (view.is_object()) {
          // The views were already moved above, so this offset counts from the start of the joined
          // binary and not from the original buffer.
          std::uint64_t start = unsigned_member(view, "byteOffset").value_or(0), end;
          if (__builtin_add_overflow(start, unsigned_member(view, "byteLength").value_or(0), &end)) end = ~0ull;
          if (end > binary.size()) return Err{"GLTF image " + index + " is outside its buffer"};
          bytes.assign(binary.begin() + std::ptrdiff_t(start), binary.begin() + std::ptrdiff_t(end));
        }
      }
      // Data URIs and images from views have no file name, so one is made from the index, such as
      // gltf-image-0.png. A type other than JPEG or WebP, or none, gets png.
      if (name.empty()) {
        const char* ext = mime == "image/jpeg" ? "jpg" : mime == "image/webp" ? "webp" : "png";
        name = "gltf-image-" + index + "." + ext;
      }
      // The id and the check must come before the import, which is given the bytes by move.
      const std::string id = content_asset_id(bytes);
      const bool existed = created.held(id);
      auto meta = import_image_asset_bytes(store, std::move(bytes), name);
      if (!meta) return Err{meta.error()};
      created.note(meta->assetId, existed);
      image_ids.push_back(meta->assetId);
      related.push_back(meta->assetId);
      if (json::Value::Object* extras = extras_of(image)) (*extras)["quorvaneAssetId"] = json::Value(meta->assetId);
    }
  }
  if (auto s = annotate_materials(store, doc, image_ids, related, created); !s) return Err{s.error()};
  // One asset can be listed several times, for example when two materials pack the same pair of
  // textures. std::unique drops equal neighbours alone, so the list is sorted first.
  std::sort(related.begin(), related.end());
  related.erase(std::unique(related.begin(), related.end()), related.end());

  BundledModel out;
  out.relatedAssetIds = std::move(related);
  out.modelMaterials = collect_model_material_metas(doc.find("materials"));
  if (const json::Value::Array* animations = array_of(doc, "animations")) {
    const json::Value::Array* accessors = array_of(doc, "accessors");
    for (std::size_t i = 0; i < animations->size(); ++i) {
      const json::Value& anim = (*animations)[i];
      // An animation lasts as long as its latest key time, read from the max of each sampler's
      // input accessor: samplers ending at 1.5 and 2.0 give 2.0. Samplers without a usable max are
      // skipped, and with none left the duration stays 0.
      double duration = 0;
      const json::Value* samplers = anim.find("samplers");
      if (samplers && samplers->as_array())
        for (const json::Value& s : *samplers->as_array()) {
          auto input = unsigned_member(s, "input");
          if (!input || !accessors || *input >= accessors->size()) continue;
          const json::Value* max = (*accessors)[*input].find("max");
          const json::Value::Array* m = max ? max->as_array() : nullptr;
          auto v = m && !m->empty() ? (*m)[0].as_f64() : std::nullopt;
          if (v && *v > duration) duration = *v;
        }
      out.modelAnimations.push_back({std::uint32_t(i), meta_name(anim, "Animation", i), float(duration)});
    }
  }

  json::Value::Object* root = writable_object(doc);
  if (!root) return Err{std::string("GLTF 2.0 is required")};
  // The one buffer that replaces the document's list. The views already point to buffer 0, so the
  // list must be swapped before the document is written. The length is that of the data, without
  // the padding a GLB chunk may add.
  json::Value::Object single{{"byteLength", json::Value(std::uint64_t(binary.size()))}};
  if (glb) {
    (*root)["buffers"] = json::Value::Array{json::Value(std::move(single))};
    auto container = write_glb_container(doc, binary);
    if (!container) return Err{container.error()};
    out.bytes = std::move(*container);
  } else {
    // A GLTF result stays JSON text and carries the binary as a base64 data URI, so it needs no
    // sidecar files.
    single["uri"] = json::Value("data:application/octet-stream;base64," + base64_encode(binary));
    (*root)["buffers"] = json::Value::Array{json::Value(std::move(single))};
    const std::string text = json::write_compact(doc);
    out.bytes.assign(text.begin(), text.end());
  }
  return out;
}

}  // namespace

// Reads from the descriptor's current position and leaves the descriptor open for the caller. The
// failed prefix starts each system error message, so callers can name the file.
Result<Bytes> read_model_file(int fd, std::string_view failed) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{std::string(failed) + std::strerror(errno)};
  // Directories, pipes and devices all get the EISDIR text. The size below is used to allocate the
  // buffer, and it is meaningful for regular files.
  if (!S_ISREG(st.st_mode)) return Err{std::string(failed) + std::strerror(EISDIR)};
  if (std::uint64_t(st.st_size) >= kGlbContainerLimit)
    return Err{std::string("Bundled GLB exceeds the 4 GiB container limit")};
  Bytes data(std::size_t(st.st_size));
  std::size_t got = 0;
  // A read may return less than asked, so it repeats until the buffer is full, and a call
  // interrupted by a signal is tried again. If the file shrank after fstat, the read of 0 bytes
  // ends the loop and the resize below cuts off the unused tail.
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{std::string(failed) + std::strerror(errno)};
    if (n == 0) break;
    got += std::size_t(n);
  }
  data.resize(got);
  return data;
}

std::optional<std::string> model_mime_from_path(std::string_view file_name) {
  std::size_t slash = file_name.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file and not an extension, so ".glb" has no type while "a.GLB" is
  // a GLB.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  const std::string ext = lower_ascii(name.substr(dot + 1));
  if (ext == "gltf") return "model/gltf+json";
  if (ext == "glb") return "model/gltf-binary";
  if (ext == "obj") return "model/obj";
  return std::nullopt;
}

// Data URIs are decoded in place and carry their type; other URIs are read from the folder and
// return no type. A negative folder means that the model has no folder, so sidecars are refused.
Result<LoadedUri> load_gltf_uri(const std::string& uri, int folder) {
  if (!uri.starts_with("data:")) {
    if (uri.find("://") != std::string::npos)
      return Err{std::string("Remote GLTF sidecars are not imported; download the model folder first")};
    // Catches drive paths such as "C:model.bin", which start with neither kind of slash.
    const bool drive = uri.size() >= 2 && std::isalpha(static_cast<unsigned char>(uri[0])) && uri[1] == ':';
    if (uri.starts_with('/') || uri.starts_with('\\') || drive)
      return Err{"GLTF sidecar must be a relative local path: " + uri};
    if (folder < 0) return Err{"GLTF references external sidecar '" + uri + "'; import it from a file path"};
    auto bytes = read_sidecar(uri, folder);
    if (!bytes) return Err{bytes.error()};
    return LoadedUri{std::move(*bytes), std::nullopt};
  }
  const std::size_t comma = uri.find(',');
  if (comma == std::string::npos) return Err{std::string("Malformed GLTF data URI")};
  // The 5 skips "data:". In "data:image/png;base64,AAAA" the comma is at 21, so the header is the
  // 16 characters "image/png;base64" and the type ends at its semicolon.
  const std::string_view header = std::string_view(uri).substr(5, comma - 5);
  const std::string_view payload = std::string_view(uri).substr(comma + 1);
  std::optional<std::string> mime;
  if (std::string_view type = header.substr(0, header.find(';')); !type.empty()) mime = std::string(type);
  LoadedUri out;
  out.mime = mime;
  if (header.ends_with(";base64")) {
    auto decoded = base64_decode(std::string(payload));
    if (!decoded) return Err{"Couldn't decode GLTF data URI: " + decoded.error()};
    out.bytes = std::move(*decoded);
  } else {
    auto decoded = percent_decode_payload(payload);
    if (!decoded) return Err{decoded.error()};
    out.bytes = std::move(*decoded);
  }
  return out;
}

// Writes a header, a JSON chunk and a BIN chunk, the last one even when the binary is empty.
Result<Bytes> write_glb_container(const json::Value& document, const Bytes& binary) {
  std::string text = json::write_compact(document);
  // Both chunks are rounded up to 4 bytes, and 28 is the 12-byte header plus two 8-byte chunk
  // headers. Text of 5 bytes and a binary of 6 give 8 + 28 + 8 = 44.
  const std::uint64_t j = (std::uint64_t(text.size()) + 3) / 4 * 4, b = (std::uint64_t(binary.size()) + 3) / 4 * 4;
  std::uint64_t total;
  if (__builtin_add_overflow(j, 28, &total) || __builtin_add_overflow(total, b, &total))
    return Err{std::string("Bundled GLB total length overflowed")};
  // The format stores lengths in 32 bits; this check has to pass before the narrowing casts below,
  // which would otherwise cut a large length short.
  if (j >= kGlbContainerLimit || b >= kGlbContainerLimit || total >= kGlbContainerLimit)
    return Err{std::string("Bundled GLB exceeds the 4 GiB container limit")};
  // JSON is padded with spaces, which a parser skips; zeros would be invalid there. The binary
  // gets its zero padding from the final resize.
  text.resize(j, ' ');
  Bytes out;
  out.reserve(total);
  append_le32(out, kMagicGlb);
  append_le32(out, 2);
  append_le32(out, std::uint32_t(total));
  append_le32(out, std::uint32_t(j));
  append_le32(out, kChunkJson);
  out.insert(out.end(), text.begin(), text.end());
  append_le32(out, std::uint32_t(b));
  append_le32(out, kChunkBin);
  out.insert(out.end(), binary.begin(), binary.end());
  out.resize(total, 0);
  return out;
}

std::vector<ModelMaterialMeta> collect_model_material_metas(const json::Value* materials) {
  std::vector<ModelMaterialMeta> out;
  const json::Value::Array* list = materials ? materials->as_array() : nullptr;
  if (!list) return out;
  for (std::size_t i = 0; i < list->size(); ++i) out.push_back({std::uint32_t(i), meta_name((*list)[i], "Material", i)});
  return out;
}

// Returns the bundle without registering the model itself, though its images are in the store once
// this succeeds.
Result<BundledModel> bundle_gltf_model(AssetStore& store, const Bytes& bytes, const std::string& file_name, int folder) {
  NewAssets created(store);
  auto out = bundle(store, bytes, file_name, folder, created);
  if (!out) created.remove_all();
  return out;
}

Result<AssetMeta> import_model_bytes(AssetStore& store, Bytes bytes, const std::string& file_name, int folder) {
  auto mime = model_mime_from_path(file_name);
  if (!mime) return Err{std::string("Unsupported 3D model format; use GLB, GLTF, or OBJ")};
  if (*mime == "model/obj") {
    // The id is computed before the bytes are moved into the store. An OBJ is kept byte for byte,
    // and no materials or textures are collected for it.
    const std::string id = content_asset_id(bytes);
    return register_asset_bytes(store, id, std::move(bytes), file_name, *mime, 0, 0, false, std::nullopt);
  }
  // Calls bundle directly and keeps created in scope, because registering the model can still fail
  // after bundling, and the new images must then be removed as well.
  NewAssets created(store);
  auto bundled = bundle(store, bytes, file_name, folder, created);
  if (!bundled) {
    created.remove_all();
    return Err{bundled.error()};
  }
  // The id comes from the bundled bytes, not the input, so a changed sidecar gives a different id
  // even when the model file is the same.
  const std::string id = content_asset_id(bundled->bytes);
  auto meta = register_asset_bytes(store, id, std::move(bundled->bytes), file_name, *mime, 0, 0, false, std::nullopt);
  if (!meta) {
    created.remove_all();
    return Err{meta.error()};
  }
  // Set on the returned metadata after registration.
  meta->relatedAssetIds = std::move(bundled->relatedAssetIds);
  meta->modelMaterials = std::move(bundled->modelMaterials);
  meta->modelAnimations = std::move(bundled->modelAnimations);
  return meta;
}

}  // namespace qv::scene3d
