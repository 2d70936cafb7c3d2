// The command line's own work: kadrix --history, --upload FILE and --delete LINK.
// Each runs to its end on the calling thread and returns the exit code; no capture
// window is made.
#pragma once

#include <functional>
#include <string>

#include "config/store.h"
#include "platform/history_file.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "proxy/proxy.h"

namespace kadrix {

struct CommandServices {
  // The desktop (message box, clipboard, browser), made on first use: a start that
  // shows nothing loads no toolkit. May throw PlatformError (no display).
  std::function<Desktop&()> GetDesktop;
  SettingsStore* Store = nullptr;
  ProxyDiscovery* Discovery = nullptr;
  Network* Net = nullptr;
  // The history; null when it has no place (no home folder).
  HistoryFile* History = nullptr;
  // Standard output and standard error (UTF-8). Output returns false when the program
  // has none (Windows, started from Explorer).
  std::function<bool(const std::string&)> Output;
  std::function<void(const std::string&)> ErrorOutput;
  // A text for a user without a console (the usage's box on Windows).
  std::function<void(const std::string&)> ShowText;
};

// --history: every entry's line (history.h, HistoryLine), newest first, on standard
// output (or, without one, shown as a text). Nothing for an empty history. 0; 1 when
// the history cannot be read, with the reason on standard error.
int RunHistoryCommand(CommandServices& services);

// --upload FILE: reads FILE (never changing it), checks it as the endpoint will (a whole
// PNG within the endpoint's default bounds, png_check.h) and sends it down the capture's
// road (upload_road.h). 0 when the link came: it is then on the clipboard, opened,
// printed on standard output (on one line: LinkOnOneLine, history.h) and in the
// history (source: file). 1 otherwise, with the
// message in the capture's message box and on standard error: the reply's message as a
// capture gives it, or what is wrong with FILE (then nothing was sent).
int RunUploadCommand(CommandServices& services, const std::string& path);

// --delete LINK: takes the upload of LINK back (DeleteUpload). 0 when the server removed
// it and the history marks it; nothing is shown. 1 otherwise, with the message in the
// message box and on standard error.
int RunDeleteCommand(CommandServices& services, const std::string& link);

}  // namespace kadrix
