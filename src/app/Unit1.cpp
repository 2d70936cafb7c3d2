#include "app/Unit1.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/kept_picture.h"
#include "app/progress_bar.h"
#include "app/proxytext.h"
#include "app/selection.h"
#include "platform/text.h"
#include "png/png.h"
#include "xmlwork/xmlwork.h"

namespace kadrix {

TForm1* Form1 = nullptr;
TConfig Config;
std::unique_ptr<ScreenPicture> ScreenBitmap;
bool Selecting = false;
bool SelectionDone = false;
TPoint StartPoint;
TPoint EndPoint;

namespace {

// How long a window being destroyed waits for a cancelled upload's worker.
constexpr std::chrono::milliseconds kWorkerGrace{2000};

SelectionState LoadSelection() {
  return {Selecting, SelectionDone, StartPoint, EndPoint};
}

void StoreSelection(const SelectionState& s) {
  Selecting = s.Selecting;
  SelectionDone = s.SelectionDone;
  StartPoint = s.StartPoint;
  EndPoint = s.EndPoint;
}

// Pixel `x` of a row at `bitsPerPixel` below 8, most significant bits first.
unsigned GetPackedPixel(const uint8_t* row, int x, int bitsPerPixel) {
  size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bitsPerPixel);
  unsigned shift = 8 - static_cast<unsigned>(bitsPerPixel) - static_cast<unsigned>(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << bitsPerPixel) - 1);
}

void SetPackedPixel(uint8_t* row, int x, int bitsPerPixel, unsigned value) {
  size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bitsPerPixel);
  unsigned shift = 8 - static_cast<unsigned>(bitsPerPixel) - static_cast<unsigned>(bit % 8);
  unsigned mask = ((1u << bitsPerPixel) - 1) << shift;
  row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

// The palette index nearest to black (index 0 for a palette of only black).
unsigned DarkestIndex(const std::vector<PaletteEntry>& palette) {
  unsigned best = 0;
  int bestSum = 1 << 30;
  for (size_t i = 0; i < palette.size(); ++i) {
    int sum = palette[i].Red + palette[i].Green + palette[i].Blue;
    if (sum < bestSum) {
      bestSum = sum;
      best = static_cast<unsigned>(i);
    }
  }
  return best;
}

}  // namespace

TForm1::TForm1(Desktop& desktop, SettingsStore& store, ProxyDiscovery& proxyDiscovery,
               Network& network)
    : IdHTTP(network),
      desktop_(desktop),
      store_(store),
      proxyDiscovery_(proxyDiscovery),
      network_(network) {
  Form1 = this;
  Config = TConfig{};
  ScreenBitmap.reset();
  StoreSelection(SelectionState{});
  PrepareClient(IdHTTP, Config);
  IdHTTP.OnProgress = [this](uint64_t sent, uint64_t total) {
    std::lock_guard<std::mutex> lock(progressMutex_);
    progressSent_ = sent;
    progressTotal_ = total;
  };
}

TForm1::~TForm1() {
  if (worker_.joinable()) {
    network_.Abort();
    // The worker still uses this window; one that does not end in time (stuck in proxy
    // discovery, say) leaves no way but ending the process here. The settings have
    // been written by the close.
    if (!WaitForUpload(kWorkerGrace)) std::_Exit(EXIT_FAILURE);
  }
  StopTicker(true);
  ScreenBitmap.reset();
  if (Form1 == this) Form1 = nullptr;
}

// ---- the edge: no exception leaves a WindowEvents entry point ----

template <typename Handler>
void TForm1::AtEdge(Handler&& handler) {
  try {
    handler();
  } catch (...) {
    ReportCurrentError(desktop_);
  }
}

void TForm1::Show() {
  AtEdge([&] { OnShow(); });
}
void TForm1::CloseRequest() {
  AtEdge([&] { Close(); });
}
void TForm1::MouseDown(TMouseButton button, int x, int y) {
  AtEdge([&] { OnMouseDown(button, x, y); });
}
void TForm1::MouseMove(int x, int y) {
  AtEdge([&] { OnMouseMove(x, y); });
}
void TForm1::MouseUp(TMouseButton button, int x, int y) {
  AtEdge([&] { OnMouseUp(button, x, y); });
}
// Escape leaves as the right button does: before, during and after the drag, and
// during the upload (which it cancels).
void TForm1::EscapePressed() {
  AtEdge([&] { Close(); });
}

// ---- show and close ----

