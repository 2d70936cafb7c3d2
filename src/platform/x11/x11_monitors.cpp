// The monitors of the screen, asked of the RandR extension (1.5, GetMonitors) straight
// through Xlib's request buffer: the program then needs neither libXrandr nor the
// libXext and libXrender it pulls in, three shared libraries fewer to load and bind
// before the frozen desktop can be shown.
#include "platform/x11/x11_monitors.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Xlib's protocol internals, last: they define min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace kadrix::x11 {
namespace {

constexpr CARD8 kQueryVersion = 0;
constexpr CARD8 kGetMonitors = 42;

struct VersionRequest {
  CARD8 reqType;
  CARD8 randrReqType;
  CARD16 length;
  CARD32 majorVersion;
  CARD32 minorVersion;
};

struct VersionReply {
  BYTE type;
  BYTE pad1;
  CARD16 sequenceNumber;
  CARD32 length;
  CARD32 majorVersion;
  CARD32 minorVersion;
  CARD32 pad2[4];
};

struct MonitorsRequest {
  CARD8 reqType;
  CARD8 randrReqType;
  CARD16 length;
  CARD32 window;
  BYTE getActive;
  BYTE pad[3];
};

struct MonitorsReply {
  BYTE type;
  BYTE pad1;
  CARD16 sequenceNumber;
  CARD32 length;
  CARD32 timestamp;
  CARD32 nmonitors;
  CARD32 noutputs;
  CARD32 pad2[3];
};

// One monitor on the wire; its outputs (noutput CARD32s) follow it.
struct MonitorInfo {
  CARD32 name;
  BYTE primary;
  BYTE automatic;
  CARD16 noutput;
  INT16 x;
  INT16 y;
  CARD16 width;
  CARD16 height;
  CARD32 widthInMillimeters;
  CARD32 heightInMillimeters;
};

static_assert(sizeof(VersionRequest) == 12 && sizeof(VersionReply) == 32);
static_assert(sizeof(MonitorsRequest) == 12 && sizeof(MonitorsReply) == 32);
static_assert(sizeof(MonitorInfo) == 24);

template <class Request>
Request* StartRequest(Display* display, int opcode, CARD8 minor) {
  auto* req = static_cast<Request*>(_XGetRequest(display, 0, sizeof(Request)));
  req->reqType = static_cast<CARD8>(opcode);
  req->randrReqType = minor;
  return req;
}

// The server's RandR version is at least 1.5. Asked once per connection, as the
// protocol wants before the newer requests.
bool HasMonitors(Display* display, int opcode) {
  auto* req = StartRequest<VersionRequest>(display, opcode, kQueryVersion);
  req->majorVersion = 1;
  req->minorVersion = 5;
  VersionReply reply{};
  if (!_XReply(display, reinterpret_cast<xReply*>(&reply), 0, xTrue)) return false;
  return reply.majorVersion > 1 || (reply.majorVersion == 1 && reply.minorVersion >= 5);
}

}  // namespace

MonitorQuery::MonitorQuery(Display* display) : display_(display) {
  int event = 0, error = 0;
  if (!XQueryExtension(display_, "RANDR", &opcode_, &event, &error)) opcode_ = -1;
}

std::vector<MonitorQuery::Monitor> MonitorQuery::Read() {
  std::vector<Monitor> out;
  if (opcode_ < 0) return out;
  LockDisplay(display_);
  if (!versionChecked_) {
    versionChecked_ = true;
    if (!HasMonitors(display_, opcode_)) opcode_ = -1;
  }
  if (opcode_ >= 0) {
    auto* req = StartRequest<MonitorsRequest>(display_, opcode_, kGetMonitors);
    req->window = static_cast<CARD32>(DefaultRootWindow(display_));
    req->getActive = xTrue;
    MonitorsReply reply{};
    if (_XReply(display_, reinterpret_cast<xReply*>(&reply), 0, xFalse)) {
      // The rest of the reply, in 4-byte units; a count that does not fit it is a
      // broken reply, and the whole of it is skipped.
      const uint64_t bytes = uint64_t{reply.length} * 4;
      const uint64_t least = uint64_t{reply.nmonitors} * sizeof(MonitorInfo);
      if (bytes > (64u << 20) || least > bytes) {
        _XEatDataWords(display_, reply.length);
      } else {
        std::vector<unsigned char> data(static_cast<size_t>(bytes));
        _XRead(display_, reinterpret_cast<char*>(data.data()), static_cast<long>(bytes));
        size_t at = 0;
        for (CARD32 i = 0; i < reply.nmonitors && at + sizeof(MonitorInfo) <= data.size(); ++i) {
          MonitorInfo m;
          std::memcpy(&m, data.data() + at, sizeof m);
          at += sizeof m + size_t{m.noutput} * 4;
          out.push_back({m.x, m.y, m.width, m.height, m.primary != 0});
        }
      }
    }
  }
  UnlockDisplay(display_);
  Display* dpy = display_;  // SyncHandle names it so
  SyncHandle();
  return out;
}

}  // namespace kadrix::x11
