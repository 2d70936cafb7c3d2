// The capture window: the frozen desktop, the drag, the upload of the cut-out and the
// end of the run. One window per run; its run-time state lives at unit level below.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/upload_road.h"
#include "config/config.h"
#include "config/store.h"
#include "http/client.h"
#include "platform/bitmap.h"
#include "platform/history_file.h"
#include "platform/picture_folder.h"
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

  // Where a picture whose upload failed is kept as a file (none: only the clipboard
  // gets it).
  PictureFolder* KeptPictures = nullptr;

  // Where a successful upload is recorded (none: it is not).
  HistoryFile* History = nullptr;

  // WindowEvents: each runs its handler and hands any error that escapes it to the
  // desktop's error report; the message loop goes on.
  void Show() override;
  void CloseRequest() override;
  void MouseDown(TMouseButton button, int x, int y) override;
  void MouseMove(int x, int y) override;
  void MouseUp(TMouseButton button, int x, int y) override;
  void EscapePressed() override;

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

  // Starts the upload of the cut-out on a worker thread and shows the busy cursor. The
  // worker encodes it as PNG, applies the proxy settings and posts it to
  // Config.SendURL; it touches no desktop and hands its outcome back to the
  // user-interface thread through Desktop::Post. There the link of the reply goes to
  // the clipboard and (when it is a plain web link) the browser, then the upload enters
  // History (a failure there changes nothing and shows nothing), or what went wrong is
  // shown, then the window closes. The road from the PNG to the link is upload_road.h. Before a message about the upload the picture is
  // kept: the PNG that was sent goes to KeptPictures as a new file and onto the
  // clipboard as an image (each as far as it can; the message comes all the same). An
  // error before the post (encoding, a proxy port that is not a number) is reported
  // instead: nothing is posted, the window stays open. A close meanwhile cancels the
  // upload (Network::Abort): nothing more is sent, nothing is shown or kept.
  // Once the upload has run for kProgressDelay, a progress bar (progress_bar.h) shows
  // the request's bytes sent over the frozen picture, repainted at most every
  // kProgressRepaint, until the outcome comes. `cutOut` is the selection's cut-out
  // (StartPoint to EndPoint).
  void SendScreenshot(Bitmap cutOut);

  // Whether an upload is running (started and its outcome not yet taken).
  bool Uploading() const { return uploading_; }

  // Waits up to `limit` for the upload's worker to end. True when no worker is left
  // running; false when one is still stuck (in proxy discovery, say): the process must
  // then end without destroying this window.
  bool WaitForUpload(std::chrono::milliseconds limit);

  // Fills in IdHTTP.ProxyParams from Config.ProxyServer: empty = direct; "auto"
  // (exactly) = the proxy that discovery names for Config.SendURL, without
  // credentials; otherwise "host:port", with Basic credentials from ProxyLogin and
  // ProxyPwd when the host and ProxyLogin are not empty. Throws EConvertError for a
  // port that is not a number; then nothing is set.
  void ApplyProxySettings();

  // Cancels a running upload, takes the window off the screen (so that a keyring
  // prompt or a message box is seen and reachable), runs OnClose and ends the message
  // loop. A failure of OnClose (a save that failed) is reported once through the error
  // report, and the loop still ends: nothing more is written. Once the window has
  // closed, further closes do nothing.
  void Close();

 private:
  template <typename Handler>
  void AtEdge(Handler&& handler);
  // What the worker hands back.
  struct Upload {
    UploadOutcome Outcome;
    std::vector<uint8_t> Png;  // what was sent
    int32_t Width = 0, Height = 0;
  };
  Upload RunUpload(Bitmap cutOut);
  void UploadFinished(Upload upload);
  void JoinWorker();
  void HandleLink(const UploadVerdict& verdict, int32_t width, int32_t height);
  void Fail(const std::u16string& text);
  void KeepPicture();
  void RunTicker();
  void StopTicker(bool join);
  void ShowUploadProgress();
  Bitmap MakeCutOut(int64_t left, int64_t top, int64_t right, int64_t bottom) const;

  Desktop& desktop_;
  SettingsStore& store_;
  ProxyDiscovery& proxyDiscovery_;
  Network& network_;
  bool closed_ = false;
  bool uploading_ = false;  // user-interface thread only
  std::thread worker_;
  std::mutex workerMutex_;
  std::condition_variable workerChanged_;
  bool workerDone_ = true;     // guarded by workerMutex_
  bool configLoaded_ = false;  // the last LoadConfig read every value
  bool keptPicture_ = false;
  std::vector<uint8_t> sentPng_;  // the PNG of the upload whose outcome is being handled

  // The progress: the worker's counts, the ticker that hands them to the
  // user-interface thread, and the bar on the screen.
  std::mutex progressMutex_;
  uint64_t progressSent_ = 0, progressTotal_ = 0;  // guarded by progressMutex_
  std::thread ticker_;
  std::mutex tickMutex_;
  std::condition_variable tickChanged_;
  bool tickStop_ = true;                      // guarded by tickMutex_
  std::atomic<bool> progressPosted_{false};  // a progress task is queued
  std::optional<TRect> bar_;                 // user-interface thread only
  bool barShown_ = false;
  int barFilled_ = 0;
};

}  // namespace kadrix
