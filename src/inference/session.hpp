// The inference layer: ONNX models run on the CPU through OpenCV's dnn module, behind the shape
// of the ONNX Runtime interface the callers are written against: one process-wide environment,
// session options, sessions and float tensors, and run options whose terminate switch ends a
// run early. OpenCV's headers stay in this folder's .cpp files.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/result.hpp"

namespace qv::inference {

// Row-major f32 values with their dimensions. The values are shared and never changed once a
// tensor holds them, so a run can read them while the caller keeps its own reference.
struct Tensor {
  std::vector<std::int64_t> shape;
  std::shared_ptr<const std::vector<float>> values;
};

// The number of elements of a shape; nothing for a negative dimension or an overflow.
std::optional<std::size_t> element_count(std::span<const std::int64_t> shape);
// "[1, 3, 64, 64]"
std::string format_shape(std::span<const std::int64_t> shape);
// Fails unless the values are exactly as many as the shape holds (an empty shape holds none).
Result<Tensor> make_tensor(std::vector<std::int64_t> shape, std::shared_ptr<const std::vector<float>> values);

// Shared between a run and whoever may stop it. Setting the switch makes a waiting or running
// run answer kTerminatedText; `stop_when`, polled while the run waits, stops it the same way.
class RunOptions {
 public:
  void set_terminate() noexcept { terminate_.store(true); }
  bool terminate_requested() const noexcept { return terminate_.load(); }
  std::function<bool()> stop_when;

 private:
  std::atomic<bool> terminate_{false};
};
inline constexpr std::string_view kTerminatedText = "Exiting due to terminate flag being set to true.";

struct SessionOptions {
  int graph_optimization_level = 1;
  bool sequential_execution = true;
  int intra_op_threads = 1;
  int inter_op_threads = 1;
  std::map<std::string, std::string, std::less<>> config;
  std::vector<std::string> providers;  // in the order they were appended

  Status<> set_intra_op_threads(int n);
  Status<> set_inter_op_threads(int n);
  Status<> set_graph_optimization_level(int level);
  Status<> add_config_entry(std::string key, std::string value);
  // Only "cpu" runs here; another name answers an error and is not appended.
  Status<> append_execution_provider(std::string_view name);
};

class Environment {
 public:
  explicit Environment(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};
// The process-wide environment, created (and logged) by the first caller.
Environment& environment();

class Session {
 public:
  // Reads and prepares the model file; the options' thread counts become OpenCV's (process-wide).
  static Result<std::shared_ptr<Session>> create(Environment& env, const SessionOptions& options,
                                                 const std::string& model_path);
  // The same from model bytes already in memory (for instance the ones whose digest was checked).
  static Result<std::shared_ptr<Session>> create_from_bytes(Environment& env, const SessionOptions& options,
                                                            std::span<const std::uint8_t> model);
  ~Session();

  using Input = std::pair<std::string, Tensor>;
  // One answer per asked output, nothing for a name the model does not produce. Runs of one
  // session take turns; a terminated run answers at once while the model finishes in the
  // background and lets the next run in only then.
  Result<std::vector<std::optional<Tensor>>> run(const std::shared_ptr<RunOptions>& options,
                                                 std::span<const Input> inputs,
                                                 std::span<const std::string> outputs);

  struct Impl;

 private:
  explicit Session(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::inference
