#include "platform/wayland/screencopy.h"

#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/platform.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace kadrix::wayland {
namespace {

[[noreturn]] void Fail() {
  throw PlatformError("Не удалось снять изображение мониторов.");
}

long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct OutputEntry {
  wl_output* Output = nullptr;
  std::string Name;
};

struct Globals {
  wl_shm* Shm = nullptr;
  zwlr_screencopy_manager_v1* Manager = nullptr;
  std::vector<std::unique_ptr<OutputEntry>> Outputs;
};

void OutputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                    const char*, int32_t) {}
void OutputMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void OutputDone(void*, wl_output*) {}
void OutputScale(void*, wl_output*, int32_t) {}
void OutputName(void* data, wl_output*, const char* name) {
  static_cast<OutputEntry*>(data)->Name = name ? name : "";
}
void OutputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {OutputGeometry, OutputMode, OutputDone,
                                            OutputScale,    OutputName, OutputDescription};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_shm_interface.name) == 0 && !g->Shm) {
    g->Shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
             !g->Manager) {
    g->Manager = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 4) {
    auto entry = std::make_unique<OutputEntry>();
    entry->Output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 4));
    wl_output_add_listener(entry->Output, &kOutputListener, entry.get());
    g->Outputs.push_back(std::move(entry));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    g->Outputs.push_back(std::make_unique<OutputEntry>());  // no name: cannot be matched
  }
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

struct Frame {
  bool HaveBuffer = false, Ready = false, Failed = false, YInvert = false;
  uint32_t Format = 0, Width = 0, Height = 0, Stride = 0;
};

void FrameBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width,
                 uint32_t height, uint32_t stride) {
  auto* f = static_cast<Frame*>(data);
  f->HaveBuffer = true;
  f->Format = format;
  f->Width = width;
  f->Height = height;
  f->Stride = stride;
}
void FrameFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
  static_cast<Frame*>(data)->YInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void FrameReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
  static_cast<Frame*>(data)->Ready = true;
}
void FrameFailed(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<Frame*>(data)->Failed = true;
}
const zwlr_screencopy_frame_v1_listener kFrameListener = {FrameBuffer, FrameFlags, FrameReady,
                                                          FrameFailed};

// Reads and dispatches events until `done` or the deadline; false on timeout or a
// broken connection.
bool DispatchUntil(wl_display* d, const std::function<bool()>& done, long long deadline) {
  while (!done()) {
    while (wl_display_prepare_read(d) != 0)
      if (wl_display_dispatch_pending(d) < 0) return false;
    if (done()) {
      wl_display_cancel_read(d);
      return true;
    }
    wl_display_flush(d);
    const long long left = deadline - NowMs();
    pollfd p{wl_display_get_fd(d), POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      wl_display_cancel_read(d);
      return false;
    }
    if (wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0) return false;
  }
  return true;
}

struct Connection {
  wl_display* Display = wl_display_connect(nullptr);
  ~Connection() {
    if (Display) wl_display_disconnect(Display);
  }
};

// One output's frame, from the request to the pixels in our buffer.
struct OutputFrame {
  const OutputEntry* Out = nullptr;
  Frame F;
  zwlr_screencopy_frame_v1* Handle = nullptr;
  int Fd = -1;
  void* Map = MAP_FAILED;
  size_t Size = 0;
  wl_buffer* Buffer = nullptr;
  bool Bgr = false;

  OutputFrame() = default;
  OutputFrame(const OutputFrame&) = delete;
  OutputFrame& operator=(const OutputFrame&) = delete;
  ~OutputFrame() {
    if (Buffer) wl_buffer_destroy(Buffer);
    if (Map != MAP_FAILED) munmap(Map, Size);
    if (Fd >= 0) close(Fd);
    if (Handle) zwlr_screencopy_frame_v1_destroy(Handle);
  }

