#include "platform/wayland/output_copy_probe.h"

#include <dlfcn.h>
#include <wayland-client-core.h>

#include <cstdint>
#include <cstring>

namespace kadrix::wayland {
namespace {

// The few entry points of libwayland-client that a look at the globals takes.
struct Client {
  decltype(&wl_display_connect) Connect = nullptr;
  decltype(&wl_display_disconnect) Disconnect = nullptr;
  decltype(&wl_display_roundtrip) Roundtrip = nullptr;
  decltype(&wl_proxy_marshal_constructor) MarshalConstructor = nullptr;
  decltype(&wl_proxy_add_listener) AddListener = nullptr;
  decltype(&wl_proxy_destroy) Destroy = nullptr;
  const wl_interface* Registry = nullptr;

  bool Load() {
    // Stays loaded: the Wayland module links it anyway.
    void* h = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) return false;
    Connect = reinterpret_cast<decltype(Connect)>(dlsym(h, "wl_display_connect"));
    Disconnect = reinterpret_cast<decltype(Disconnect)>(dlsym(h, "wl_display_disconnect"));
    Roundtrip = reinterpret_cast<decltype(Roundtrip)>(dlsym(h, "wl_display_roundtrip"));
    MarshalConstructor =
        reinterpret_cast<decltype(MarshalConstructor)>(dlsym(h, "wl_proxy_marshal_constructor"));
    AddListener = reinterpret_cast<decltype(AddListener)>(dlsym(h, "wl_proxy_add_listener"));
    Destroy = reinterpret_cast<decltype(Destroy)>(dlsym(h, "wl_proxy_destroy"));
    Registry = static_cast<const wl_interface*>(dlsym(h, "wl_registry_interface"));
    return Connect && Disconnect && Roundtrip && MarshalConstructor && AddListener && Destroy &&
           Registry;
  }
};

struct Seen {
  bool Manager = false;
  int Outputs = 0, NamedOutputs = 0;
};

// wl_registry's events: global(name, interface, version) and global_remove(name).
void Global(void* data, wl_proxy*, uint32_t, const char* interface, uint32_t version) {
  auto* seen = static_cast<Seen*>(data);
  if (std::strcmp(interface, "zwlr_screencopy_manager_v1") == 0) {
    seen->Manager = true;
  } else if (std::strcmp(interface, "wl_output") == 0) {
    ++seen->Outputs;
    if (version >= 4) ++seen->NamedOutputs;
  }
}
void GlobalRemove(void*, wl_proxy*, uint32_t) {}
struct RegistryListener {
  void (*global)(void*, wl_proxy*, uint32_t, const char*, uint32_t);
  void (*global_remove)(void*, wl_proxy*, uint32_t);
};
const RegistryListener kListener = {Global, GlobalRemove};

constexpr uint32_t kGetRegistry = 1;  // wl_display.get_registry

}  // namespace

bool CompositorCopiesOutputs() {
  Client wl;
  if (!wl.Load()) return false;
  wl_display* display = wl.Connect(nullptr);
  if (!display) return false;
  Seen seen;
  wl_proxy* registry = wl.MarshalConstructor(reinterpret_cast<wl_proxy*>(display), kGetRegistry,
                                             wl.Registry, nullptr);
  if (registry) {
    wl.AddListener(registry, reinterpret_cast<void (**)(void)>(const_cast<RegistryListener*>(&kListener)),
                   &seen);
    if (wl.Roundtrip(display) < 0) seen = {};
    wl.Destroy(registry);
  }
  wl.Disconnect(display);
  return seen.Manager && seen.Outputs > 0 && seen.NamedOutputs == seen.Outputs;
}

}  // namespace kadrix::wayland
