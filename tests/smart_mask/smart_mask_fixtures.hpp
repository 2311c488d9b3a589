// What the smart-mask tests share: the generated models and NumPy answers, pictures as the page
// sends them, and an application whose runtimes look for models in a folder of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "image/png_encode.hpp"
#include "json/text.hpp"
#include "smart_mask/runtime.hpp"
#include "testing/fake_app.hpp"
#include "utils/base64.hpp"

namespace qv::smart_mask::testing {

namespace fs = std::filesystem;

template <class T>
std::vector<T> read_expected(const std::string& name) {
  std::ifstream in(std::string(QV_SM_EXPECTED) + "/" + name, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> out(raw.size() / sizeof(T));
  std::memcpy(out.data(), raw.data(), out.size() * sizeof(T));
  return out;
}

inline Bytes read_picture(const std::string& name) {
  auto v = read_expected<std::uint8_t>(name);
  return Bytes(v.begin(), v.end());
}

// The picture as a data URL of a PNG, as the page sends it.
inline std::string picture_data_url(const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
  Bytes png;
  auto st = image::write_png_rgba8(rgba, w, h, 6, {}, [&](const std::uint8_t* p, std::size_t n) {
    png.insert(png.end(), p, p + n);
    return Status<>(ok_unit);
  });
  EXPECT_TRUE(st.ok());
  return "data:image/png;base64," + base64_encode(png);
}

// A private copy of a generated model folder, which a test may break.
class ModelFolder {
 public:
  explicit ModelFolder(const std::string& from = QV_SM_MODELS) {
    root_ = fs::temp_directory_path() / ("qv-smart-mask-" + std::to_string(::getpid()) + "-" + std::to_string(next()));
    fs::create_directories(root_);
    fs::copy(from, root_, fs::copy_options::recursive);
  }
  ~ModelFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ModelFolder(const ModelFolder&) = delete;
  ModelFolder& operator=(const ModelFolder&) = delete;
  const fs::path& root() const { return root_; }
  fs::path file(const std::string& rel) const { return root_ / rel; }
  void write(const std::string& rel, const std::string& text) const { std::ofstream(file(rel), std::ios::binary) << text; }
  ModelLocations locations() const { return ModelLocations{root_, std::nullopt}; }

 private:
  static int next() {
    static std::atomic<int> n{0};
    return n++;
  }
  fs::path root_;
};

// The application with its runtimes pointed at the folder.
inline void use_models(qv::testing::FakeApp& app, const ModelFolder& folder) {
  app.state().get<SmartMaskRuntime>().locations = folder.locations();
  app.state().get<SmartMaskSamRuntime>().locations = folder.locations();
}

inline CommandResult call_command(qv::testing::FakeApp& app, CommandResult (*handler)(const CommandCall&),
                                  std::string_view name, const std::string& args_json) {
  auto args = json::parse(args_json);
  EXPECT_TRUE(args.ok()) << args_json;
  return handler(CommandCall{app, name, "main", *args});
}

inline std::string reply_text(const CommandResult& r) {
  if (!r.ok()) return "error: " + r.error();
  if (auto* t = std::get_if<JsonText>(&r->body)) return t->text;
  if (auto* v = std::get_if<json::Value>(&r->body)) return json::write_compact(*v);
  return "bytes";
}

}  // namespace qv::smart_mask::testing