  // Once the compositor has told the frame's size and format: our buffer for it.
  void Copy(wl_shm* shm) {
    if (F.Failed) Fail();
    Bgr = F.Format == WL_SHM_FORMAT_XBGR8888 || F.Format == WL_SHM_FORMAT_ABGR8888;
    if (!Bgr && F.Format != WL_SHM_FORMAT_XRGB8888 && F.Format != WL_SHM_FORMAT_ARGB8888)
      throw PlatformError("Неизвестный формат изображения монитора.");
    if (F.Width == 0 || F.Height == 0 || F.Width > 32768 || F.Height > 32768 ||
        F.Stride < F.Width * 4)
      Fail();
    Size = static_cast<size_t>(F.Stride) * F.Height;
    Fd = memfd_create("kadrix-screencopy", MFD_CLOEXEC);
    if (Fd < 0 || ftruncate(Fd, static_cast<off_t>(Size)) != 0) Fail();
    Map = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    if (Map == MAP_FAILED) Fail();
    wl_shm_pool* pool = wl_shm_create_pool(shm, Fd, static_cast<int32_t>(Size));
    Buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(F.Width),
                                       static_cast<int32_t>(F.Height),
                                       static_cast<int32_t>(F.Stride), F.Format);
    wl_shm_pool_destroy(pool);
    zwlr_screencopy_frame_v1_copy(Handle, Buffer);
  }

  OutputPixels Pixels() const {
    if (F.Failed) Fail();
    OutputPixels px;
    px.Name = Out->Name;
    px.Width = static_cast<int>(F.Width);
    px.Height = static_cast<int>(F.Height);
    px.Pixels.resize(static_cast<size_t>(F.Width) * F.Height);
    for (uint32_t y = 0; y < F.Height; ++y) {
      const uint32_t srcRow = F.YInvert ? F.Height - 1 - y : y;
      const auto* src = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(Map) +
                                                          static_cast<size_t>(srcRow) * F.Stride);
      uint32_t* dst = px.Pixels.data() + static_cast<size_t>(y) * F.Width;
      if (Bgr) {
        for (uint32_t x = 0; x < F.Width; ++x) {
          const uint32_t p = src[x];
          dst[x] = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
        }
      } else {
        for (uint32_t x = 0; x < F.Width; ++x) dst[x] = 0xFF000000u | src[x];
      }
    }
    return px;
  }
};

}  // namespace

std::vector<OutputPixels> CaptureOutputsDirectly(int timeoutMs) {
  Connection c;
  if (!c.Display) return {};
  const long long deadline = NowMs() + timeoutMs;
  Globals g;
  wl_registry* registry = wl_display_get_registry(c.Display);
  wl_registry_add_listener(registry, &kRegistryListener, &g);
  std::vector<OutputPixels> out;
  // Two round trips: the globals, then the outputs' names.
  if (wl_display_roundtrip(c.Display) >= 0 && wl_display_roundtrip(c.Display) >= 0 && g.Shm &&
      g.Manager && !g.Outputs.empty()) {
    bool named = true;
    for (const auto& o : g.Outputs) named = named && o->Output && !o->Name.empty();
    if (named) {
      // Every output's frame is asked for at once: the compositor fills them all from
      // its next frames, rather than one output's frame after another's.
      std::vector<std::unique_ptr<OutputFrame>> frames;
      for (const auto& o : g.Outputs) {
        auto f = std::make_unique<OutputFrame>();
        f->Out = o.get();
        f->Handle = zwlr_screencopy_manager_v1_capture_output(g.Manager, 0, o->Output);
        zwlr_screencopy_frame_v1_add_listener(f->Handle, &kFrameListener, &f->F);
        frames.push_back(std::move(f));
      }
      const auto described = [&] {
        return std::all_of(frames.begin(), frames.end(),
                           [](const auto& f) { return f->F.HaveBuffer || f->F.Failed; });
      };
      const auto copied = [&] {
        return std::all_of(frames.begin(), frames.end(),
                           [](const auto& f) { return f->F.Ready || f->F.Failed; });
      };
      if (!DispatchUntil(c.Display, described, deadline)) Fail();
      for (auto& f : frames) f->Copy(g.Shm);
      if (!DispatchUntil(c.Display, copied, deadline)) Fail();
      for (const auto& f : frames) out.push_back(f->Pixels());
    }
  }
  // The connection goes with everything on it.
  return out;
}

}  // namespace kadrix::wayland
