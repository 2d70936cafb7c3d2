// The part of libdbus that the program's own bus calls use (the screenshot portal's
// request, KWin's screenshot), opened at run time: a run that needs no bus never loads
// it, and its headers are not needed to build.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/posix/system_library.h"

namespace kadrix::wayland {

// The part of libdbus's interface used here (its ABI, stable since 1.0), declared
// locally: the library is opened at run time and its headers are not needed to build.
namespace dbus {
using Bool = uint32_t;
struct Connection;
struct Message;
struct Error {
  const char* name;
  const char* message;
  unsigned int flags;  // five one-bit fields
  void* padding;
};
// Larger and at least as aligned as libdbus's own DBusMessageIter.
struct Iter {
  alignas(void*) unsigned char opaque[128];
};
constexpr int kSessionBus = 0;
constexpr int kMethodReturn = 2, kErrorReply = 3, kSignal = 4;
constexpr int kString = 's', kBoolean = 'b', kInt32 = 'i', kUint32 = 'u', kObjectPath = 'o',
              kArray = 'a', kVariant = 'v', kDictEntry = 'e', kUnixFd = 'h';
}  // namespace dbus

struct Libdbus {
  void (*error_init)(dbus::Error*);
  void (*error_free)(dbus::Error*);
  dbus::Connection* (*bus_get_private)(int, dbus::Error*);
  dbus::Connection* (*connection_open_private)(const char*, dbus::Error*);
  dbus::Bool (*bus_register)(dbus::Connection*, dbus::Error*);
  const char* (*bus_get_unique_name)(dbus::Connection*);
  void (*connection_set_exit_on_disconnect)(dbus::Connection*, dbus::Bool);
  void (*connection_close)(dbus::Connection*);
  void (*connection_unref)(dbus::Connection*);
  dbus::Bool (*connection_send)(dbus::Connection*, dbus::Message*, uint32_t*);
  void (*connection_flush)(dbus::Connection*);
  dbus::Bool (*connection_read_write)(dbus::Connection*, int);
  dbus::Message* (*connection_pop_message)(dbus::Connection*);
  dbus::Bool (*connection_get_unix_fd)(dbus::Connection*, int*);
  dbus::Bool (*connection_can_send_type)(dbus::Connection*, int);
  dbus::Message* (*connection_send_with_reply_and_block)(dbus::Connection*, dbus::Message*, int,
                                                        dbus::Error*);
  dbus::Message* (*message_new_method_call)(const char*, const char*, const char*, const char*);
  void (*message_unref)(dbus::Message*);
  void (*message_set_no_reply)(dbus::Message*, dbus::Bool);
  int (*message_get_type)(dbus::Message*);
  uint32_t (*message_get_reply_serial)(dbus::Message*);
  const char* (*message_get_sender)(dbus::Message*);
  const char* (*message_get_path)(dbus::Message*);
  const char* (*message_get_interface)(dbus::Message*);
  const char* (*message_get_member)(dbus::Message*);
  const char* (*message_get_error_name)(dbus::Message*);
  void (*message_iter_init_append)(dbus::Message*, dbus::Iter*);
  dbus::Bool (*message_iter_append_basic)(dbus::Iter*, int, const void*);
  dbus::Bool (*message_iter_open_container)(dbus::Iter*, int, const char*, dbus::Iter*);
  dbus::Bool (*message_iter_close_container)(dbus::Iter*, dbus::Iter*);
  dbus::Bool (*message_iter_init)(dbus::Message*, dbus::Iter*);
  int (*message_iter_get_arg_type)(dbus::Iter*);
  void (*message_iter_get_basic)(dbus::Iter*, void*);
  dbus::Bool (*message_iter_next)(dbus::Iter*);
  void (*message_iter_recurse)(dbus::Iter*, dbus::Iter*);

  Libdbus() : library_("libdbus-1.so.3", "libdbus") {
#define KADRIX_BIND(name) library_.Bind("dbus_" #name, name)
    KADRIX_BIND(error_init);
    KADRIX_BIND(error_free);
    KADRIX_BIND(bus_get_private);
    KADRIX_BIND(connection_open_private);
    KADRIX_BIND(bus_register);
    KADRIX_BIND(bus_get_unique_name);
    KADRIX_BIND(connection_set_exit_on_disconnect);
    KADRIX_BIND(connection_close);
    KADRIX_BIND(connection_unref);
    KADRIX_BIND(connection_send);
    KADRIX_BIND(connection_flush);
    KADRIX_BIND(connection_read_write);
    KADRIX_BIND(connection_pop_message);
    KADRIX_BIND(connection_get_unix_fd);
    KADRIX_BIND(connection_can_send_type);
    KADRIX_BIND(connection_send_with_reply_and_block);
    KADRIX_BIND(message_new_method_call);
    KADRIX_BIND(message_unref);
    KADRIX_BIND(message_set_no_reply);
    KADRIX_BIND(message_get_type);
    KADRIX_BIND(message_get_reply_serial);
    KADRIX_BIND(message_get_sender);
    KADRIX_BIND(message_get_path);
    KADRIX_BIND(message_get_interface);
    KADRIX_BIND(message_get_member);
    KADRIX_BIND(message_get_error_name);
    KADRIX_BIND(message_iter_init_append);
    KADRIX_BIND(message_iter_append_basic);
    KADRIX_BIND(message_iter_open_container);
    KADRIX_BIND(message_iter_close_container);
    KADRIX_BIND(message_iter_init);
    KADRIX_BIND(message_iter_get_arg_type);
    KADRIX_BIND(message_iter_get_basic);
    KADRIX_BIND(message_iter_next);
    KADRIX_BIND(message_iter_recurse);
#undef KADRIX_BIND
  }

 private:
  SystemLibrary library_;
};

// Loaded on first use, for the rest of the run. Throws std::runtime_error when the
// library is missing or incomplete.
inline const Libdbus& Bus() {
  static const Libdbus lib;
  return lib;
}

inline bool Same(const char* a, const char* b) {
  return a && b && std::strcmp(a, b) == 0;
}

// Owns one message of libdbus.
class Message {
 public:
  explicit Message(dbus::Message* m) : m_(m) {}
  ~Message() {
    if (m_) Bus().message_unref(m_);
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  dbus::Message* get() const { return m_; }
  explicit operator bool() const { return m_ != nullptr; }

 private:
  dbus::Message* m_;
};

// A connection of our own to the session bus, registered (it has its unique name).
// The address is read now: libdbus's own lookup would keep the first one it read.
inline dbus::Connection* ConnectSessionBus(dbus::Error& error) {
  const Libdbus& b = Bus();
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    // Its other ways to find the bus (the runtime folder's socket, autolaunch).
    dbus::Connection* c = b.bus_get_private(dbus::kSessionBus, &error);
    if (c) b.connection_set_exit_on_disconnect(c, 0);
    return c;
  }
  dbus::Connection* c = b.connection_open_private(address, &error);
  if (!c) return nullptr;
  b.connection_set_exit_on_disconnect(c, 0);
  if (!b.bus_register(c, &error)) {
    b.connection_close(c);
    b.connection_unref(c);
    return nullptr;
  }
  return c;
}

}  // namespace kadrix::wayland
