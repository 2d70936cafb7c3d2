#include "platform/wayland/screencopy.h"

#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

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

OutputPixels CaptureOne(wl_display* display, Globals& g, const OutputEntry& out,
                        long long deadline) {
  Frame f;
  zwlr_screencopy_frame_v1* frame =
      zwlr_screencopy_manager_v1_capture_output(g.Manager, 0, out.Output);
  zwlr_screencopy_frame_v1_add_listener(frame, &kFrameListener, &f);
  struct FrameGuard {
    zwlr_screencopy_frame_v1* f;
    ~FrameGuard() { zwlr_screencopy_frame_v1_destroy(f); }
  } frameGuard{frame};
  if (!DispatchUntil(
          display, [&] { return f.HaveBuffer || f.Failed; }, deadline) ||
      f.Failed)
    Fail();
  const bool bgr = f.Format == WL_SHM_FORMAT_XBGR8888 || f.Format == WL_SHM_FORMAT_ABGR8888;
  if (!bgr && f.Format != WL_SHM_FORMAT_XRGB8888 && f.Format != WL_SHM_FORMAT_ARGB8888)
    throw PlatformError("Неизвестный формат изображения монитора.");
  if (f.Width == 0 || f.Height == 0 || f.Width > 32768 || f.Height > 32768 ||
      f.Stride < f.Width * 4)
    Fail();
  const size_t size = static_cast<size_t>(f.Stride) * f.Height;
  const int fd = memfd_create("kadrix-screencopy", MFD_CLOEXEC);
  if (fd < 0) Fail();
  struct FdGuard {
    int fd;
    ~FdGuard() { close(fd); }
  } fdGuard{fd};
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) Fail();
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) Fail();
  struct MapGuard {
    void* p;
    size_t n;
    ~MapGuard() { munmap(p, n); }
  } mapGuard{map, size};
  wl_shm_pool* pool = wl_shm_create_pool(g.Shm, fd, static_cast<int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(f.Width),
                                                static_cast<int32_t>(f.Height),
                                                static_cast<int32_t>(f.Stride), f.Format);
  wl_shm_pool_destroy(pool);
  struct BufferGuard {
    wl_buffer* b;
    ~BufferGuard() { wl_buffer_destroy(b); }
  } bufferGuard{buffer};
  zwlr_screencopy_frame_v1_copy(frame, buffer);
  if (!DispatchUntil(
          display, [&] { return f.Ready || f.Failed; }, deadline) ||
      f.Failed)
    Fail();

  OutputPixels px;
  px.Name = out.Name;
  px.Width = static_cast<int>(f.Width);
  px.Height = static_cast<int>(f.Height);
  px.Pixels.resize(static_cast<size_t>(f.Width) * f.Height);
  for (uint32_t y = 0; y < f.Height; ++y) {
    const uint32_t srcRow = f.YInvert ? f.Height - 1 - y : y;
    const auto* src = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(map) +
                                                        static_cast<size_t>(srcRow) * f.Stride);
    uint32_t* dst = px.Pixels.data() + static_cast<size_t>(y) * f.Width;
    for (uint32_t x = 0; x < f.Width; ++x) {
      const uint32_t p = src[x];
      dst[x] = 0xFF000000u |
               (bgr ? ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu) : (p & 0xFFFFFFu));
    }
  }
  return px;
}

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
    if (named)
      for (const auto& o : g.Outputs) out.push_back(CaptureOne(c.Display, g, *o, deadline));
  }
  // The connection goes with everything on it.
  return out;
}

}  // namespace kadrix::wayland
