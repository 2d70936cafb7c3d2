// A small program that runs the real desktop layer the way the capture window does and
// logs what reaches it, for the end-to-end tests under Xvfb.
//
//   desktop_driver --log FILE [--at-show ACTION]... [--on-release ACTION]...
//
// At Show it takes the bounding rectangle of the monitors, reads the screen and shows
// the picture (placed over the bounds when there are several monitors), then runs the
// --at-show actions. A left or middle press starts a drag, moves show the frame of the
// rectangle spanned, the release ends it and runs the --on-release actions (what is
// cut out is the test's own rectangle: the driver does none of the program's
// arithmetic). A right press quits. Every event and action is logged, one line each.
//
// Actions: cutout:L,T,R,B:FILE  frame:L,T,R,B  noframe  clip:TEXT  open:TEXT  msg:TEXT
//          report:TEXT  quit
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"

using namespace kadrix;

namespace {

FILE* g_log = stdout;

void Log(const std::string& line) {
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

TRect ParseRect(const std::string& s) {
  TRect r;
  if (std::sscanf(s.c_str(), "%d,%d,%d,%d", &r.Left, &r.Top, &r.Right, &r.Bottom) != 4)
    throw std::runtime_error("bad rectangle " + s);
  return r;
}

void WritePpm(const Bitmap& b, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << b.Width << " " << b.Height << "\n255\n";
  for (int y = 0; y < b.Height; ++y) {
    const uint8_t* row = b.Row(y);
    for (int x = 0; x < b.Width; ++x) {
      const char rgb[3] = {static_cast<char>(row[x * 4 + 2]), static_cast<char>(row[x * 4 + 1]),
                           static_cast<char>(row[x * 4])};
      f.write(rgb, 3);
    }
  }
}

const char* Name(TMouseButton b) {
  return b == TMouseButton::mbLeft ? "left" : b == TMouseButton::mbMiddle ? "middle" : "right";
}

class Driver : public WindowEvents {
 public:
  Driver(Desktop& d, std::vector<std::string> atShow, std::vector<std::string> onRelease)
      : desktop_(d), atShow_(std::move(atShow)), onRelease_(std::move(onRelease)) {}

  void Show() override {
    std::vector<TRect> monitors = desktop_.Monitors();
    TRect bounds{65535, 65535, 0, 0};
    for (const TRect& m : monitors) {
      Log("monitor " + std::to_string(m.Left) + " " + std::to_string(m.Top) + " " +
          std::to_string(m.Width()) + " " + std::to_string(m.Height()));
      bounds.Left = std::min(bounds.Left, m.Left);
      bounds.Top = std::min(bounds.Top, m.Top);
      bounds.Right = std::max(bounds.Right, m.Right);
      bounds.Bottom = std::max(bounds.Bottom, m.Bottom);
    }
    try {
      picture_ = desktop_.ReadScreen(bounds);
    } catch (const PlatformError& e) {
      Log(std::string("error ") + e.what());
      return;
    }
    desktop_.ShowPicture(*picture_, monitors.size() > 1 ? &bounds : nullptr);
    Log("shown " + std::to_string(picture_->Width()) + " " + std::to_string(picture_->Height()));
    Run(atShow_);
  }

  void CloseRequest() override {
    Log("close");
    desktop_.Quit();
  }

  void EscapePressed() override {
    Log("escape");
    desktop_.Quit();
  }

  void MouseDown(TMouseButton b, int x, int y) override {
    Log(std::string("down ") + Name(b) + " " + std::to_string(x) + " " + std::to_string(y));
    if (b == TMouseButton::mbRight) {
      desktop_.Quit();
      return;
    }
    if (done_) return;
    start_ = {x, y};
    selecting_ = true;
  }

  void MouseMove(int x, int y) override {
    ++moves_;
    if (!selecting_) return;
    TRect r{std::min(start_.X, x), std::min(start_.Y, y), std::max(start_.X, x),
            std::max(start_.Y, y)};
    desktop_.ShowFrame(&r);
  }

  void MouseUp(TMouseButton b, int x, int y) override {
    Log(std::string("up ") + Name(b) + " " + std::to_string(x) + " " + std::to_string(y) +
        " moves " + std::to_string(moves_));
    selecting_ = false;
    if (b == TMouseButton::mbRight || done_) return;
    done_ = true;
    Run(onRelease_);
  }

 private:
  void Run(const std::vector<std::string>& actions) {
    for (const std::string& a : actions) {
      const size_t colon = a.find(':');
      const std::string verb = a.substr(0, colon);
      const std::string arg = colon == std::string::npos ? "" : a.substr(colon + 1);
      try {
        if (verb == "cutout") {
          const size_t c2 = arg.find(':');
          WritePpm(picture_->CutOut(ParseRect(arg.substr(0, c2))), arg.substr(c2 + 1));
        } else if (verb == "frame") {
          TRect r = ParseRect(arg);
          desktop_.ShowFrame(&r);
        } else if (verb == "noframe") {
          desktop_.ShowFrame(nullptr);
        } else if (verb == "clip") {
          desktop_.SetClipboardText(Utf8ToUtf16(arg));
        } else if (verb == "open") {
          desktop_.OpenLink(Utf8ToUtf16(arg));
        } else if (verb == "msg") {
          desktop_.ShowMessage(Utf8ToUtf16(arg));
        } else if (verb == "report") {
          desktop_.ReportError(Utf8ToUtf16(arg));
        } else if (verb == "quit") {
          desktop_.Quit();
        } else {
          throw std::runtime_error("unknown action " + verb);
        }
        Log("done " + verb);
      } catch (const std::exception& e) {
        Log("failed " + verb + ": " + e.what());
      }
    }
  }

  Desktop& desktop_;
  std::vector<std::string> atShow_, onRelease_;
  std::unique_ptr<ScreenPicture> picture_;
  TPoint start_;
  bool selecting_ = false, done_ = false;
  long moves_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> atShow, onRelease;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], val = argv[i + 1];
    if (opt == "--log") {
      g_log = std::fopen(val.c_str(), "a");
      if (!g_log) return 2;
    } else if (opt == "--at-show") {
      atShow.push_back(val);
    } else if (opt == "--on-release") {
      onRelease.push_back(val);
    } else {
      std::fprintf(stderr, "unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  try {
    auto app = MakeApplication(argc, argv);
    Driver driver(app->GetDesktop(), atShow, onRelease);
    int rc = app->Run(driver);
    Log("exit");
    return rc;
  } catch (const std::exception& e) {
    Log(std::string("fatal ") + e.what());
    return 1;
  }
}