void TForm1::OnShow() {
  configLoaded_ = false;
  LoadConfig(Config, store_);
  configLoaded_ = true;

  // The bounding rectangle of all monitors. The start values are those of the
  // original program: 65535 for the minima, 0 for the maxima.
  int64_t minLeft = 65535, minTop = 65535, maxRight = 0, maxBottom = 0;
  std::vector<TRect> monitors = desktop_.Monitors();
  for (const TRect& m : monitors) {
    int64_t right = int64_t{m.Left} + m.Width();
    int64_t bottom = int64_t{m.Top} + m.Height();
    if (m.Left < minLeft) minLeft = m.Left;
    if (m.Top < minTop) minTop = m.Top;
    if (right > maxRight) maxRight = right;
    if (bottom > maxBottom) maxBottom = bottom;
  }
  const int64_t width = maxRight - minLeft, height = maxBottom - minTop;
  if (monitors.empty() || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
    throw PlatformError("The desktop has no usable monitor area");
  TRect bounds{static_cast<int>(minLeft), static_cast<int>(minTop), static_cast<int>(maxRight),
               static_cast<int>(maxBottom)};

  ScreenBitmap = desktop_.ReadScreen(bounds);
  desktop_.ShowPicture(*ScreenBitmap, monitors.size() > 1 ? &bounds : nullptr);

  Selecting = false;
  SelectionDone = false;
}

void TForm1::OnClose() {
  if (configLoaded_) SaveConfig(Config, store_);
  ScreenBitmap.reset();
}

void TForm1::Close() {
  if (closed_) return;
  closed_ = true;
  if (uploading_) network_.Abort();
  desktop_.HideWindow();
  try {
    OnClose();
  } catch (...) {
    // Once, with the window already gone; the run ends all the same, since a retry
    // could only fail again behind a frozen desktop that the user cannot leave.
    ScreenBitmap.reset();
    ReportCurrentError(desktop_);
  }
  desktop_.Quit();
}

// ---- the drag ----

void TForm1::OnMouseDown(TMouseButton button, int x, int y) {
  // During the upload only the right button acts: it cancels.
  if ((!ScreenBitmap || uploading_) && button != TMouseButton::mbRight) return;
  SelectionState s = LoadSelection();
  SelectionStep step = Press(s, button, {x, y});
  StoreSelection(s);
  if (step.What == SelectionStep::Action::Close) Close();
}

void TForm1::OnMouseMove(int x, int y) {
  if (!ScreenBitmap) return;
  SelectionState s = LoadSelection();
  SelectionStep step = Move(s, {x, y});
  StoreSelection(s);
  if (step.What == SelectionStep::Action::Frame)
    desktop_.ShowFrame(step.HasFrame ? &step.Frame : nullptr);
}

void TForm1::OnMouseUp(TMouseButton button, int x, int y) {
  if ((!ScreenBitmap || uploading_) && button != TMouseButton::mbRight) {
    Selecting = false;
    return;
  }
  SelectionState s = LoadSelection();
  SelectionStep step = Release(s, button, {x, y});
  StoreSelection(s);
  if (step.What == SelectionStep::Action::Close) {
    Close();
  } else if (step.What == SelectionStep::Action::CutOut) {
    Bitmap cutOut = MakeCutOut(step.Left, step.Top, step.Right, step.Bottom);
    SendScreenshot(std::move(cutOut));
  }
}

// The cut-out keeps its size whatever the corners; the part inside the picture is
// copied and the rest is black. Only pixels inside the picture are asked for.
Bitmap TForm1::MakeCutOut(int64_t left, int64_t top, int64_t right, int64_t bottom) const {
  const int64_t width = right - left, height = bottom - top;
  if (width > INT32_MAX || height > INT32_MAX)
    throw PlatformError("The selected area is too large");
  const int64_t pw = ScreenBitmap->Width(), ph = ScreenBitmap->Height();
  if (left >= 0 && top >= 0 && right <= pw && bottom <= ph) {
    return ScreenBitmap->CutOut({static_cast<int>(left), static_cast<int>(top),
                                 static_cast<int>(right), static_cast<int>(bottom)});
  }
  const int64_t cl = std::max<int64_t>(left, 0), ct = std::max<int64_t>(top, 0);
  const int64_t cr = std::min(right, pw), cb = std::min(bottom, ph);
  if (cl >= cr || ct >= cb) return Bitmap::Make(static_cast<int>(width), static_cast<int>(height));

  Bitmap inside = ScreenBitmap->CutOut(
      {static_cast<int>(cl), static_cast<int>(ct), static_cast<int>(cr), static_cast<int>(cb)});
  const int bpp = inside.BitsPerPixel;
  Bitmap out = Bitmap::Make(static_cast<int>(width), static_cast<int>(height), bpp);
  if (bpp <= 8) {
    out.Palette = inside.Palette;
    const unsigned black = DarkestIndex(out.Palette);
    if (black != 0) {
      for (int y = 0; y < out.Height; ++y)
        for (int x = 0; x < out.Width; ++x) SetPackedPixel(out.Row(y), x, bpp, black);
    }
  }
  const int dx = static_cast<int>(cl - left), dy = static_cast<int>(ct - top);
  for (int y = 0; y < inside.Height; ++y) {
    const uint8_t* src = inside.Row(y);
    uint8_t* dst = out.Row(dy + y);
    if (bpp % 8 == 0) {
      const size_t bytes = static_cast<size_t>(bpp / 8);
      std::memcpy(dst + static_cast<size_t>(dx) * bytes, src,
                  static_cast<size_t>(inside.Width) * bytes);
    } else {
      for (int x = 0; x < inside.Width; ++x)
        SetPackedPixel(dst, dx + x, bpp, GetPackedPixel(src, x, bpp));
    }
  }
  return out;
}

// ---- the upload ----

void TForm1::OnAuth(http::Authentication& Authentication, bool& Handled) {
  GiveServerCredentials(Config, Authentication, Handled);
}

void TForm1::ApplyProxySettings() {
  kadrix::ApplyProxySettings(IdHTTP, Config, proxyDiscovery_, Config.SendURL);
}

void TForm1::SendScreenshot(Bitmap cutOut) {
  if (uploading_ || closed_) return;
  JoinWorker();  // the worker of an upload that failed before its post has ended
  {
    std::lock_guard<std::mutex> lock(workerMutex_);
    workerDone_ = false;
  }
  uploading_ = true;
  {
    std::lock_guard<std::mutex> lock(progressMutex_);
    progressSent_ = progressTotal_ = 0;
  }
  {
    // Before the worker starts: it stops the ticker when it ends.
    std::lock_guard<std::mutex> lock(tickMutex_);
    tickStop_ = false;
  }
  bar_.reset();
  barShown_ = false;
  try {
    desktop_.SetBusy(true);
    worker_ = std::thread([this, bitmap = std::move(cutOut)]() mutable {
      auto outcome = std::make_shared<Upload>();
      try {
        *outcome = RunUpload(std::move(bitmap));
      } catch (...) {
        outcome->Outcome.BeforePost = std::current_exception();
      }
      StopTicker(false);
      try {
        desktop_.Post([this, outcome] { AtEdge([&] { UploadFinished(std::move(*outcome)); }); });
      } catch (...) {
        // Out of memory: the window stays busy; the right button still closes it.
      }
      {
        std::lock_guard<std::mutex> lock(workerMutex_);
        workerDone_ = true;
      }
      workerChanged_.notify_all();
    });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(workerMutex_);
      workerDone_ = true;
    }
    uploading_ = false;
    StopTicker(false);
    desktop_.SetBusy(false);
    throw;
  }
  // The bar's clock. Without it the upload goes on, only without the bar.
  try {
    progressPosted_ = false;
    ticker_ = std::thread([this] { RunTicker(); });
  } catch (...) {
    std::lock_guard<std::mutex> lock(tickMutex_);
    tickStop_ = true;
  }
}

