#include "platform/wayland/portal_request.h"

#include <errno.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/posix/user_dirs.h"
#include "platform/wayland/libdbus.h"

namespace kadrix::wayland {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kBusService = "org.freedesktop.DBus";

// KDE's portal writes its picture into the user's pictures folder and, where that is
// missing, answers as if the request had been cancelled. The folder is made for it,
// private, with any missing parents; an existing one is left as it is.
void MakePicturesFolder() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return;
  bool kde = false;
  for (const char* at = desktops; !kde && *at;) {
    const char* end = std::strchr(at, ':');
    const size_t n = end ? static_cast<size_t>(end - at) : std::strlen(at);
    kde = n == 3 && strncasecmp(at, "KDE", 3) == 0;
    at += n + (end ? 1 : 0);
  }
  if (!kde) return;
  const std::string path = UserPicturesDirectory();
  if (path.empty() || path[0] != '/') return;
  // Each missing folder on the way, from the top; a failure is left to the portal's answer.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? path : path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (at == std::string::npos) return;
  }
}

// The first argument of `m` when it is a string or object path; empty otherwise.
std::string FirstString(dbus::Message* m) {
  const Libdbus& b = Bus();
  dbus::Iter it;
  if (!b.message_iter_init(m, &it)) return {};
  const int type = b.message_iter_get_arg_type(&it);
  if (type != dbus::kString && type != dbus::kObjectPath) return {};
  const char* s = nullptr;
  b.message_iter_get_basic(&it, &s);
  return s ? s : "";
}

// A Response signal's code and results["uri"]; false when it is not shaped (u, a{sv}).
bool ReadResponse(dbus::Message* m, uint32_t& code, std::string& uri) {
  const Libdbus& b = Bus();
  dbus::Iter it, dict, entry, value;
  if (!b.message_iter_init(m, &it) || b.message_iter_get_arg_type(&it) != dbus::kUint32)
    return false;
  b.message_iter_get_basic(&it, &code);
  uri.clear();
  if (!b.message_iter_next(&it) || b.message_iter_get_arg_type(&it) != dbus::kArray) return true;
  b.message_iter_recurse(&it, &dict);
  for (; b.message_iter_get_arg_type(&dict) == dbus::kDictEntry; b.message_iter_next(&dict)) {
    b.message_iter_recurse(&dict, &entry);
    if (b.message_iter_get_arg_type(&entry) != dbus::kString) continue;
    const char* key = nullptr;
    b.message_iter_get_basic(&entry, &key);
    if (!Same(key, "uri") || !b.message_iter_next(&entry) ||
        b.message_iter_get_arg_type(&entry) != dbus::kVariant)
      continue;
    b.message_iter_recurse(&entry, &value);
    if (b.message_iter_get_arg_type(&value) != dbus::kString) continue;
    const char* s = nullptr;
    b.message_iter_get_basic(&value, &s);
    uri = s ? s : "";
  }
  return true;
}

