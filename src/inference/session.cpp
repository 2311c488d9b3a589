/*
 * Loads ONNX models into OpenCV nets and runs them on float tensors, with failures handed back as
 * error results. Both create functions go through open_net, which wraps the net in a shared Impl.
 * Session::run copies its arguments into a detached thread, which takes the net's lock, calls
 * forward_pass and publishes through a PendingRun, while the calling thread waits and polls for a
 * stop request. Impl and PendingRun are held by shared pointers because the detached thread can
 * outlive both the call and the session.
 */
#include "inference/session.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <thread>

#include "logging/logging.hpp"

namespace qv::inference {

std::optional<std::size_t> element_count(std::span<const std::int64_t> shape) {
  if (shape.empty()) return 0;
  std::size_t n = 1;
  for (std::int64_t d : shape) {
    if (d < 0) return std::nullopt;
    // Tested before multiplying, since an unsigned product would wrap unnoticed; a zero dimension
    // is let past to avoid dividing by it. The loop goes on after a zero, so [0, -1] is still
    // invalid while [2, 0, 3] counts 0.
    if (d != 0 && n > std::numeric_limits<std::size_t>::max() / std::size_t(d)) return std::nullopt;
    n *= std::size_t(d);
  }
  return n;
}

std::string format_shape(std::span<const std::int64_t> shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

Result<Tensor> make_tensor(std::vector<std::int64_t> shape, std::shared_ptr<const std::vector<float>> values) {
  auto n = element_count(shape);
  if (!n) return Err{"invalid tensor shape " + format_shape(shape)};
  // Null values count as none, so a tensor made here has a non-null pointer with at least one
  // value behind it.
  const std::size_t have = values ? values->size() : 0;
  if (*n == 0) return Err{"tensor shape " + format_shape(shape) + " holds no elements"};
  if (have != *n)
    return Err{"tensor shape " + format_shape(shape) + " needs " + std::to_string(*n) + " values, given " +
               std::to_string(have)};
  // forward_pass hands the dimensions to OpenCV as int, so a larger one would be cut short there.
  if (shape.size() > 8 || std::any_of(shape.begin(), shape.end(), [](std::int64_t d) { return d > INT32_MAX; }))
    return Err{"tensor shape " + format_shape(shape) + " is beyond this runtime"};
  return Tensor{std::move(shape), std::move(values)};
}

// Zero is accepted and makes open_net leave OpenCV's thread count as it is.
Status<> SessionOptions::set_intra_op_threads(int n) {
  if (n < 0) return Err{"thread count must not be negative"};
  intra_op_threads = n;
  return ok_unit;
}

Status<> SessionOptions::set_inter_op_threads(int n) {
  if (n < 0) return Err{"thread count must not be negative"};
  inter_op_threads = n;
  return ok_unit;
}

Status<> SessionOptions::set_graph_optimization_level(int level) {
  // Levels 0 to 99 pass; a refused one leaves the earlier setting in place.
  if (level < 0 || level > 99) return Err{"unknown graph optimisation level " + std::to_string(level)};
  graph_optimization_level = level;
  return ok_unit;
}

Status<> SessionOptions::add_config_entry(std::string key, std::string value) {
  if (key.empty()) return Err{"config key must not be empty"};
  // A repeated key replaces the earlier value.
  config[std::move(key)] = std::move(value);
  return ok_unit;
}

Status<> SessionOptions::append_execution_provider(std::string_view name) {
  if (name != "cpu") return Err{"execution provider " + std::string(name) + " is not available in this build"};
  providers.emplace_back(name);
  return ok_unit;
}

Environment& environment() {
  // Initialisation of a function-local static runs once even when threads race for it. The object
  // is never deleted, so the reference stays valid for code that runs during process exit.
  static Environment* env = [] {
    auto* e = new Environment("quorvane");
    log::info("quorvane::inference", "inference environment created",
              {{"runtime", std::string("OpenCV dnn ") + CV_VERSION}, {"providers", "cpu"}});
    return e;
  }();
  return *env;
}

// Shared by the session and its running passes; the net is used by forward_pass only under the
// lock.
struct Session::Impl {
  std::mutex net_lock;  // one forward pass at a time
  cv::dnn::Net net;
};

namespace {

// Calls read inside the try block, so that what OpenCV throws on an unreadable model becomes an
// error result. The text in what only names the model in the message about an empty net.
template <class Read>
Result<std::shared_ptr<Session::Impl>> open_net(const SessionOptions& options, const std::string& what, Read read) {
  try {
    auto impl = std::make_shared<Session::Impl>();
    impl->net = read();
    if (impl->net.empty()) return Err{"model " + what + " holds no layers"};
    impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    // OpenCV keeps one thread pool for the process, which must not be resized while a pass
    // runs: the first session's count holds for all.
    static std::once_flag pool_sized;
    std::call_once(pool_sized, [&] {
      if (options.intra_op_threads > 0) cv::setNumThreads(options.intra_op_threads);
    });
    return impl;
  } catch (const cv::Exception& e) {
    return Err{std::string(e.what())};
  } catch (const std::exception& e) {
    return Err{std::string(e.what())};
  }
}

}  // namespace

Result<std::shared_ptr<Session>> Session::create(Environment&, const SessionOptions& options,
                                                 const std::string& model_path) {
  auto impl = open_net(options, model_path, [&] { return cv::dnn::readNetFromONNX(model_path); });
  if (!impl) return Err{impl.error()};
  // The constructor is private, which rules out std::make_shared here.
  return std::shared_ptr<Session>(new Session(std::move(*impl)));
}

Result<std::shared_ptr<Session>> Session::create_from_bytes(Environment&, const SessionOptions& options,
                                                            std::span<const std::uint8_t> model) {
  auto impl = open_net(options, "in memory", [&] {
    return cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model.data()), model.size());
  });
  if (!impl) return Err{impl.error()};
  return std::shared_ptr<Session>(new Session(std::move(*impl)));
}