// On its own thread: after kProgressDelay, and then every kProgressRepaint, asks the
// user-interface thread to show the progress, unless the last request is still queued.
void TForm1::RunTicker() {
  std::unique_lock<std::mutex> lock(tickMutex_);
  auto stopping = [this] { return tickStop_; };
  if (tickChanged_.wait_for(lock, kProgressDelay, stopping)) return;
  do {
    if (!progressPosted_.exchange(true)) {
      lock.unlock();
      try {
        desktop_.Post([this] { AtEdge([&] { ShowUploadProgress(); }); });
      } catch (...) {
        progressPosted_ = false;
      }
      lock.lock();
    }
  } while (!tickChanged_.wait_for(lock, kProgressRepaint, stopping));
}

// Ends the ticker's waits; with `join`, also waits for its thread (user-interface
// thread only).
void TForm1::StopTicker(bool join) {
  {
    std::lock_guard<std::mutex> lock(tickMutex_);
    tickStop_ = true;
  }
  tickChanged_.notify_all();
  if (join && ticker_.joinable()) ticker_.join();
}

// On the user-interface thread: the bar as the counts stand now, repainted only when
// it changed.
void TForm1::ShowUploadProgress() {
  progressPosted_ = false;
  if (!uploading_ || closed_ || !ScreenBitmap) return;
  uint64_t sent = 0, total = 0;
  {
    std::lock_guard<std::mutex> lock(progressMutex_);
    sent = progressSent_;
    total = progressTotal_;
  }
  if (!bar_) {
    auto edge = [](int64_t v) {
      return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    const TRect selection{StartPoint.X, StartPoint.Y, edge(int64_t{EndPoint.X} + 1),
                          edge(int64_t{EndPoint.Y} + 1)};
    bar_ = ProgressBarPlace(selection, ScreenBitmap->Width(), ScreenBitmap->Height());
  }
  if (bar_->Width() <= 0) return;
  const int filled = ProgressFilled(sent, total, bar_->Width());
  if (barShown_ && filled == barFilled_) return;
  desktop_.ShowProgress(&*bar_, filled);
  barShown_ = true;
  barFilled_ = filled;
}

// On the worker: everything up to the reply. Reads Config and fills in IdHTTP; the
// user-interface thread touches neither while the upload runs.
TForm1::Upload TForm1::RunUpload(Bitmap cutOut) {
  Upload upload;
  upload.Width = cutOut.Width;
  upload.Height = cutOut.Height;
  try {
    upload.Png = EncodePng(cutOut);
  } catch (...) {
    upload.Outcome.BeforePost = std::current_exception();
    return upload;
  }
  { Bitmap released = std::move(cutOut); }
  upload.Outcome = PostPicture(IdHTTP, Config, proxyDiscovery_, upload.Png);
  return upload;
}

// On the user-interface thread, from the message loop.
void TForm1::UploadFinished(Upload upload) {
  JoinWorker();
  uploading_ = false;
  if (closed_) return;  // cancelled: nothing is shown
  if (barShown_) {
    barShown_ = false;
    desktop_.ShowProgress(nullptr, 0);
  }
  desktop_.SetBusy(false);
  if (upload.Outcome.BeforePost) std::rethrow_exception(upload.Outcome.BeforePost);
  sentPng_ = std::move(upload.Png);
  const UploadVerdict verdict = ReadUploadOutcome(upload.Outcome);
  if (verdict.Link.empty())
    Fail(verdict.Message);
  else
    HandleLink(verdict, upload.Width, upload.Height);
  sentPng_.clear();
  sentPng_.shrink_to_fit();
  Close();
}

// A message about the upload: the picture is kept first, so that it is in its file
// and on the clipboard by the time the user reads why.
void TForm1::Fail(const std::u16string& text) {
  KeepPicture();
  desktop_.ShowMessage(text);
}

// Each part as far as it goes; whatever fails here, the message still comes.
void TForm1::KeepPicture() {
  const std::vector<uint8_t>& png = sentPng_;
  if (keptPicture_ || png.empty()) return;
  keptPicture_ = true;
  if (KeptPictures) {
    try {
      KeptPictures->SaveNew(KeptPictureBaseName(LocalTimeNow()), png);
    } catch (...) {
    }
  }
  if (!ScreenBitmap) return;
  try {
    // The cut-out again, from the frozen picture: the worker let its own go once
    // encoded.
    const Bitmap pixels =
        MakeCutOut(StartPoint.X, StartPoint.Y, int64_t{EndPoint.X} + 1, int64_t{EndPoint.Y} + 1);
    desktop_.SetClipboardPicture(png, pixels);
  } catch (...) {
  }
}

void TForm1::JoinWorker() {
  if (worker_.joinable()) worker_.join();
  StopTicker(true);
}

bool TForm1::WaitForUpload(std::chrono::milliseconds limit) {
  if (!worker_.joinable()) return true;
  {
    std::unique_lock<std::mutex> lock(workerMutex_);
    if (!workerChanged_.wait_for(lock, limit, [this] { return workerDone_; })) return false;
  }
  worker_.join();
  StopTicker(true);
  return true;
}

// The picture is on the server: nothing that fails from here on keeps it (it would
// take the link's place on the clipboard).
void TForm1::HandleLink(const UploadVerdict& verdict, int32_t width, int32_t height) {
  const uint64_t bytes = sentPng_.size();
  sentPng_.clear();
  const std::u16string message = HandOutLink(desktop_, verdict.Link);
  RecordUpload(History, verdict, bytes, width, height, HistorySource::Capture);
  if (!message.empty()) desktop_.ShowMessage(message);
}

}  // namespace kadrix
