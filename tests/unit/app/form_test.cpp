// The capture window through in-memory fakes: a desktop of known pixels, a settings
// store, a proxy discovery and a scripted server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/Unit1.h"
#include "app/proxytext.h"
#include "app/history.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_history.h"
#include "fakes/fake_network.h"
#include "fakes/fake_pictures.h"
#include "fakes/fake_proxy.h"
#include "fakes/fake_store.h"
#include "http/auth/auth.h"
#include "platform/text.h"
#include "png/png.h"

namespace kadrix {
namespace {

constexpr auto L = TMouseButton::mbLeft;
constexpr auto M = TMouseButton::mbMiddle;
constexpr auto R = TMouseButton::mbRight;

const std::u16string kBadReply = u"Сервер вернул неверный ответ.";
const std::u16string kNoLink = u"Ответ от сервера не содержит ссылки на картинку.";
const std::u16string kNoConnection = u"Не удалось соединиться с сервером.";
constexpr char16_t kSendPwd[] = u"Pa55-send-secret";
constexpr char16_t kProxyPwd[] = u"Pa55-proxy-secret";

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Doc(const std::string& root) {
  return "<?xml version=\"1.0\"?>\r\n" + root;
}

// Lets the upload's worker end and runs what it handed back, as the message loop would.
void Settle(TForm1& form, fakes::FakeDesktop& desktop) {
  ASSERT_TRUE(form.WaitForUpload(std::chrono::seconds(20)));
  desktop.Pump();
  EXPECT_FALSE(form.Uploading());
}

bool Contains(const std::string& haystack, const std::vector<uint8_t>& needle) {
  return haystack.find(std::string(needle.begin(), needle.end())) != std::string::npos;
}

// Whether the picture kept after a failed upload is the one that was sent: the file,
// the clipboard's PNG (the same bytes) and its pixels (the cut-out of `area`).
void ExpectKept(const fakes::FakePictureFolder& folder, const fakes::FakeDesktop& desktop,
                const std::string& request, const TRect& area) {
  ASSERT_EQ(folder.Files.size(), 1u);
  const std::vector<uint8_t>& png = folder.Files.begin()->second;
  EXPECT_TRUE(std::regex_match(std::string(folder.Files.begin()->first.begin(),
                                           folder.Files.begin()->first.end()),
                               std::regex(R"(kadrix-\d{4}-\d\d-\d\d-\d{6}\.png)")));
  EXPECT_TRUE(Contains(request, png));
  ASSERT_EQ(desktop.ClipboardPictures.size(), 1u);
  EXPECT_EQ(desktop.ClipboardPictures[0].Png, png);
  const Bitmap expected = fakes::ScreenArea(area);
  EXPECT_EQ(desktop.ClipboardPictures[0].Pixels.Width, expected.Width);
  EXPECT_EQ(desktop.ClipboardPictures[0].Pixels.Height, expected.Height);
  EXPECT_EQ(desktop.ClipboardPictures[0].Pixels.Pixels, expected.Pixels);
}

class FormTest : public ::testing::Test {
 protected:
  FormTest() {
    store.SetText(u"SendURL", u"http://upload.test/sshots/load.php");
    store.SetText(u"SendLogin", u"user");
    store.SetPassword(u"SendPwd", kSendPwd);
    store.SetText(u"ProxyLogin", u"puser");
    store.SetPassword(u"ProxyPwd", kProxyPwd);
    // ProxyServer is left at "auto"; the fake discovery names no proxy.
  }
  ~FormTest() override {
    // Whatever happened, no password reached the user.
    std::u16string all = desktop.AllText();
    EXPECT_EQ(all.find(kSendPwd), std::u16string::npos);
    EXPECT_EQ(all.find(kProxyPwd), std::u16string::npos);
    // Only the user-interface thread spoke to the desktop.
    EXPECT_EQ(desktop.ForeignThreadCalls, 0);
  }

  // Shows the window and drags from `from` to `to` with the left button.
  void Drag(TPoint from, TPoint to) {
    form.Show();
    form.MouseDown(L, from.X, from.Y);
    form.MouseMove(to.X, to.Y);
    form.MouseUp(L, to.X, to.Y);
    Settle(form, desktop);
  }
  // One upload whose server answers `reply` and closes.
  void Upload(const std::string& reply) {
    net.ReplyAndClose(reply);
    Drag({1, 2}, {3, 4});
  }
  bool Closed() const { return desktop.QuitCalls == 1 && desktop.LivePictures == 0; }

