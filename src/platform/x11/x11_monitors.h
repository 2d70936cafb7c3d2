// The screen's monitors as the RandR extension (1.5 or later) reports them.
#pragma once

#include <vector>

struct _XDisplay;

namespace kadrix::x11 {

class MonitorQuery {
 public:
  struct Monitor {
    int X, Y, Width, Height;
    bool Primary;
  };

  // Finds the extension (one round trip); a server without it has no monitor list.
  explicit MonitorQuery(_XDisplay* display);

  // The active monitors in the server's order, or nothing when the server cannot
  // tell (no RandR 1.5, a broken reply). Two round trips the first time, one after.
  std::vector<Monitor> Read();

 private:
  _XDisplay* display_;
  int opcode_ = -1;
  bool versionChecked_ = false;
};

}  // namespace kadrix::x11
