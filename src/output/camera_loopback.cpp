// The camera device on Linux: a v4l2loopback output node. An idle node opened with
// exclusive_caps reports output only, so it is recognised by its card name, not by capability.
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "output/camera_sink.hpp"

namespace qv {

namespace {

// The limit counts the names kept that start with "video"; later ones are passed over while the
// listing of /dev runs on to its end.
constexpr std::size_t kMostNodes = 64;  // discovery stays bounded whatever /dev holds
constexpr std::string_view kLoopbackDriver = "v4l2 loopback";

// Owns one descriptor and closes it once. Copying is deleted, as two owners would close the same
// number twice; a negative value stands for a failed open and is not closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A signal can interrupt the call before it has done its work, so EINTR starts it again. Other
// failures go back to the caller.
int retry_ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = ::ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

// The capability fields have a fixed size, so the search for the terminator stops at `size`. The
// view points into the field and must not outlive the struct.
std::string_view cap_text(const __u8* field, std::size_t size) {
  const char* s = reinterpret_cast<const char*>(field);
  return std::string_view(s, strnlen(s, size));
}

class LoopbackSink final : public CameraSink {
 public:
  LoopbackSink(int fd, const CameraFormat& format) : fd_(fd), format_(format) {}

  CameraPixelFormat pixels() const override { return format_.pixels; }

  // A frame counts as written only when the device took all its bytes, 4,147,200 for 1920x1080
  // YUYV. A short write is Failed, since the rest cannot be sent later as part of the same frame.
  // The node is non-blocking, so a busy device gives WouldBlock rather than a wait.
  CameraWrite write(std::span<const std::uint8_t> out) override {
    ssize_t n;
    do n = ::write(fd_.get(), out.data(), out.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(out.size())) return CameraWrite::Written;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? CameraWrite::WouldBlock : CameraWrite::Failed;
  }

 private:
  FileDescriptor fd_;
  CameraFormat format_;
};

class LoopbackDevices final : public CameraDevices {
 public:
  std::vector<std::string> matching_nodes() override {
    std::vector<std::string> names;
    if (DIR* dev = ::opendir("/dev")) {
      while (dirent* e = ::readdir(dev)) {
        if (std::strncmp(e->d_name, "video", 5) == 0 && names.size() < kMostNodes) names.emplace_back(e->d_name);
      }
      ::closedir(dev);
    }
    // readdir has no fixed order, so sorting keeps the result the same between calls. The order is
    // that of text: video10 comes before video2.
    std::sort(names.begin(), names.end());
    std::vector<std::string> found;
    for (const auto& name : names) {
      std::string node = "/dev/" + name;
      // Non-blocking: a node held by a stuck consumer must not hold up start.
      FileDescriptor fd(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      // A node that cannot be opened or queried is passed over, so one bad node does not hide the
      // others.
      if (fd.get() < 0) continue;
      v4l2_capability cap{};
      if (retry_ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) < 0) continue;
      if (cap_text(cap.driver, sizeof cap.driver) == kLoopbackDriver &&
          cap_text(cap.card, sizeof cap.card) == kCameraCardName)
        found.push_back(node);
    }
    return found;
  }

  Result<std::unique_ptr<CameraSink>> open(const std::string& node, const CameraFormat& format) override {
    int raw = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) return Err{"Could not open the quorvane camera input queue."};
    // The sink owns the descriptor from here on, so the error return below closes it too.
    auto sink = std::make_unique<LoopbackSink>(raw, format);
    bool yuyv = format.pixels == CameraPixelFormat::Yuyv;
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    fmt.fmt.pix.width = format.width;
    fmt.fmt.pix.height = format.height;
    fmt.fmt.pix.pixelformat = yuyv ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_ABGR32;  // ABGR32 is B, G, R, A in memory
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    // Bytes in one row without padding: 1920 * 2 = 3840 for YUYV, 1920 * 4 = 7680 for BGRA.
    fmt.fmt.pix.bytesperline = format.width * (yuyv ? 2 : 4);
    fmt.fmt.pix.sizeimage = static_cast<__u32>(camera_frame_bytes(format));
    fmt.fmt.pix.colorspace = yuyv ? V4L2_COLORSPACE_REC709 : V4L2_COLORSPACE_SRGB;
    if (yuyv) {
      fmt.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_709;
      fmt.fmt.pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
    }
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    parm.parm.output.timeperframe = {1, format.fps};
    // A driver may change the requested size and still report success, so the size is read back:
    // frames of another size would not match what write() sends.
    if (retry_ioctl(raw, VIDIOC_S_FMT, &fmt) < 0 || fmt.fmt.pix.width != format.width ||
        fmt.fmt.pix.height != format.height || retry_ioctl(raw, VIDIOC_S_PARM, &parm) < 0)
      return Err{"Could not start the quorvane camera. Check its system approval."};
    return std::unique_ptr<CameraSink>(std::move(sink));
  }
};

}  // namespace

std::shared_ptr<CameraDevices> loopback_camera_devices() {
  // Created on the first call and shared by later ones.
  static auto devices = std::make_shared<LoopbackDevices>();
  return devices;
}

}  // namespace qv