std::string RequestPath(const char* uniqueName, const std::string& token) {
  std::string sender = uniqueName ? uniqueName : "";
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

std::string NewToken() {
  std::random_device random;
  char token[16];
  std::snprintf(token, sizeof token, "kadrix%08x", static_cast<unsigned>(random()));
  return token;
}

class BusRequest final : public PortalRequest {
 public:
  BusRequest() = default;
  BusRequest(const BusRequest&) = delete;
  BusRequest& operator=(const BusRequest&) = delete;

  ~BusRequest() override {
    if (connection_) {
      Poll();  // an answer that has come meanwhile is not withdrawn but its file deleted
      const Libdbus& b = Bus();
      if (outcome_.State == PortalOutcome::Kind::Waiting) {
        // Taken back, so that a late answer writes no file for nobody.
        Message close(
            b.message_new_method_call(kService, path_.c_str(), kRequestInterface, "Close"));
        if (close) {
          b.message_set_no_reply(close.get(), 1);
          b.connection_send(connection_, close.get(), nullptr);
          b.connection_flush(connection_);
        }
      }
      b.connection_close(connection_);
      b.connection_unref(connection_);
    }
    if (outcome_.State == PortalOutcome::Kind::Answered && !fileTaken_) {
      const std::string file = LocalFilePath(outcome_.Uri);
      if (!file.empty()) unlink(file.c_str());
    }
  }

  void Start() {
    MakePicturesFolder();
    try {
      Bus();
    } catch (const std::exception& e) {
      Settle(PortalOutcome::Kind::NoBus, e.what());
      return;
    }
    const Libdbus& b = Bus();
    dbus::Error error;
    b.error_init(&error);
    connection_ = ConnectSessionBus(error);
    if (!connection_) {
      Settle(PortalOutcome::Kind::NoBus, error.message ? error.message : "");
      b.error_free(&error);
      return;
    }
    b.error_free(&error);

    const std::string token = NewToken();
    path_ = RequestPath(b.bus_get_unique_name(connection_), token);
    // The answer may come before the call's reply: listen first. The bus takes our
    // messages in order, so the rule is in place before the call reaches the portal.
    if (!Listen(path_)) return;

    Message call(b.message_new_method_call(kService, "/org/freedesktop/portal/desktop",
                                           "org.freedesktop.portal.Screenshot", "Screenshot"));
    bool built = static_cast<bool>(call);
    if (built) {
      dbus::Iter args, options, entry, value;
      const char* parent = "";
      const char* tokenKey = "handle_token";
      const char* tokenValue = token.c_str();
      const char* interactiveKey = "interactive";
      const dbus::Bool interactive = 0;
      b.message_iter_init_append(call.get(), &args);
      built = b.message_iter_append_basic(&args, dbus::kString, &parent) &&
              b.message_iter_open_container(&args, dbus::kArray, "{sv}", &options);
      for (const auto& [key, type, signature, data] :
           {std::tuple{&tokenKey, dbus::kString, "s", static_cast<const void*>(&tokenValue)},
            std::tuple{&interactiveKey, dbus::kBoolean, "b",
                       static_cast<const void*>(&interactive)}}) {
        built = built && b.message_iter_open_container(&options, dbus::kDictEntry, nullptr, &entry) &&
                b.message_iter_append_basic(&entry, dbus::kString, key) &&
                b.message_iter_open_container(&entry, dbus::kVariant, signature, &value) &&
                b.message_iter_append_basic(&value, type, data) &&
                b.message_iter_close_container(&entry, &value) &&
                b.message_iter_close_container(&options, &entry);
      }
      built = built && b.message_iter_close_container(&args, &options);
    }
    if (!built || !b.connection_send(connection_, call.get(), &callSerial_)) {
      Settle(PortalOutcome::Kind::NoBus, "out of memory");
      return;
    }
    b.connection_flush(connection_);
  }

  int Socket() const override {
    int fd = -1;
    if (connection_ && !Bus().connection_get_unix_fd(connection_, &fd)) fd = -1;
    return fd;
  }

  bool Poll() override {
    Drain();
    if (Settled()) return true;
    if (!Bus().connection_read_write(connection_, 0)) {
      Lost();
      return true;
    }
    Drain();
    return Settled();
  }

  bool Wait(int ms) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    Drain();
    while (!Settled()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      if (!Bus().connection_read_write(connection_, static_cast<int>(left))) Lost();
      Drain();
    }
    return true;
  }

  const PortalOutcome& Outcome() const override { return outcome_; }
  void TakeFile() override { fileTaken_ = true; }

 private:
  bool Settled() const { return outcome_.State != PortalOutcome::Kind::Waiting; }

  void Settle(PortalOutcome::Kind kind, std::string error) {
    if (Settled()) return;
    outcome_.State = kind;
    outcome_.Error = std::move(error);
  }

  void Lost() { Settle(PortalOutcome::Kind::NoBus, "the session bus connection was lost"); }

  // Asks the bus for the portal's Response signals at `path`; the bus's refusal comes
  // back later as an error reply to this serial.
  bool Listen(const std::string& path) {
    const Libdbus& b = Bus();
    const std::string rule = std::string("type='signal',sender='") + kService +
                             "',interface='" + kRequestInterface +
                             "',member='Response',path='" + path + "'";
    Message add(
        b.message_new_method_call(kBusService, "/org/freedesktop/DBus", kBusService, "AddMatch"));
    dbus::Iter args;
    const char* text = rule.c_str();
    uint32_t serial = 0;
    if (add) b.message_iter_init_append(add.get(), &args);
    if (!add || !b.message_iter_append_basic(&args, dbus::kString, &text) ||
        !b.connection_send(connection_, add.get(), &serial)) {
      Settle(PortalOutcome::Kind::NoListen, "out of memory");
      return false;
    }
    matchSerials_.push_back(serial);
    return true;
  }

  // Takes every message libdbus has read so far.
  void Drain() {
    const Libdbus& b = Bus();
    while (connection_ && !Settled()) {
      Message m(b.connection_pop_message(connection_));
      if (!m) return;
      Take(m.get());
    }
  }

  void Take(dbus::Message* m) {
    const Libdbus& b = Bus();
    const int type = b.message_get_type(m);
    if (type == dbus::kMethodReturn || type == dbus::kErrorReply) {
      const uint32_t serial = b.message_get_reply_serial(m);
      if (serial == callSerial_) {
        if (type == dbus::kErrorReply) {
          std::string why = FirstString(m);
          if (why.empty() && b.message_get_error_name(m)) why = b.message_get_error_name(m);
          Settle(PortalOutcome::Kind::CallFailed, why);
          return;
        }
        const char* sender = b.message_get_sender(m);
        portal_ = sender ? sender : "";
        const std::string handle = FirstString(m);
        // Portals older than handle_token pick the path themselves.
        if (!handle.empty() && handle != path_) {
          path_ = handle;
          Listen(path_);
        }
        Answer();
      } else if (type == dbus::kErrorReply) {
        for (uint32_t s : matchSerials_)
          if (s == serial) Settle(PortalOutcome::Kind::NoListen, FirstString(m));
      }
      return;
    }
    if (type != dbus::kSignal) return;
    if (Same(b.message_get_interface(m), "org.freedesktop.DBus.Local") &&
        Same(b.message_get_member(m), "Disconnected")) {
      Lost();
      return;
    }
    if (!Same(b.message_get_interface(m), kRequestInterface) ||
        !Same(b.message_get_member(m), "Response"))
      return;
    Heard heard;
    const char* sender = b.message_get_sender(m);
    const char* path = b.message_get_path(m);
    heard.Sender = sender ? sender : "";
    heard.Path = path ? path : "";
    if (!ReadResponse(m, heard.Code, heard.Uri)) return;
    heard_.push_back(std::move(heard));
    Answer();
  }

  // The portal's answer among the Response signals heard: known once the call's reply
  // has told who the portal is (the answer may come before that reply).
  void Answer() {
    if (portal_.empty()) return;
    for (Heard& h : heard_) {
      if (h.Sender != portal_ || h.Path != path_) continue;
      outcome_.State = PortalOutcome::Kind::Answered;
      outcome_.Code = h.Code;
      outcome_.Uri = std::move(h.Uri);
      break;
    }
    heard_.clear();
  }

  struct Heard {
    std::string Sender, Path;
    uint32_t Code = 2;
    std::string Uri;
  };

  dbus::Connection* connection_ = nullptr;
  std::string path_;    // the Request object's path
  std::string portal_;  // the portal's unique bus name, from the call's reply
  uint32_t callSerial_ = 0;
  std::vector<uint32_t> matchSerials_;
  std::vector<Heard> heard_;
  PortalOutcome outcome_;
  bool fileTaken_ = false;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::unique_ptr<PortalRequest> StartPortalRequest() {
  auto request = std::make_unique<BusRequest>();
  request->Start();
  return request;
}

std::string LocalFilePath(const std::string& uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || strncasecmp(uri.c_str(), "file://", kScheme.size()) != 0)
    return {};
  std::string_view rest(uri);
  rest.remove_prefix(kScheme.size());
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with('/')) return {};  // another host's file, or no path
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    const int hi = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(rest[i + 2]) : -1;
    if (lo < 0 || (hi == 0 && lo == 0)) return {};
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return path;
}

}  // namespace kadrix::wayland
