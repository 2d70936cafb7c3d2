// The capture window: the frozen desktop, the drag, the upload of the cut-out and the
// end of the run. One window per run; its run-time state lives at unit level below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/store.h"
#include "http/client.h"
#include "platform/bitmap.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "proxy/proxy.h"

namespace kadrix {

class TForm1;

// The capture window of this run (set by TForm1's constructor, cleared by its
// destructor).
extern TForm1* Form1;
// The settings: loaded when the window is shown, written back when it closes.
extern TConfig Config;
// The frozen picture of the whole desktop: its (0, 0) is the top-left corner of the
// bounding rectangle of all monitors. Taken when the window is shown, released when it
// closes.
extern std::unique_ptr<ScreenPicture> ScreenBitmap;
// The selection: a selecting button is down / the selection has been made.
extern bool Selecting;
extern bool SelectionDone;
// The press and release points (picture coordinates); after the release, the
// cut-out's top-left and bottom-right corners, both inside it.
extern TPoint StartPoint;
extern TPoint EndPoint;

class TForm1 : public WindowEvents {
 public:
  // Starts the run's state afresh: all of the unit-level state above is empty, false
  // or zero, and Form1 is this window.
  TForm1(Desktop& desktop, SettingsStore& store, ProxyDiscovery& proxyDiscovery, Network& network);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The HTTP client of the upload; ApplyProxySettings fills in its proxy parameters.
  http::HttpClient IdHTTP;

  // WindowEvents: each runs its handler and hands any error that escapes it to the
  // desktop's error report; the message loop goes on.
  void Show() override;
  void CloseRequest() override;
  void MouseDown(TMouseButton button, int x, int y) override;
  void MouseMove(int x, int y) override;
  void MouseUp(TMouseButton button, int x, int y) override;

  // The handlers. They let errors out to their caller.

  // Loads Config, takes ScreenBitmap of the bounding rectangle of all monitors and
  // shows it (over all monitors when there are several), then clears the selection.
  void OnShow();
  // Writes Config back and releases ScreenBitmap. After a load that stopped at a
  // damaged value, nothing is written: Config then holds defaults in place of values
  // that were never read, and writing them would destroy the user's settings.
  void OnClose();
  // The drag (selection.h). Without a picture (the window closed, or showing failed)
  // only the right button acts.
  void OnMouseDown(TMouseButton button, int x, int y);
  void OnMouseMove(int x, int y);
  void OnMouseUp(TMouseButton button, int x, int y);
  // Server credentials for a challenge: given when Config.SendLogin is not empty.
  void OnAuth(http::Authentication& Authentication, bool& Handled);

  // Encodes the cut-out as PNG, applies the proxy settings, posts it to Config.SendURL,
  // hands the link of the reply to the clipboard and the browser or shows what went
  // wrong, then closes the window. An error before the post (encoding, a proxy port
  // that is not a number) leaves it at once: nothing is posted, the window stays open.
  void SendScreenshot(Bitmap cutOut);

  // Fills in IdHTTP.ProxyParams from Config.ProxyServer: empty = direct; "auto"
  // (exactly) = the proxy that discovery names for Config.SendURL, without
  // credentials; otherwise "host:port", with Basic credentials from ProxyLogin and
  // ProxyPwd when the host and ProxyLogin are not empty. Throws EConvertError for a
  // port that is not a number; then nothing is set.
  void ApplyProxySettings();

  // Runs OnClose, then ends the message loop. When OnClose fails the close is
  // abandoned (the error goes to the caller) and a later close tries again from the
  // start. Once the window has closed, further closes do nothing.
  void Close();

 private:
  template <typename Handler>
  void AtEdge(Handler&& handler);
  void HandleReply(const std::vector<uint8_t>& body);
  Bitmap MakeCutOut(int64_t left, int64_t top, int64_t right, int64_t bottom) const;

  Desktop& desktop_;
  SettingsStore& store_;
  ProxyDiscovery& proxyDiscovery_;
  bool closed_ = false;
  bool configLoaded_ = false;  // the last LoadConfig read every value
};

// The text of a status-200 reply as the reply reader is given it: decoded by its
// byte-order mark (UTF-16LE, UTF-16BE, UTF-8; the mark skipped, an odd last byte of
// UTF-16 dropped) or else from the ANSI code page, cut at the first NUL, every line
// ended by CR LF (CR LF, lone CR and lone LF all end a line).
std::u16string ReplyText(const std::vector<uint8_t>& body);

// The link that a reply document names: the value of the root element "picture"'s
// first attribute when that is named "link" (both byte for byte), from the ANSI code
// page; empty otherwise.
// (Declared here so that the reply rules can be checked on their own.)
std::u16string LinkOfReply(const std::u16string& text, bool& parsed);


}  // namespace kadrix
