#include "platform/wayland/kwin_screenshot.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/wayland/libdbus.h"

namespace kadrix::wayland {
namespace {

constexpr const char* kService = "org.kde.KWin.ScreenShot2";
constexpr const char* kPath = "/org/kde/KWin/ScreenShot2";
constexpr const char* kInterface = "org.kde.KWin.ScreenShot2";

// QImage::Format values of the pictures KWin hands out.
constexpr uint32_t kRgb32 = 4, kArgb32 = 5, kArgb32Premultiplied = 6;
constexpr uint32_t kRgbx8888 = 16, kRgba8888 = 17, kRgba8888Premultiplied = 18;

// Larger than any desktop: eight 8K monitors side by side fit.
constexpr uint32_t kMaxSide = 65536;
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The reply's results: type "raw", format, width, height, stride (all u).
struct Described {
  bool Raw = false;
  uint32_t Format = 0, Width = 0, Height = 0, Stride = 0;
  int Found = 0;  // how many of the four numbers came
};

Described ReadResults(dbus::Message* reply) {
  const Libdbus& b = Bus();
  Described d;
  dbus::Iter it, dict, entry, value;
  if (!b.message_iter_init(reply, &it) || b.message_iter_get_arg_type(&it) != dbus::kArray)
    return d;
  b.message_iter_recurse(&it, &dict);
  for (; b.message_iter_get_arg_type(&dict) == dbus::kDictEntry; b.message_iter_next(&dict)) {
    b.message_iter_recurse(&dict, &entry);
    if (b.message_iter_get_arg_type(&entry) != dbus::kString) continue;
    const char* key = nullptr;
    b.message_iter_get_basic(&entry, &key);
    if (!b.message_iter_next(&entry) || b.message_iter_get_arg_type(&entry) != dbus::kVariant)
      continue;
    b.message_iter_recurse(&entry, &value);
    const int type = b.message_iter_get_arg_type(&value);
    if (type == dbus::kString && Same(key, "type")) {
      const char* s = nullptr;
      b.message_iter_get_basic(&value, &s);
      d.Raw = Same(s, "raw");
      continue;
    }
    if (type != dbus::kUint32) continue;
    uint32_t* field = Same(key, "format")   ? &d.Format
                      : Same(key, "width")  ? &d.Width
                      : Same(key, "height") ? &d.Height
                      : Same(key, "stride") ? &d.Stride
                                            : nullptr;
    if (!field) continue;
    b.message_iter_get_basic(&value, field);
    ++d.Found;
  }
  return d;
}

// Appends {key: <true>} to the open a{sv} `options`.
bool AppendTrue(const Libdbus& b, dbus::Iter& options, const char* key) {
  dbus::Iter entry, value;
  const dbus::Bool yes = 1;
  return b.message_iter_open_container(&options, dbus::kDictEntry, nullptr, &entry) &&
         b.message_iter_append_basic(&entry, dbus::kString, &key) &&
         b.message_iter_open_container(&entry, dbus::kVariant, "b", &value) &&
         b.message_iter_append_basic(&value, dbus::kBoolean, &yes) &&
         b.message_iter_close_container(&entry, &value) &&
         b.message_iter_close_container(&options, &entry);
}

// Reads what the pipe brings until its end, `limit` bytes or the deadline; the count.
size_t ReadAll(int fd, unsigned char* into, size_t limit, Clock::time_point deadline,
               std::string& why) {
  size_t got = 0;
  while (got < limit) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      why = ready == 0 ? "KWin did not write the picture in time" : std::strerror(errno);
      return got;
    }
    const ssize_t n = read(fd, into + got, limit - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      if (n < 0) why = std::strerror(errno);
      return got;
    }
    got += static_cast<size_t>(n);
  }
  return got;
}

// The whole exchange, on the request's own thread.
bool Exchange(Clock::time_point deadline, KWinPicture& picture, std::string& why) {
  try {
    Bus();
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  }
  const Libdbus& b = Bus();
  dbus::Error error;
  b.error_init(&error);
  dbus::Connection* connection = ConnectSessionBus(error);
  if (!connection) {
    why = error.message ? error.message : "no session bus";
    b.error_free(&error);
    return false;
  }
  struct Closer {
    const Libdbus& b;
    dbus::Connection* c;
    ~Closer() {
      b.connection_close(c);
      b.connection_unref(c);
    }
  } closer{b, connection};
  if (!b.connection_can_send_type(connection, dbus::kUnixFd)) {
    why = "the session bus does not pass file descriptors";
    return false;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    return false;
  }
  FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);

  dbus::Message* answer = nullptr;
  {
    Message call(b.message_new_method_call(kService, kPath, kInterface, "CaptureWorkspace"));
    bool built = static_cast<bool>(call);
    if (built) {
      dbus::Iter args, options;
      const int fd = writeEnd.get();
      b.message_iter_init_append(call.get(), &args);
      // No "include-cursor": the pointer stays out of the picture.
      built = b.message_iter_open_container(&args, dbus::kArray, "{sv}", &options) &&
              AppendTrue(b, options, "native-resolution") &&
              b.message_iter_close_container(&args, &options) &&
              b.message_iter_append_basic(&args, dbus::kUnixFd, &fd);
    }
    if (!built) {
      why = "out of memory";
      return false;
    }
    // The message holds a copy of the write end, gone with it: with ours gone too, the
    // pipe ends where KWin closes its own.
    writeEnd.Reset();
    answer = b.connection_send_with_reply_and_block(connection, call.get(),
                                                    std::max(1, MsLeft(deadline)), &error);
  }
  Message reply(answer);
  if (!reply) {
    why = error.name ? error.name : "no reply";
    if (error.message && *error.message) why += std::string(": ") + error.message;
    b.error_free(&error);
    return false;
  }
  const Described d = ReadResults(reply.get());
  if (!d.Raw || d.Found != 4) {
    why = "KWin's reply does not describe a raw picture";
    return false;
  }
  if (d.Width == 0 || d.Height == 0 || d.Width > kMaxSide || d.Height > kMaxSide ||
      uint64_t{d.Width} * d.Height > kMaxPixels || d.Stride < uint64_t{d.Width} * 4 ||
      d.Stride > uint64_t{d.Width} * 4 + 4096) {
    why = "KWin describes a picture of " + std::to_string(d.Width) + "x" +
          std::to_string(d.Height) + " (stride " + std::to_string(d.Stride) + ")";
    return false;
  }
  const size_t bytes = static_cast<size_t>(d.Stride) * d.Height;
  picture.Pixels.assign((bytes + 3) / 4, 0);
  const size_t got = ReadAll(readEnd.get(), reinterpret_cast<unsigned char*>(picture.Pixels.data()),
                             bytes, deadline, why);
  if (got < bytes && !why.empty()) return false;
  return UnpackKWinPixels(d.Format, d.Width, d.Height, d.Stride, got, picture, why);
}