// Gives up only the session's own share of Impl. A pass still running holds another, so the net
// lives until that pass ends.
Session::~Session() = default;

namespace {

// Meeting point of a waiting run and its thread. The mutex guards done and answer, and the
// placeholder error is replaced before done turns true. If the caller leaves early, the thread
// still has a valid place to write to.
struct PendingRun {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  Result<std::vector<std::optional<Tensor>>> answer = Err{"run did not finish"};
};

// The caller must hold the net's lock. Exceptions are turned into errors here because one that
// escaped the detached thread would end the process.
Result<std::vector<std::optional<Tensor>>> forward_pass(Session::Impl& impl, const std::vector<Session::Input>& inputs,
                                                        const std::vector<std::string>& outputs) {
  try {
    for (const auto& [name, tensor] : inputs) {
      std::vector<int> dims(tensor.shape.begin(), tensor.shape.end());
      // The values outlive the run (the caller's tensor shares them), so the blob wraps them.
      cv::Mat blob(int(dims.size()), dims.data(), CV_32F, const_cast<float*>(tensor.values->data()));
      impl.net.setInput(blob, name);
    }
    // Only names the net knows are passed to forward; the others keep an empty slot in the answer.
    std::vector<std::string> present;
    for (const auto& name : outputs)
      if (impl.net.getLayerId(name) >= 0) present.push_back(name);
    std::vector<cv::Mat> mats;
    if (!present.empty()) impl.net.forward(mats, present);
    std::vector<std::optional<Tensor>> answer(outputs.size());
    std::size_t k = 0;
    // Walks both lists in step, since present keeps the order of outputs. For outputs a, x, b with
    // x unknown, present is a, b: a takes mats[0], x differs from b and is skipped, then b takes
    // mats[1].
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (k >= present.size() || present[k] != outputs[i]) continue;
      const cv::Mat& m = mats[k++];
      // One output of another type fails the whole run, including outputs already converted.
      if (m.depth() != CV_32F) return Err{"output " + outputs[i] + " is not f32"};
      // The range copy below needs the values in one unbroken block. Copying them also frees the
      // answer from the net's buffers, which a later pass may overwrite.
      cv::Mat c = m.isContinuous() ? m : m.clone();
      Tensor t;
      for (int d = 0; d < c.dims; ++d) t.shape.push_back(c.size[d]);
      const float* p = c.ptr<float>();
      t.values = std::make_shared<const std::vector<float>>(p, p + c.total());
      answer[i] = std::move(t);
    }
    return answer;
  } catch (const cv::Exception& e) {
    return Err{std::string(e.what())};
  } catch (const std::exception& e) {
    return Err{std::string(e.what())};
  }
}

// Null options never stop a run, and an unset stop_when is not called.
bool should_stop(const RunOptions* o) { return o && (o->terminate_requested() || (o->stop_when && o->stop_when())); }

}  // namespace

Result<std::vector<std::optional<Tensor>>> Session::run(const std::shared_ptr<RunOptions>& options,
                                                        std::span<const Input> inputs,
                                                        std::span<const std::string> outputs) {
  if (should_stop(options.get())) return Err{std::string(kTerminatedText)};
  // The thread gets its own copies of the inputs and names, because the caller's spans may be gone
  // when a terminated run returns early. Copying a tensor shares its values.
  auto pending = std::make_shared<PendingRun>();
  // The pass runs on a thread of its own so that a terminated run can answer while OpenCV,
  // which has no way to stop a forward pass, finishes it.
  std::thread([impl = impl_, pending, ins = std::vector<Input>(inputs.begin(), inputs.end()),
               outs = std::vector<std::string>(outputs.begin(), outputs.end())] {
    // The inner scope releases the net before the result is published, so the next run can start
    // without waiting for this caller.
    auto answer = [&] {
      std::lock_guard<std::mutex> turn(impl->net_lock);
      return forward_pass(*impl, ins, outs);
    }();
    std::lock_guard<std::mutex> g(pending->m);
    pending->answer = std::move(answer);
    pending->done = true;
    pending->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> l(pending->m);
  // Neither the terminate switch nor stop_when signals the condition variable, so the wait is cut
  // into 5 ms slices to notice them. An answer that is already done wins over a late stop request.
  // stop_when is called with the mutex held, so a slow one delays the thread's publishing.
  while (!pending->done) {
    if (should_stop(options.get())) return Err{std::string(kTerminatedText)};
    pending->cv.wait_for(l, std::chrono::milliseconds(5));
  }
  return std::move(pending->answer);
}

}  // namespace qv::inference
