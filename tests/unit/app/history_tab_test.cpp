// The settings window's history tab over a scripted history and desktop: the rows,
// copy and open with the capture's rules for links, and a deletion on its worker with
// its outcome, its failure and its cancel.
#include "app/history_tab.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "fakes/fake_network.h"
#include "platform/platform.h"

namespace kadrix {
namespace {

using testing::FakeNetwork;

// A history in memory. Its deletion speaks to the network it is given, so that a cancel
// meets a real blocked wait; what it answers comes from `Answer`.
class FakeHistory : public HistoryTabSource {
 public:
  std::vector<HistoryTabEntry> Stored;
  bool Unreadable = false;
  bool MarkWrites = true;  // a successful deletion marks the entry
  bool SettingsDamaged = false;
  std::function<std::u16string(FakeNetwork&)> Answer = [](FakeNetwork&) {
    return std::u16string();
  };
  std::vector<std::u16string> TakenBack;

  std::vector<HistoryTabEntry> Entries() override {
    if (Unreadable) throw std::runtime_error("Permission denied");
    return Stored;
  }
  TakeBackWork PrepareTakeBack(const std::u16string& link) override {
    if (SettingsDamaged) throw std::runtime_error("Invalid data type for 'ProxyLogin'");
    return [this, link](Network& network) {
      TakenBack.push_back(link);
      const std::u16string problem = Answer(static_cast<FakeNetwork&>(network));
      if (problem.empty() && MarkWrites)
        for (HistoryTabEntry& e : Stored)
          if (e.Link == link) e.Deleted = true;
      return problem;
    };
  }
};

class FakeLinks : public LinkActions {
 public:
  std::vector<std::u16string> Copied, Opened;
  bool ClipboardBusy = false;
  void CopyLink(const std::u16string& link) override {
    if (ClipboardBusy) throw PlatformError("clipboard is busy");
    Copied.push_back(link);
  }
  void OpenLink(const std::u16string& link) override { Opened.push_back(link); }
};

// The worker's "finished" signal, waited for as the window's message loop would.
class Finished {
 public:
  std::function<void()> Callback() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      changed_.notify_all();
    };
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

struct Tab {
  FakeHistory history;
  FakeLinks links;
  FakeNetwork* lastNetwork = nullptr;
  bool noNetwork = false;  // the factory throws, as a process out of resources would
  HistoryTabModel model{history, links, [this] {
                          if (noNetwork) throw PlatformError("no sockets left");
                          auto net = std::make_unique<FakeNetwork>();
                          lastNetwork = net.get();
                          return std::unique_ptr<Network>(std::move(net));
                        }};
  Tab() {
    history.Stored = {
        {u"2027-01-03 12:00:05", u"https://shots.example.org/p/b.png", true, false, 1920, 1080,
         250880},
        {u"2027-01-02 09:30:00", u"http://shots.example.org/p/a.png", false, false, 10, 20, 300},
        {u"2027-01-01 08:00:00", u"https://shots.example.org/p/old.png", true, true, 0, 0, 0},
    };
    model.Reload();
  }
};

TEST(HistoryTab, RowsShowTimeLinkSizeAndState) {
  Tab tab;
  const std::vector<HistoryTabRow>& rows = tab.model.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Time, u"2027-01-03 12:00:05");
  EXPECT_EQ(rows[0].Link, u"https://shots.example.org/p/b.png");
  EXPECT_EQ(rows[0].Size, u"1920 × 1080, 245 КБ");
  EXPECT_EQ(rows[0].State, u"");
  EXPECT_TRUE(rows[0].CanDelete);
  // No deletion address (an older server): listed, never deletable.
  EXPECT_EQ(rows[1].Size, u"10 × 20, 300 байт");
  EXPECT_FALSE(rows[1].CanDelete);
  EXPECT_EQ(tab.model.DeleteQuestion(1), u"");
  // Taken back already.
  EXPECT_EQ(rows[2].State, u"удалено");
  EXPECT_EQ(rows[2].Size, u"");
  EXPECT_FALSE(rows[2].CanDelete);
  EXPECT_EQ(tab.model.Note().Text, u"");
}

TEST(HistoryTab, SizeTexts) {
  const struct {
    int64_t w, h;
    uint64_t bytes;
    std::u16string text;
  } cases[] = {
      {1, 1, 1023, u"1 × 1, 1023 байт"},
      {1, 1, 1024, u"1 × 1, 1 КБ"},
      {1, 1, 1048575, u"1 × 1, 1023 КБ"},
      {1, 1, 1048576, u"1 × 1, 1,0 МБ"},
      {7680, 4320, 31457280, u"7680 × 4320, 30,0 МБ"},
      {0, 5, 1572864, u"1,5 МБ"},
      {3, 4, 0, u"3 × 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(HistorySizeText(c.w, c.h, c.bytes), c.text) << c.bytes;
}

TEST(HistoryTab, UnreadableOrEmptyHistorySaysSo) {
  Tab tab;
  tab.history.Unreadable = true;
  tab.model.Reload();
  EXPECT_TRUE(tab.model.Rows().empty());
  EXPECT_EQ(tab.model.Note().Text, u"Не удалось прочитать историю загрузок: Permission denied");
  EXPECT_TRUE(tab.model.Note().Problem);
  tab.history.Unreadable = false;
  tab.model.Reload();
  EXPECT_EQ(tab.model.Rows().size(), 3u);
  EXPECT_EQ(tab.model.Note().Text, u"");
  tab.history.Stored.clear();
  tab.model.Reload();
  EXPECT_EQ(tab.model.Note().Text, u"Загрузок пока не было.");
  EXPECT_FALSE(tab.model.Note().Problem);
}

TEST(HistoryTab, CopyPutsTheLinkOnTheClipboard) {
  Tab tab;
  EXPECT_EQ(tab.model.Copy(1), u"");
  EXPECT_EQ(tab.links.Copied, std::vector<std::u16string>{u"http://shots.example.org/p/a.png"});
  EXPECT_EQ(tab.model.Note().Text, u"Ссылка скопирована в буфер обмена.");
  EXPECT_FALSE(tab.model.Note().Problem);
  tab.links.ClipboardBusy = true;
  EXPECT_EQ(tab.model.Copy(0), u"Не удалось скопировать ссылку: clipboard is busy");
  EXPECT_TRUE(tab.model.Note().Problem);
  EXPECT_EQ(tab.model.Copy(99), u"");  // no such row: nothing happens
  EXPECT_EQ(tab.links.Copied.size(), 1u);
}

// Only what the capture would open goes to the browser.
TEST(HistoryTab, OpenHandsOnlyPlainWebLinksToTheBrowser) {
  const std::pair<std::u16string, bool> cases[] = {
      {u"https://shots.example.org/p/b.png", true},
      {u"HTTP://shots.example.org/p/b.png", true},
      {u"file:///etc/passwd", false},
      {u"javascript:alert(1)", false},
      {u"https://shots.example.org/p/\u202Egnp.exe", false},
      {u"https://shots.example.org/p/b.png\nhttp://evil", false},
  };
  for (const auto& [link, opens] : cases) {
    Tab tab;
    tab.history.Stored[0].Link = link;
    tab.model.Reload();
    const std::u16string problem = tab.model.Open(0);
    EXPECT_EQ(problem.empty(), opens);
    EXPECT_EQ(tab.links.Opened.size(), opens ? 1u : 0u);
    if (!opens) {
      EXPECT_NE(problem.find(u"http:// или https://"), std::u16string::npos);
    }
  }
}

TEST(HistoryTab, ConfirmedDeletionMarksTheRow) {
  Tab tab;
  const std::u16string question = tab.model.DeleteQuestion(0);
  EXPECT_EQ(question.rfind(u"Удалить снимок с сервера?", 0), 0u);
  EXPECT_NE(question.find(u"https://shots.example.org/p/b.png"), std::u16string::npos);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  tab.history.Answer = [released](FakeNetwork&) {
    released.wait();
    return std::u16string();
  };
  Finished finished;
  ASSERT_TRUE(tab.model.StartDelete(0, finished.Callback()));
  // While the server is asked: the row says so, and no second deletion starts.
  EXPECT_TRUE(tab.model.Deleting());
  EXPECT_EQ(tab.model.Rows()[0].State, u"удаляется…");
  EXPECT_EQ(tab.model.Note().Text, u"Удаление с сервера…");
  // Read again meanwhile (the tab shown anew): the row and the note stay so.
  tab.model.Reload();
  EXPECT_EQ(tab.model.Rows()[0].State, u"удаляется…");
  EXPECT_FALSE(tab.model.Rows()[0].CanDelete);
  EXPECT_EQ(tab.model.Note().Text, u"Удаление с сервера…");
  for (const HistoryTabRow& row : tab.model.Rows()) EXPECT_FALSE(row.CanDelete);
  EXPECT_FALSE(tab.model.StartDelete(0, nullptr));
  EXPECT_EQ(tab.model.DeleteQuestion(0), u"");
  release.set_value();
  ASSERT_TRUE(finished.Wait());
  EXPECT_EQ(tab.model.FinishDelete(), u"");
  EXPECT_FALSE(tab.model.Deleting());
  EXPECT_EQ(tab.history.TakenBack,
            std::vector<std::u16string>{u"https://shots.example.org/p/b.png"});
  EXPECT_EQ(tab.model.Rows()[0].State, u"удалено");
  EXPECT_FALSE(tab.model.Rows()[0].CanDelete);
  EXPECT_EQ(tab.model.Rows().size(), 3u);
  EXPECT_EQ(tab.model.Note().Text, u"Снимок удалён с сервера.");
}

// A deletion that cannot even start throws nothing at the window: the note says why,
// and the row can be tried again.
TEST(HistoryTab, ADeletionThatCannotStartSaysSo) {
  Tab tab;
  tab.noNetwork = true;
  EXPECT_FALSE(tab.model.StartDelete(0, nullptr));
  EXPECT_FALSE(tab.model.Deleting());
  EXPECT_EQ(tab.model.Note().Text, u"Не удалось удалить снимок: no sockets left");
  EXPECT_TRUE(tab.model.Note().Problem);
  EXPECT_TRUE(tab.model.Rows()[0].CanDelete);
  EXPECT_TRUE(tab.history.TakenBack.empty());
}

// The server removed the picture but the history could not be marked: the row still
// shows the truth.
TEST(HistoryTab, RowIsMarkedWhereTheHistoryCouldNotBe) {
  Tab tab;
  tab.history.MarkWrites = false;
  Finished finished;
  ASSERT_TRUE(tab.model.StartDelete(0, finished.Callback()));
  ASSERT_TRUE(finished.Wait());
  EXPECT_EQ(tab.model.FinishDelete(), u"");
  EXPECT_EQ(tab.model.Rows()[0].State, u"удалено");
}

TEST(HistoryTab, FailedDeletionChangesNothing) {
  const std::function<std::u16string(FakeNetwork&)> failures[] = {
      [](FakeNetwork&) { return std::u16string(u"Сервер не нашёл этот снимок."); },
      [](FakeNetwork&) -> std::u16string { throw std::runtime_error("connection refused"); },
  };
  const std::u16string texts[] = {u"Сервер не нашёл этот снимок.",
                                  u"Не удалось удалить снимок: connection refused",
                                  u"Не удалось удалить снимок: Invalid data type for 'ProxyLogin'"};
  for (size_t i = 0; i < 3; ++i) {
    Tab tab;
    const std::vector<HistoryTabRow> before = tab.model.Rows();
    if (i < 2)
      tab.history.Answer = failures[i];
    else
      tab.history.SettingsDamaged = true;
    Finished finished;
    ASSERT_TRUE(tab.model.StartDelete(0, finished.Callback()));
    ASSERT_TRUE(finished.Wait());
    EXPECT_EQ(tab.model.FinishDelete(), texts[i]);
    EXPECT_EQ(tab.model.Note().Text, texts[i]);
    EXPECT_TRUE(tab.model.Note().Problem);
    ASSERT_EQ(tab.model.Rows().size(), before.size());
    for (size_t r = 0; r < before.size(); ++r) {
      EXPECT_EQ(tab.model.Rows()[r].State, before[r].State);
      EXPECT_EQ(tab.model.Rows()[r].CanDelete, before[r].CanDelete);
    }
    EXPECT_FALSE(tab.history.Stored[0].Deleted);
  }
}

// A close while the server does not answer: the wait ends at once, nothing is marked.
TEST(HistoryTab, CancelEndsAHangingDeletion) {
  Tab tab;
  tab.history.Answer = [](FakeNetwork& net) {
    net.Hang();
    std::unique_ptr<Connection> c = net.Connect("shots.example.org", 443);
    const char request[] = "POST";
    c->Send(request, 4);
    char reply[16];
    c->Receive(reply, sizeof reply);  // blocks until the network is aborted
    return std::u16string(u"unreachable");
  };
  Finished finished;
  ASSERT_TRUE(tab.model.StartDelete(0, finished.Callback()));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!tab.lastNetwork->Hanging() && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  ASSERT_TRUE(tab.lastNetwork->Hanging()) << "the deletion never reached the server";
  tab.model.CancelDelete();
  EXPECT_TRUE(tab.lastNetwork->Aborted());
  EXPECT_TRUE(tab.model.WaitForDelete(std::chrono::seconds(30)));
  EXPECT_EQ(tab.model.FinishDelete(), u"Удаление прервано.");
  EXPECT_EQ(tab.model.Rows()[0].State, u"");
  EXPECT_TRUE(tab.model.Rows()[0].CanDelete);
}

}  // namespace
}  // namespace kadrix