class ThreadRequest final : public KWinScreenshot {
 public:
  explicit ThreadRequest(int timeoutMs) : state_(std::make_shared<State>()) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Detached: a request that KWin leaves unanswered ends at its deadline, and the
    // program need not wait for it.
    std::thread([state = state_, deadline] {
      KWinPicture picture;
      std::string why;
      const bool ok = Exchange(deadline, picture, why);
      std::lock_guard lock(state->Mutex);
      state->Done = true;
      state->Ok = ok;
      state->Picture = std::move(picture);
      state->Why = std::move(why);
      state->Changed.notify_all();
    }).detach();
  }

  bool Take(int ms, KWinPicture& picture, std::string& why) override {
    std::unique_lock lock(state_->Mutex);
    if (!state_->Changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return state_->Done; })) {
      why = "KWin did not answer in time";
      return false;
    }
    if (!state_->Ok) {
      why = state_->Why;
      return false;
    }
    picture = std::move(state_->Picture);
    state_->Ok = false;
    state_->Why = "the picture was taken already";
    return true;
  }

 private:
  struct State {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Done = false, Ok = false;
    KWinPicture Picture;
    std::string Why;
  };
  std::shared_ptr<State> state_;
};

}  // namespace

bool IsKdeSession(const char* currentDesktop) {
  if (!currentDesktop) return false;
  // A colon-separated list, e.g. "KDE" or "ubuntu:KDE".
  for (const char* at = currentDesktop; *at;) {
    const char* end = std::strchr(at, ':');
    const size_t n = end ? static_cast<size_t>(end - at) : std::strlen(at);
    if (n == 3 && strncasecmp(at, "KDE", 3) == 0) return true;
    if (!end) break;
    at = end + 1;
  }
  return false;
}

std::unique_ptr<KWinScreenshot> StartKWinScreenshot(int timeoutMs) {
  return std::make_unique<ThreadRequest>(timeoutMs);
}

bool UnpackKWinPixels(uint32_t format, uint32_t width, uint32_t height, uint32_t stride,
                      size_t received, KWinPicture& picture, std::string& why) {
  const bool argb = format == kRgb32 || format == kArgb32 || format == kArgb32Premultiplied;
  const bool rgba =
      format == kRgbx8888 || format == kRgba8888 || format == kRgba8888Premultiplied;
  if (!argb && !rgba) {
    why = "KWin's picture has a pixel format not read here (" + std::to_string(format) + ")";
    return false;
  }
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
      uint64_t{width} * height > kMaxPixels || stride < uint64_t{width} * 4 ||
      stride % 4 != 0) {
    why = "KWin describes a picture of " + std::to_string(width) + "x" +
          std::to_string(height) + " (stride " + std::to_string(stride) + ")";
    return false;
  }
  const size_t need = static_cast<size_t>(stride) * (height - 1) + size_t{width} * 4;
  if (received < need || picture.Pixels.size() * 4 < need) {
    why = "KWin wrote " + std::to_string(received) + " of the picture's " +
          std::to_string(need) + " bytes";
    return false;
  }
  // Row by row, forward: a packed row never reaches past the raw row it comes from.
  uint32_t* px = picture.Pixels.data();
  const size_t rowWords = stride / 4;
  for (size_t y = 0; y < height; ++y) {
    const uint32_t* src = px + y * rowWords;
    uint32_t* dst = px + y * width;
    for (size_t x = 0; x < width; ++x) {
      uint32_t v;
      std::memcpy(&v, src + x, 4);
      if (rgba) {
        // Bytes R, G, B, A in memory: the little-endian word 0xAABBGGRR.
        unsigned char c[4];
        std::memcpy(c, src + x, 4);
        v = (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
      }
      dst[x] = v | 0xFF000000u;
    }
  }
  picture.Pixels.resize(size_t{width} * height);
  picture.Width = static_cast<int>(width);
  picture.Height = static_cast<int>(height);
  return true;
}

}  // namespace kadrix::wayland