  fakes::FakeDesktop desktop;
  fakes::FakeSettingsStore store;
  fakes::FakeProxyDiscovery proxy;
  testing::FakeNetwork net;
  TForm1 form{desktop, store, proxy, net};
};

// ---- showing ----

TEST_F(FormTest, ShowTakesTheBoundingRectangleOfAllMonitors) {
  struct {
    const char* Name;
    std::vector<TRect> Monitors;
    TRect Read;
    bool Placed;  // the window is placed over several monitors
  } const cases[] = {
      {"one monitor", {{0, 0, 64, 48}}, {0, 0, 64, 48}, false},
      {"second left of and above the primary",
       {{0, 0, 64, 48}, {-32, -8, 0, 40}},
       {-32, -8, 64, 48},
       true},
      {"offset, different heights", {{0, 0, 64, 48}, {64, 16, 96, 80}}, {0, 0, 96, 80}, true},
      {"three in a column", {{0, 0, 8, 8}, {0, 8, 8, 16}, {0, -8, 8, 0}}, {0, -8, 8, 16}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fakes::FakeDesktop d;
    d.MonitorList = c.Monitors;
    fakes::FakeSettingsStore s;
    TForm1 f(d, s, proxy, net);
    f.Show();
    ASSERT_EQ(d.ScreenReads.size(), 1u);
    EXPECT_EQ(d.ScreenReads[0], c.Read);
    EXPECT_EQ(d.ShowPictureCalls, 1);
    EXPECT_EQ(d.ShownBounds.has_value(), c.Placed);
    if (c.Placed) {
      EXPECT_EQ(*d.ShownBounds, c.Read);
    }
    EXPECT_TRUE(d.Reports.empty());
    EXPECT_FALSE(Selecting);
    EXPECT_FALSE(SelectionDone);
  }
}

TEST_F(FormTest, ShowLoadsTheSettingsBeforeTakingThePicture) {
  form.Show();
  EXPECT_EQ(Config.SendURL, u"http://upload.test/sshots/load.php");
  EXPECT_TRUE(Config.SendPwd == kSendPwd);  // (passwords are never printed)
  EXPECT_EQ(Config.ProxyServer, u"auto");

  // A settings failure stops the show before the picture is taken.
  fakes::FakeDesktop d;
  store.FailRead.insert(u"SendURL");
  TForm1 f(d, store, proxy, net);
  f.Show();
  EXPECT_EQ(d.Reports, std::vector<std::u16string>{u"Failed to get data for 'SendURL'"});
  EXPECT_TRUE(d.ScreenReads.empty());
}

TEST_F(FormTest, ColumnZeroOfThePictureIsTheLeftmostMonitorsFirstColumn) {
  desktop.MonitorList = {{0, 0, 64, 48}, {-32, -8, 0, 40}};
  net.ReplyAndClose(Ok(Doc("<picture link=\"http://x/1.png\"/>")));
  form.Show();
  form.MouseDown(L, 0, 0);
  form.MouseUp(L, 0, 0);
  Settle(form, desktop);
  ASSERT_EQ(net.Requests.size(), 1u);
  EXPECT_TRUE(Contains(net.Requests[0], EncodePng(fakes::ScreenArea({-32, -8, -31, -7}))));
}

TEST_F(FormTest, ShowWithoutMonitorsIsReportedAndTakesNoPicture) {
  desktop.MonitorList = {};
  form.Show();
  EXPECT_TRUE(desktop.ScreenReads.empty());
  EXPECT_EQ(desktop.Reports.size(), 1u);
}

TEST_F(FormTest, AfterAFailedShowOnlyTheRightButtonActs) {
  desktop.FailReadScreen = true;
  form.Show();
  EXPECT_EQ(desktop.Reports, std::vector<std::u16string>{u"Cannot read the screen."});
  for (TMouseButton b : {L, M}) {
    form.MouseDown(b, 1, 1);
    form.MouseMove(5, 5);
    form.MouseUp(b, 5, 5);
  }
  EXPECT_TRUE(desktop.Frames.empty());
  EXPECT_TRUE(desktop.CutOuts.empty());
  EXPECT_TRUE(net.Connects.empty());
  EXPECT_EQ(desktop.QuitCalls, 0);
  form.MouseDown(R, 1, 1);
  EXPECT_EQ(desktop.QuitCalls, 1);
  EXPECT_EQ(desktop.Reports.size(), 1u);
}

// ---- closing ----

TEST_F(FormTest, RightButtonClosesSavingTheSettingsOnceAndNothingUsesThePictureAfter) {
  form.Show();
  form.MouseDown(L, 10, 10);
  form.MouseMove(20, 20);
  form.MouseDown(R, 20, 20);  // in the middle of the drag
  EXPECT_TRUE(Closed());
  EXPECT_TRUE(Selecting);
  EXPECT_EQ(store.TextOf(u"SendURL"), u"http://upload.test/sshots/load.php");
  EXPECT_TRUE(store.PasswordOf(u"SendPwd") == kSendPwd);
  const size_t writes = std::count(store.Log.begin(), store.Log.end(), "write:SendURL");
  EXPECT_EQ(writes, 1u);

  // Events that are still on their way.
  form.MouseMove(30, 30);
  form.MouseUp(L, 30, 30);
  form.MouseUp(R, 30, 30);
  form.CloseRequest();
  EXPECT_TRUE(desktop.AfterQuit.empty());
  EXPECT_TRUE(desktop.CutOuts.empty());
  EXPECT_TRUE(net.Connects.empty());
  EXPECT_EQ(desktop.QuitCalls, 1);
  EXPECT_EQ(std::count(store.Log.begin(), store.Log.end(), "write:SendURL"), 1);
  EXPECT_TRUE(desktop.Reports.empty());
}

TEST_F(FormTest, RightReleaseAndSystemRequestCloseToo) {
  form.Show();
  form.MouseDown(L, 10, 10);
  form.MouseUp(R, 20, 20);
  EXPECT_TRUE(Closed());
  EXPECT_FALSE(Selecting);

  fakes::FakeDesktop d;
  TForm1 f(d, store, proxy, net);
  f.Show();
  f.CloseRequest();
  EXPECT_EQ(d.QuitCalls, 1);
  EXPECT_EQ(d.LivePictures, 0);
}

TEST_F(FormTest, ADamagedValueIsReportedAndTheCloseLosesNoSetting) {
  const std::vector<uint8_t> dword = {0x38, 0x0C, 0, 0};
  store.SetRaw(u"ProxyServer", ValueType::Other, dword);
  form.Show();
  EXPECT_EQ(desktop.Reports, std::vector<std::u16string>{u"Invalid data type for 'ProxyServer'"});
  EXPECT_EQ(Config.SendLogin, u"user");  // read before the damaged value
  EXPECT_EQ(Config.ProxyLogin, u"");     // not read: default

  form.MouseDown(R, 5, 5);
  EXPECT_EQ(desktop.QuitCalls, 1);
  // Nothing was written over what the user has stored.
  ASSERT_NE(store.Find(u"ProxyServer"), nullptr);
  EXPECT_EQ(store.Find(u"ProxyServer")->Type, ValueType::Other);
  EXPECT_EQ(store.Find(u"ProxyServer")->Data, dword);
  EXPECT_EQ(store.TextOf(u"ProxyLogin"), u"puser");
  EXPECT_EQ(store.PasswordOf(u"ProxyPwd"), std::u16string(kProxyPwd));
}

// Records, for each time the settings key is opened for writing, whether the capture
// window was still on the screen.
class WatchedStore : public SettingsStore {
 public:
  WatchedStore(fakes::FakeSettingsStore& store, fakes::FakeDesktop& desktop)
      : store_(store), desktop_(desktop) {}
  std::unique_ptr<SettingsKey> OpenExisting() override { return store_.OpenExisting(); }
  std::unique_ptr<SettingsKey> OpenOrCreate() override {
    WindowShownAtWrite.push_back(desktop_.WindowShown());
    return store_.OpenOrCreate();
  }
  std::vector<bool> WindowShownAtWrite;

 private:
  fakes::FakeSettingsStore& store_;
  fakes::FakeDesktop& desktop_;
};

TEST_F(FormTest, TheWindowIsGoneBeforeTheSettingsAreWritten) {
  WatchedStore watched(store, desktop);
  TForm1 f(desktop, watched, proxy, net);
  f.Show();
  f.MouseDown(R, 5, 5);
  EXPECT_EQ(watched.WindowShownAtWrite, std::vector<bool>{false});
  EXPECT_EQ(desktop.HideCalls, 1);
  EXPECT_EQ(desktop.QuitCalls, 1);
}

TEST_F(FormTest, FailedSaveIsReportedOnceAndTheRunEndsWritingNothingMore) {
  form.Show();
  store.FailWrite.insert(u"ProxyServer");
  form.MouseDown(R, 5, 5);
  EXPECT_EQ(desktop.Reports, std::vector<std::u16string>{u"Failed to set data for 'ProxyServer'"});
  EXPECT_EQ(desktop.HideCalls, 1);
  EXPECT_TRUE(Closed());  // the loop ends and the picture is released
  const auto writes = std::count_if(store.Log.begin(), store.Log.end(),
                                    [](const std::string& e) { return e.rfind("write:", 0) == 0; });

  // The release of the same click, the system's close, another click: nothing more.
  store.FailWrite.clear();
  form.MouseUp(R, 5, 5);
  form.CloseRequest();
  form.MouseDown(R, 6, 6);
  EXPECT_EQ(desktop.Reports.size(), 1u);
  EXPECT_EQ(desktop.QuitCalls, 1);
  EXPECT_EQ(std::count_if(store.Log.begin(), store.Log.end(),
                          [](const std::string& e) { return e.rfind("write:", 0) == 0; }),
            writes);
  EXPECT_TRUE(desktop.Messages.empty());
}

// ---- the upload on its worker ----

TEST_F(FormTest, TheOutcomeComesBackThroughTheMessageLoopWithTheBusyCursorMeanwhile) {
  net.ReplyAndClose(Ok(Doc("<picture link=\"http://x/1.png\"/>")));
  form.Show();
  form.MouseDown(L, 1, 2);
  form.MouseUp(L, 3, 4);
  EXPECT_EQ(desktop.CutOuts.size(), 1u);  // cut out at once, on this thread
  EXPECT_EQ(desktop.BusyStates, std::vector<bool>{true});
  ASSERT_TRUE(form.WaitForUpload(std::chrono::seconds(20)));
  // The worker is done, but nothing reached the desktop until the loop runs its task.
  EXPECT_EQ(net.Requests.size(), 1u);
  EXPECT_TRUE(desktop.Clipboard.empty());
  EXPECT_EQ(desktop.QuitCalls, 0);
  EXPECT_TRUE(form.Uploading());
  EXPECT_EQ(desktop.Pump(), 1u);
  EXPECT_EQ(desktop.BusyStates, (std::vector<bool>{true, false}));
  EXPECT_EQ(desktop.Clipboard, std::vector<std::u16string>{u"http://x/1.png"});
  EXPECT_EQ(desktop.Links, std::vector<std::u16string>{u"http://x/1.png"});
  EXPECT_TRUE(Closed());
}

TEST_F(FormTest, TheRightButtonOrEscapeCancelsTheUploadSilentlyAndOtherButtonsDoNothing) {
  enum class Way { RightPress, RightRelease, Escape };
  for (Way way : {Way::RightPress, Way::RightRelease, Way::Escape}) {
    SCOPED_TRACE(static_cast<int>(way));
    const bool onRelease = way == Way::RightRelease;
    fakes::FakeDesktop d;
    testing::FakeNetwork n;
    n.Hang();  // the server takes the request and never answers
    fakes::FakePictureFolder folder;
    TForm1 f(d, store, proxy, n);
    f.KeptPictures = &folder;
    f.Show();
    f.MouseDown(L, 1, 2);
    f.MouseUp(L, 3, 4);
    for (int i = 0; i < 2000 && !n.Hanging(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(n.Hanging());
    EXPECT_TRUE(f.Uploading());

    // The selection is done: the left and middle buttons change nothing.
    for (TMouseButton b : {L, M}) {
      f.MouseDown(b, 10, 10);
      f.MouseMove(20, 20);
      f.MouseUp(b, 20, 20);
    }
    EXPECT_TRUE(d.Frames.empty());
    EXPECT_EQ(d.CutOuts.size(), 1u);
    EXPECT_EQ(d.QuitCalls, 0);

    if (way == Way::Escape)
      f.EscapePressed();
    else if (onRelease)
      f.MouseUp(R, 5, 5);
    else
      f.MouseDown(R, 5, 5);
    EXPECT_TRUE(n.Aborted());
    EXPECT_EQ(d.HideCalls, 1);
    EXPECT_EQ(d.QuitCalls, 1);
    EXPECT_EQ(d.LivePictures, 0);
    ASSERT_TRUE(f.WaitForUpload(std::chrono::seconds(20)));
    d.Pump();  // the loop has ended: the outcome is never taken
    EXPECT_EQ(n.Connects.size(), 1u);
    EXPECT_EQ(n.Requests.size(), 1u);
    EXPECT_TRUE(d.Messages.empty());
    EXPECT_TRUE(d.Reports.empty());
    EXPECT_TRUE(d.Clipboard.empty());
    EXPECT_TRUE(d.ClipboardPictures.empty());
    EXPECT_TRUE(folder.BaseNames.empty());
    EXPECT_EQ(d.ForeignThreadCalls, 0);
    // One write per close, into the store that the rounds share.
    EXPECT_EQ(std::count(store.Log.begin(), store.Log.end(), "write:SendURL"),
              static_cast<int>(way) + 1);
  }
}

TEST_F(FormTest, EscapeBeforeOrDuringTheDragClosesWithoutAnUpload) {
  for (bool dragging : {false, true}) {
    SCOPED_TRACE(dragging ? "during the drag" : "before it");
    fakes::FakeDesktop d;
    testing::FakeNetwork n;
    TForm1 f(d, store, proxy, n);
    f.Show();
    if (dragging) {
      f.MouseDown(L, 1, 2);
      f.MouseMove(30, 20);
    }
    f.EscapePressed();
    EXPECT_EQ(d.HideCalls, 1);
    EXPECT_EQ(d.QuitCalls, 1);
    EXPECT_EQ(d.LivePictures, 0);
    // The button that was down comes up after the close: nothing more happens.
    f.MouseUp(L, 30, 20);
    f.EscapePressed();
    EXPECT_EQ(d.QuitCalls, 1);
    EXPECT_TRUE(d.CutOuts.empty());
    EXPECT_TRUE(n.Connects.empty());
    EXPECT_TRUE(d.Messages.empty());
    EXPECT_TRUE(d.Reports.empty());
  }
}

TEST_F(FormTest, TheProgressBarComesAfterADelayAndGoesWithTheReply) {
  net.Hold().ReplyAndClose(Ok(Doc("<picture link=\"http://x/1.png\"/>")));
  form.Show();
  form.MouseDown(L, 2, 2);
  form.MouseMove(61, 45);
  form.MouseUp(L, 61, 45);
  // The request is out once the server holds its reply. The bar comes with the first
  // task that the upload posts, after kProgressDelay.
  for (int i = 0; i < 2000 && !net.Hanging(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(net.Hanging());
  ASSERT_TRUE(desktop.WaitForPost());
  desktop.Pump();
  const TRect bar{4, 38, 60, 44};  // inside the selection, along its bottom edge
  ASSERT_EQ(desktop.ProgressShown.size(), 1u);
  EXPECT_EQ(desktop.ProgressShown[0], (fakes::FakeDesktop::Progress{bar, bar.Width()}));
  // Later ticks with nothing new repaint nothing.
  ASSERT_TRUE(desktop.WaitForPost());
  desktop.Pump();
  EXPECT_EQ(desktop.ProgressShown.size(), 1u);
  EXPECT_EQ(desktop.BusyStates, std::vector<bool>{true});  // the busy cursor stays

  net.ReleaseHold();
  Settle(form, desktop);
  ASSERT_EQ(desktop.ProgressShown.size(), 2u);
  EXPECT_EQ(desktop.ProgressShown[1], fakes::FakeDesktop::Progress{});  // gone
  EXPECT_EQ(desktop.Clipboard, std::vector<std::u16string>{u"http://x/1.png"});
  EXPECT_TRUE(Closed());
}

// A discovery that blocks until released, as one stuck on an unreachable script does.
class StuckDiscovery : public ProxyDiscovery {
 public:
  uint32_t GetAutoProxy(const std::u16string&, std::u16string&, std::u16string&,
                        std::u16string&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return 0;
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, released_ = false;
};

TEST_F(FormTest, AWorkerStuckInProxyDiscoveryDoesNotHoldTheClose) {
  StuckDiscovery stuck;
  net.ReplyAndClose(Ok(Doc("<picture link=\"http://x/1.png\"/>")));
  TForm1 f(desktop, store, stuck, net);
  f.Show();  // ProxyServer is "auto"
  f.MouseDown(L, 1, 2);
  f.MouseUp(L, 3, 4);
  ASSERT_TRUE(stuck.WaitEntered());
  f.MouseDown(R, 1, 1);
  EXPECT_TRUE(Closed());
  // The close does not wait for the worker; the end of the run waits only so long.
  EXPECT_FALSE(f.WaitForUpload(std::chrono::milliseconds(100)));
  stuck.Release();
  ASSERT_TRUE(f.WaitForUpload(std::chrono::seconds(20)));
  desktop.Pump();
  EXPECT_TRUE(net.Connects.empty());  // cancelled before it could connect
  EXPECT_TRUE(desktop.Messages.empty());
  EXPECT_TRUE(desktop.Reports.empty());
}

TEST_F(FormTest, AnOutcomeThatArrivesAfterTheCloseIsDropped) {
  // The worker ended on its own, but the close came first in the loop's queue.
  net.ReplyAndClose(Ok(Doc("<picture link=\"http://x/1.png\"/>")));
  form.Show();
  form.MouseDown(L, 1, 2);
  form.MouseUp(L, 3, 4);
  ASSERT_TRUE(form.WaitForUpload(std::chrono::seconds(20)));
  form.CloseRequest();
  desktop.Pump();
  EXPECT_TRUE(Closed());
  EXPECT_TRUE(desktop.Clipboard.empty());
  EXPECT_TRUE(desktop.Messages.empty());
  EXPECT_TRUE(desktop.AfterQuit.empty());
}

// ---- the drag and the cut-out ----

TEST_F(FormTest, FrameFollowsTheDragAndTheCutOutIsSent) {
  net.ReplyAndClose(Ok(Doc("<picture link=\"http://x/1.png\"/>")));
  form.Show();
  form.MouseMove(5, 5);  // no button: nothing
  form.MouseDown(L, 13, 25);
  form.MouseMove(13, 22);  // on the press column: no outline
  form.MouseMove(10, 20);
  form.MouseUp(L, 10, 20);
  Settle(form, desktop);
  const std::vector<std::optional<TRect>> frames = {std::nullopt, TRect{10, 20, 13, 25}};
  EXPECT_EQ(desktop.Frames, frames);
  EXPECT_EQ(desktop.CutOuts, std::vector<TRect>{(TRect{10, 20, 14, 26})});
  ASSERT_EQ(net.Requests.size(), 1u);
  EXPECT_TRUE(Contains(net.Requests[0], EncodePng(fakes::ScreenArea({10, 20, 14, 26}))));
  EXPECT_EQ(StartPoint, (TPoint{10, 20}));
  EXPECT_EQ(EndPoint, (TPoint{13, 25}));
  EXPECT_TRUE(Closed());
}

TEST_F(FormTest, CornersOutsideThePictureGiveBlackAndReadOnlyInside) {
  struct {
    const char* Name;
    TPoint From, To;
    std::vector<TRect> Asked;  // picture areas asked for
    TRect Inside;              // where the copied part lies in the cut-out
  } const cases[] = {
      {"past the bottom-right", {60, 40}, {70, 50}, {{60, 40, 64, 48}}, {0, 0, 4, 8}},
      {"before the top-left", {2, 3}, {-3, -2}, {{0, 0, 3, 4}}, {3, 2, 6, 6}},
      {"wholly outside", {-9, -9}, {-5, -5}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fakes::FakeDesktop d;
    testing::FakeNetwork n;
    n.ReplyAndClose(Ok(Doc("<picture link=\"http://x/1.png\"/>")));
    TForm1 f(d, store, proxy, n);
    f.Show();
    f.MouseDown(L, c.From.X, c.From.Y);
    f.MouseUp(L, c.To.X, c.To.Y);
    Settle(f, d);
    EXPECT_EQ(d.CutOuts, c.Asked);
    EXPECT_TRUE(d.Reports.empty());

    const int w = std::abs(c.To.X - c.From.X) + 1, h = std::abs(c.To.Y - c.From.Y) + 1;
    Bitmap expected = Bitmap::Make(w, h);
    if (!c.Asked.empty()) {
      Bitmap part = fakes::ScreenArea(c.Asked[0]);
      for (int y = 0; y < part.Height; ++y)
        std::copy_n(part.Row(y), 4 * part.Width,
                    expected.Row(c.Inside.Top + y) + 4 * c.Inside.Left);
    }
    ASSERT_EQ(n.Requests.size(), 1u);
    EXPECT_TRUE(Contains(n.Requests[0], EncodePng(expected)));
  }
}

TEST_F(FormTest, FinishedSelectionIgnoresFurtherPressesWhileTheWindowIsOpen) {
  // A proxy port that is not a number stops the upload before anything is sent; the
  // window stays open in the finished state.
  store.SetText(u"ProxyServer", u"proxy.test:80:90");
  form.Show();
  form.MouseDown(L, 10, 20);
  form.MouseMove(13, 25);
  form.MouseUp(L, 13, 25);
  Settle(form, desktop);
  EXPECT_EQ(desktop.Reports,
            std::vector<std::u16string>{u"''80:90'' is not a valid integer value."});
  EXPECT_TRUE(net.Connects.empty());
  EXPECT_EQ(desktop.QuitCalls, 0);
  EXPECT_EQ(desktop.LivePictures, 1);
  EXPECT_TRUE(SelectionDone);
  EXPECT_EQ(desktop.BusyStates, (std::vector<bool>{true, false}));  // the crosshair is back

  const size_t frames = desktop.Frames.size(), cutOuts = desktop.CutOuts.size();
  for (TMouseButton b : {L, M}) {
    form.MouseDown(b, 1, 1);
    form.MouseMove(30, 30);
    form.MouseUp(b, 30, 30);
  }
  EXPECT_EQ(desktop.Frames.size(), frames);
  EXPECT_EQ(desktop.CutOuts.size(), cutOuts);
  EXPECT_EQ(desktop.Reports.size(), 1u);
  form.MouseDown(R, 1, 1);
  EXPECT_TRUE(Closed());
}

// ---- the reply ----

struct ReplyCase {
  const char* Name;
  std::string Reply;
  std::vector<std::u16string> Messages;
  std::vector<std::u16string> Clipboard;
  std::vector<std::u16string> Links;
};

std::string Utf16(const std::u16string& text, bool bigEndian, bool oddByte = false) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  if (oddByte) out += "<";
  return out;
}

TEST_F(FormTest, EveryReplyGetsItsOutcomeAndTheWindowCloses) {
  static const char kNulInside[] = "<picture link=\"http://x/1.png\"></pic\0ture>";
  const std::u16string link = u"http://x/1.png";
  const std::u16string doc = u"<?xml version=\"1.0\"?>\r\n<picture link=\"http://x/1.png\"/>";
  const ReplyCase cases[] = {
      {"link", Ok(Doc("<picture link=\"http://x/1.png\"></picture>")), {}, {link}, {link}},
      {"self-closing", Ok(Doc("<picture link=\"http://x/1.png\"/>")), {}, {link}, {link}},
      {"LF lines",
       Ok("<?xml version=\"1.0\"?>\n<picture\nlink=\"http://x/1.png\"\n/>\n"),
       {},
       {link},
       {link}},
      {"https in capitals",
       Ok(Doc("<picture link=\"HTTPS://x/1.png\"/>")),
       {},
       {u"HTTPS://x/1.png"},
       {u"HTTPS://x/1.png"}},
      {"entity kept",
       Ok(Doc("<picture link=\"http://x/?a=1&amp;b=2\"/>")),
       {},
       {u"http://x/?a=1&amp;b=2"},
       {u"http://x/?a=1&amp;b=2"}},
      {"file path not opened",
       Ok(Doc("<picture link=\"C:\\pics\\1.png\"/>")),
       {},
       {u"C:\\pics\\1.png"},
       {}},
      {"other scheme not opened",
       Ok(Doc("<picture link=\"ftp://x/1.png\"/>")),
       {},
       {u"ftp://x/1.png"},
       {}},
      {"http without slashes not opened",
       Ok(Doc("<picture link=\"http:x\"/>")),
       {},
       {u"http:x"},
       {}},
      {"link second", Ok(Doc("<picture id=\"1\" link=\"http://x/1.png\"/>")), {kNoLink}, {}, {}},
      {"Picture", Ok(Doc("<Picture link=\"http://x/1.png\"/>")), {kNoLink}, {}, {}},
      {"Link", Ok(Doc("<picture Link=\"http://x/1.png\"/>")), {kNoLink}, {}, {}},
      {"empty link", Ok(Doc("<picture link=\"\"/>")), {kNoLink}, {}, {}},
      {"no attributes", Ok(Doc("<picture/>")), {kNoLink}, {}, {}},
      {"empty body", Ok(""), {kBadReply}, {}, {}},
      {"a link in a body over 1 MiB",
       Ok(Doc("<picture link=\"http://x/1.png\"/>") + std::string(1 << 20, ' ')),
       {kBadReply},
       {},
       {}},
      {"not xml", Ok("Internal error"), {kBadReply}, {}, {}},
      {"declaration only", Ok("<?xml version=\"1.0\"?>"), {kBadReply}, {}, {}},
      {"NUL before the end tag",
       Ok(Doc(std::string(kNulInside, sizeof kNulInside - 1))),
       {kBadReply},
       {},
       {}},
      {"UTF-8 mark",
       Ok("\xEF\xBB\xBF" + Doc("<picture link=\"http://x/1.png\"/>")),
       {},
       {link},
       {link}},
      {"UTF-16LE", Ok(Utf16(doc, false)), {}, {link}, {link}},
      {"UTF-16BE with an odd last byte", Ok(Utf16(doc, true, true)), {}, {link}, {link}},
      {"404",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!",
       {u"Сервер вернул ошибку 404 HTTP/1.1 404 Not Found"},
       {},
       {}},
      {"503",
       "HTTP/1.1 503 Service Unavailable\r\n\r\n",
       {u"Сервер вернул ошибку 503 HTTP/1.1 503 Service Unavailable"},
       {},
       {}},
      {"204",
       "HTTP/1.0 204 No Content\r\n\r\n",
       {u"Сервер вернул ошибку 204 HTTP/1.0 204 No Content"},
       {},
       {}},
      {"201",
       Ok("x").replace(9, 6, "201 Created"),
       {u"Сервер вернул ошибку 201 HTTP/1.1 201 Created"},
       {},
       {}},
      {"no status number", "HELLO THERE\r\n\r\n", {kNoConnection}, {}, {}},
      // A link with control characters goes to the clipboard as it is, never to the
      // browser.
      {"escape sequence in the link",
       Ok(Doc("<picture link=\"http://x/\x1b[2J1.png\"/>")),
       {},
       {u"http://x/\x1b[2J1.png"},
       {}},
      {"DEL in the link",
       Ok(Doc("<picture link=\"http://x/\x7f.png\"/>")),
       {},
       {u"http://x/\x7f.png"},
       {}},
      {"closed without a reply", "", {kNoConnection}, {}, {}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fakes::FakeDesktop d;
    testing::FakeNetwork n;
    fakes::FakePictureFolder folder;
    n.ReplyAndClose(c.Reply);
    TForm1 f(d, store, proxy, n);
    f.KeptPictures = &folder;
    f.Show();
    f.MouseDown(L, 1, 1);
    f.MouseUp(L, 2, 2);
    Settle(f, d);
    EXPECT_EQ(d.Messages, c.Messages);
    // Every message about the upload keeps the picture; a link keeps nothing.
    if (c.Messages.empty()) {
      EXPECT_TRUE(folder.BaseNames.empty());
      EXPECT_TRUE(d.ClipboardPictures.empty());
    } else if (!n.Requests.empty()) {
      ExpectKept(folder, d, n.Requests[0], {1, 1, 3, 3});
    }
    EXPECT_EQ(d.Clipboard, c.Clipboard);
    EXPECT_EQ(d.Links, c.Links);
    EXPECT_TRUE(d.Reports.empty());
    EXPECT_EQ(d.QuitCalls, 1);
    EXPECT_EQ(d.LivePictures, 0);
    EXPECT_EQ(n.Requests.size(), 1u);
  }
}

TEST_F(FormTest, RefusedConnectionIsAConnectionFailure) {
  net.Refuse();
  Drag({1, 1}, {2, 2});
  EXPECT_EQ(desktop.Messages, std::vector<std::u16string>{kNoConnection});
  EXPECT_TRUE(Closed());
}

TEST_F(FormTest, AFailedUploadKeepsThePictureBeforeItsMessageWhateverFailsOnTheWay) {
  struct {
    const char* Name;
    bool FolderFull, ClipboardBusy;
  } const cases[] = {
      {"all well", false, false},
      {"full disk", true, false},
      {"busy clipboard", false, true},
      {"both", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fakes::FakeDesktop d;
    d.ClipboardBusy = c.ClipboardBusy;
    testing::FakeNetwork n;
    n.ReplyAndClose("HTTP/1.1 500 Internal Server Error\r\n\r\n");
    fakes::FakePictureFolder folder;
    folder.Full = c.FolderFull;
    size_t messagesAtSave = 99, picturesAtMessage = 99;
    folder.OnSave = [&] { messagesAtSave = d.Messages.size(); };
    d.OnMessage = [&] { picturesAtMessage = d.ClipboardPictures.size(); };
    TForm1 f(d, store, proxy, n);
    f.KeptPictures = &folder;
    f.Show();
    f.MouseDown(L, 40, 30);
    f.MouseUp(L, 10, 5);
    Settle(f, d);
    EXPECT_EQ(d.Messages, std::vector<std::u16string>{
                              u"Сервер вернул ошибку 500 HTTP/1.1 500 Internal Server Error"});
    EXPECT_TRUE(d.Reports.empty());
    EXPECT_EQ(d.QuitCalls, 1);
    ASSERT_EQ(folder.BaseNames.size(), 1u);
    EXPECT_EQ(messagesAtSave, 0u);
    EXPECT_EQ(picturesAtMessage, c.ClipboardBusy ? 0u : 1u);
    EXPECT_EQ(folder.Files.size(), c.FolderFull ? 0u : 1u);
    EXPECT_EQ(d.ClipboardPictures.size(), c.ClipboardBusy ? 0u : 1u);
    if (!c.FolderFull && !c.ClipboardBusy) ExpectKept(folder, d, n.Requests[0], {10, 5, 41, 31});
  }
}

// The upload succeeded: a clipboard that refuses the link still leaves it opened and
// shown, and keeps nothing (the picture is on the server).
TEST_F(FormTest, BusyClipboardAfterAnUploadStillOpensAndShowsTheLink) {
  desktop.ClipboardBusy = true;
  Upload(Ok(Doc("<picture link=\"http://x/1.png\"/>")));
  EXPECT_EQ(desktop.Messages,
            std::vector<std::u16string>{
                u"Снимок загружен, но ссылку не удалось поместить в буфер обмена:\nhttp://x/1.png"});
  EXPECT_EQ(desktop.Links, std::vector<std::u16string>{u"http://x/1.png"});
  EXPECT_TRUE(desktop.ClipboardPictures.empty());
  EXPECT_TRUE(Closed());
}

// A browser that cannot be started after the upload: the link stays on the clipboard
// (the picture does not take its place) and the failure is still told.
TEST_F(FormTest, ABrowserThatFailsAfterTheUploadLeavesTheLinkOnTheClipboard) {
  fakes::FakePictureFolder folder;
  form.KeptPictures = &folder;
  desktop.FailOpenLink = true;
  Upload(Ok(Doc("<picture link=\"http://x/1.png\"/>")));
  EXPECT_EQ(desktop.Clipboard, std::vector<std::u16string>{u"http://x/1.png"});
  EXPECT_TRUE(desktop.ClipboardPictures.empty());
  EXPECT_TRUE(folder.BaseNames.empty());
  EXPECT_EQ(desktop.Messages, std::vector<std::u16string>{kNoConnection});
  EXPECT_TRUE(Closed());
}

// A capture's upload enters the history once its link is on the clipboard; a history
// that cannot be written changes nothing and shows nothing.
TEST_F(FormTest, ASuccessfulCaptureEntersTheHistoryAndAFailingHistoryShowsNothing) {
  fakes::FakeHistoryFile history;
  form.History = &history;
  Upload(Ok(Doc("<picture link=\"http://x/1.png\" delete=\"http://x/d?t=1\"/>")));
  const std::vector<HistoryEntry> entries = ReadHistory(history);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Link, u"http://x/1.png");
  EXPECT_EQ(entries[0].DeleteUrl, u"http://x/d?t=1");
  EXPECT_EQ(entries[0].Source, HistorySource::Capture);
  EXPECT_EQ(entries[0].Width, 3);  // the drag from (1, 2) to (3, 4), both inclusive
  EXPECT_EQ(entries[0].Height, 3);
  EXPECT_GT(entries[0].Bytes, 8u);
  EXPECT_EQ(desktop.Clipboard, std::vector<std::u16string>{u"http://x/1.png"});
  EXPECT_TRUE(desktop.Messages.empty());
  EXPECT_TRUE(Closed());
}

TEST_F(FormTest, AHistoryThatCannotBeWrittenChangesNothing) {
  fakes::FakeHistoryFile history;
  history.Fail = true;
  form.History = &history;
  Upload(Ok(Doc("<picture link=\"http://x/1.png\"/>")));
  EXPECT_EQ(desktop.Clipboard, std::vector<std::u16string>{u"http://x/1.png"});
  EXPECT_EQ(desktop.Links, std::vector<std::u16string>{u"http://x/1.png"});
  EXPECT_TRUE(desktop.Messages.empty());
  EXPECT_TRUE(desktop.Reports.empty());
  EXPECT_TRUE(Closed());
}

TEST_F(FormTest, AFailedUploadIsNotInTheHistory) {
  fakes::FakeHistoryFile history;
  form.History = &history;
  Upload(Ok(Doc("<picture href=\"http://x/1.png\"/>")));
  EXPECT_EQ(desktop.Messages, std::vector<std::u16string>{kNoLink});
  EXPECT_TRUE(history.Text.empty());
}

TEST(HasHiddenControls, ControlAndBidirectionalCharactersOnly) {
  struct {
    std::u16string Link;
    bool Hidden;
  } const cases[] = {
      {u"https://x.test/a-b_c~d/%1B?q=1&r=\u00e9#\u0444", false},
      {u"", false},
      {std::u16string(u"http://x/\x00a", 11), true},
      {u"http://x/\x09a", true},
      {u"http://x/a\x1f", true},
      {u"http://x/\x7f", true},
      {u"http://x/\x80", true},
      {u"http://x/\x9f", true},
      {u"http://x/\u00a0", false},
      {u"http://x/\u2029", false},
      {u"http://x/\u202a", true},
      {u"http://x/gnp.\u202eexe", true},
      {u"http://x/\u202f", false},
      {u"http://x/\u2066", true},
      {u"http://x/\u2069", true},
      {u"http://x/\u206a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Link));
    EXPECT_EQ(HasHiddenControls(c.Link), c.Hidden);
  }
}

TEST(ReplyText, LinesEndWithCrLfAndNulEndsTheText) {
  using namespace std::string_literals;
  struct {
    std::string Body;
    std::u16string Text;
  } const cases[] = {
      {"", u""},
      {"a", u"a\r\n"},
      {"a\rb\nc\r\nd", u"a\r\nb\r\nc\r\nd\r\n"},
      {"a\r\n", u"a\r\n"},
      {"\n\r\n\r", u"\r\n\r\n\r\n"},
      {"ab\0cd"s, u"ab\r\n"},
      {"\xEF\xBB\xBF"
       "a\xC3\xA9"s,
       u"a\u00e9\r\n"},
      {"\xFF\xFE"
       "a\0\n\0b\0c"s,
       u"a\r\nb\r\n"},                       // odd last byte dropped
      {"\xFE\xFF\0a\0\0\0b"s, u"a\r\n"},     // NUL ends the text
      {"\xFF", FromAnsi("\xFF") + u"\r\n"},  // no mark: the ANSI code page
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Body));
    EXPECT_EQ(ReplyText(std::vector<uint8_t>(c.Body.begin(), c.Body.end())), c.Text);
  }
}

// ---- server credentials ----

TEST_F(FormTest, ChallengeIsAnsweredWithTheServerCredentials) {
  net.Reply(
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"up\"\r\n"
         "Content-Length: 0\r\n\r\n")
      .ReplyAndClose(Ok(Doc("<picture link=\"http://x/1.png\"/>")));
  Drag({1, 1}, {2, 2});
  ASSERT_EQ(net.Requests.size(), 2u);
  EXPECT_EQ(net.Requests[0].find("Authorization:"), std::string::npos);
  EXPECT_NE(net.Requests[1].find("Authorization: " + http::BasicCredentials(u"user", kSendPwd)),
            std::string::npos);
  EXPECT_EQ(desktop.Links, std::vector<std::u16string>{u"http://x/1.png"});
}

TEST_F(FormTest, ChallengeWithoutLoginIsTheFinalReply) {
  store.SetText(u"SendLogin", u"");  // an empty stored value leaves the default, empty
  Upload(
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"up\"\r\n"
      "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(net.Requests.size(), 1u);
  EXPECT_EQ(desktop.Messages,
            std::vector<std::u16string>{u"Сервер вернул ошибку 401 HTTP/1.1 401 Unauthorized"});
}

TEST_F(FormTest, OnAuthGivesCredentialsOnlyWithALogin) {
  Config.SendLogin = u"user";
  Config.SendPwd = u"";
  auto auth = http::MakeAuthentication("Basic realm=\"x\"");
  ASSERT_TRUE(auth);
  bool handled = false;
  form.OnAuth(*auth, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(auth->Username, u"user");
  EXPECT_TRUE(auth->Password.empty());

  Config.SendLogin.clear();
  auto other = http::MakeAuthentication("Basic realm=\"x\"");
  handled = false;
  form.OnAuth(*other, handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(other->Username, u"");
}

// ---- the proxy ----

TEST_F(FormTest, ApplyProxySettingsForEveryKindOfSetting) {
  struct {
    const char* Name;
    std::u16string Setting;
    std::u16string Login;
    std::optional<std::u16string> Discovered;  // what discovery answers in auto mode
    bool Throws;
    http::TProxyParams Expected;
  } const cases[] = {
      {"host:port", u"proxy.test:3128", u"", {}, false, {u"proxy.test", 3128, false, u"", u""}},
      {"with login",
       u"proxy.test:8080",
       u"puser",
       {},
       false,
       {u"proxy.test", 8080, true, u"puser", kProxyPwd}},
      {"empty host: port only, no credentials",
       u":3128",
       u"puser",
       {},
       false,
       {u"", 3128, false, u"", u""}},
      {"empty", u"", u"puser", {}, false, {}},
      {"host without port", u"proxy.test", u"puser", {}, false, {}},
      {"AUTO is a manual value", u"AUTO", u"", u"auto.test:1", false, {}},
      {"port 0", u"proxy.test:0", u"", {}, false, {u"proxy.test", 0, false, u"", u""}},
      {"port past 16 bits",
       u"proxy.test:65616",
       u"",
       {},
       false,
       {u"proxy.test", 65616, false, u"", u""}},
      {"hex port", u"proxy.test: +$1F", u"", {}, false, {u"proxy.test", 31, false, u"", u""}},
      {"host and colon", u"proxy.test:", u"puser", {}, true, {}},
      {"two colons", u"proxy.test:80:90", u"puser", {}, true, {}},
      {"bracketed IPv6", u"[::1]:8080", u"puser", {}, true, {}},
      {"negative port", u"proxy.test:-5", u"", {}, false, {u"proxy.test", -5, false, u"", u""}},
      {"port past 32 bits", u"proxy.test:2147483648", u"", {}, true, {}},
      {"auto",
       u"auto",
       u"puser",
       u"found.test:8081",
       false,
       {u"found.test", 8081, false, u"", u""}},
      {"auto, direct", u"auto", u"puser", u"", false, {}},
      {"auto, discovery silent", u"auto", u"puser", std::nullopt, false, {}},
      {"auto, no colon", u"auto", u"", u"found.test", false, {}},
      {"auto, per-scheme list", u"auto", u"", u"http=a.test:1;https=b.test:2", true, {}},
      {"auto, one per-scheme entry",
       u"auto",
       u"",
       u"http=a.test:3128",
       false,
       {u"http=a.test", 3128, false, u"", u""}},
      {"auto, two proxies", u"auto", u"", u"a.test:1;b.test:2", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fakes::FakeProxyDiscovery discovery;
    discovery.Proxy = c.Discovered;
    discovery.ProxyBypass = u"<local>";
    discovery.AutoConfigURL = u"http://wpad/wpad.dat";
    discovery.Result = 12180;
    TForm1 f(desktop, store, discovery, net);
    Config.SendURL = u"http://upload.test/load.php";
    Config.ProxyServer = c.Setting;
    Config.ProxyLogin = c.Login;
    Config.ProxyPwd = kProxyPwd;
    if (c.Throws) {
      EXPECT_THROW(f.ApplyProxySettings(), EConvertError);
    } else {
      f.ApplyProxySettings();
    }
    const http::TProxyParams& p = f.IdHTTP.ProxyParams;
    EXPECT_EQ(p.ProxyServer, c.Expected.ProxyServer);
    EXPECT_EQ(p.ProxyPort, c.Expected.ProxyPort);
    EXPECT_EQ(p.BasicAuthentication, c.Expected.BasicAuthentication);
    EXPECT_EQ(p.ProxyUsername, c.Expected.ProxyUsername);
    EXPECT_TRUE(p.ProxyPassword == c.Expected.ProxyPassword);
    const bool automatic = c.Setting == u"auto";
    EXPECT_EQ(discovery.Asked, automatic
                                   ? std::vector<std::u16string>{u"http://upload.test/load.php"}
                                   : std::vector<std::u16string>{});
  }
}

TEST_F(FormTest, ProxyLoginWithAnEmptyPasswordStillSendsCredentials) {
  Config.ProxyServer = u"proxy.test:8080";
  Config.ProxyLogin = u"puser";
  Config.ProxyPwd.clear();
  form.ApplyProxySettings();
  EXPECT_TRUE(form.IdHTTP.ProxyParams.BasicAuthentication);
  EXPECT_EQ(form.IdHTTP.ProxyParams.ProxyUsername, u"puser");
  EXPECT_TRUE(form.IdHTTP.ProxyParams.ProxyPassword.empty());
}

TEST_F(FormTest, ProxyPortIsTakenModulo16BitsAndPort0FailsTheConnection) {
  store.SetText(u"ProxyServer", u"proxy.test:65616");
  Upload(Ok(Doc("<picture link=\"http://x/1.png\"/>")));
  ASSERT_EQ(net.Connects.size(), 1u);
  EXPECT_EQ(net.Connects[0].Host, "proxy.test");
  EXPECT_EQ(net.Connects[0].Port, 80);
  EXPECT_EQ(net.Requests[0].rfind("POST http://upload.test/sshots/load.php HTTP/1.0\r\n", 0), 0u);
  EXPECT_NE(
      net.Requests[0].find("Proxy-Authorization: " + http::BasicCredentials(u"puser", kProxyPwd)),
      std::string::npos);
  EXPECT_TRUE(desktop.Messages.empty());

  fakes::FakeDesktop d;
  testing::FakeNetwork n;
  store.SetText(u"ProxyServer", u"proxy.test:0");
  TForm1 f(d, store, proxy, n);
  f.Show();
  f.MouseDown(L, 1, 1);
  f.MouseUp(L, 1, 1);
  Settle(f, d);
  EXPECT_EQ(d.Messages, std::vector<std::u16string>{kNoConnection});
  EXPECT_TRUE(n.Requests.empty());
  EXPECT_EQ(d.QuitCalls, 1);
}

}  // namespace
}  // namespace kadrix
