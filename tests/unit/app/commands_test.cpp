// --upload, --delete and --history through the seams' fakes: a scripted server, an
// in-memory desktop and store, and the real history file in a folder of the test's own.
#include "app/commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/history.h"
#include "app/upload_road.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_network.h"
#include "fakes/fake_proxy.h"
#include "fakes/fake_store.h"
#include "platform/text.h"
#include "png/png.h"
#include "png/png_check.h"

namespace kadrix {
namespace {

namespace fs = std::filesystem;

// Runs the upload, delete and history commands against a scripted server and checks what reaches
// the network, the desktop, the two output streams and the history file. The fixture wires its
// fakes into one CommandServices; a test queues the server's replies first, then runs a command
// and reads the fakes. These accumulate over a test, so one that runs several commands clears what
// it wants to look at afresh. This password is the stored one, and the fixture's destructor
// searches everything shown or printed for it.
constexpr char16_t kSendPwd[] = u"Pa55-send-secret";
const std::string kDelete = "http://upload.test/sshots/load.php?delete=abc&amp;token=0123456789abcdef";
const std::u16string kDeleteUrl =
    u"http://upload.test/sshots/load.php?delete=abc&token=0123456789abcdef";

// Only a body that starts with "<picture" gets the XML declaration; plain texts such as the answer
// to a deletion go out as they are. The length is taken after that and counts bytes, which matters
// for Cyrillic text in UTF-8.
std::string Ok(std::string body) {
  if (body.rfind("<picture", 0) == 0) body = "<?xml version=\"1.0\"?>\r\n" + body;
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A file that cannot be opened reads as empty, so comparing with the PNG's bytes also fails when
// the file is gone.
std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, destroyed at the end of the statement, so the data is written out and
// the file closed before the command under test opens it.
void WriteBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    char pattern[] = "/tmp/kadrix-commands-XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable array and not a pointer to a literal.
    root = mkdtemp(pattern);
    history = MakeHistoryFileIn((root / "state").string());
    store.SetText(u"SendURL", u"http://upload.test/sshots/load.php");
    store.SetText(u"SendLogin", u"user");
    store.SetPassword(u"SendPwd", kSendPwd);
    // Each request for the desktop is counted, which lets the history test prove that printing
    // never asks for one.
    services.GetDesktop = [this]() -> Desktop& {
      ++desktopsMade;
      return desktop;
    };
    // CommandServices holds plain pointers to the fixture's members, so the fixture has to outlive
    // every command it runs.
    services.Store = &store;
    services.Discovery = &proxy;
    services.Net = &net;
    services.History = history.get();
    services.Output = [this](const std::string& text) {
      out += text;
      return true;
    };
    services.ErrorOutput = [this](const std::string& text) { err += text; };

    // A small picture with unequal sides, so that width and height swapped in the history would be
    // noticed.
    Bitmap bitmap = Bitmap::Make(7, 5, 24);
    png = EncodePng(bitmap);
    picture = root / "kadrix-2027-01-03-120000.png";
    WriteBytes(picture, png);
  }
  // Runs after each test, so every scenario is also checked for leaks. Both spellings of the
  // deletion address, with "&amp;" and with "&", contain "token=", so one search finds either.
  ~CommandsTest() override {
    // No password and no deletion address reached the user.
    const std::u16string all = desktop.AllText() + Utf8ToUtf16(out + err);
    EXPECT_EQ(all.find(kSendPwd), std::u16string::npos);
    EXPECT_EQ(all.find(u"token="), std::u16string::npos);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path root, picture;
  std::vector<uint8_t> png;
  std::unique_ptr<HistoryFile> history;
  fakes::FakeDesktop desktop;
  fakes::FakeSettingsStore store;
  fakes::FakeProxyDiscovery proxy;
  testing::FakeNetwork net;
  CommandServices services;
  int desktopsMade = 0;
  std::string out, err;
};

TEST_F(CommandsTest, AnUploadedFileGivesItsLinkEverywhereAndEntersTheHistory) {
  net.ReplyAndClose(
      Ok("<picture link=\"http://x/1.png\" delete=\"" + kDelete + "\"/>"));
  EXPECT_EQ(RunUploadCommand(services, picture.string()), 0);

  // The capture's form, with the file's bytes as they are.
  ASSERT_EQ(net.Requests.size(), 1u);
  const std::string& request = net.Requests[0];
  EXPECT_EQ(request.rfind("POST /sshots/load.php HTTP/1.", 0), 0u) << request.substr(0, 60);
  // The part's headers, the file's bytes and the closing CRLF are searched for as one string, so
  // nothing may be inserted, re-encoded or lost between them.
  EXPECT_NE(request.find("name=\"pic\"; filename=\"sshot.png\"\r\nContent-Type: image/png\r\n\r\n" +
                         std::string(png.begin(), png.end()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadBytes(picture), png);

  EXPECT_EQ(desktop.Clipboard, std::vector<std::u16string>{u"http://x/1.png"});
  EXPECT_EQ(desktop.Links, std::vector<std::u16string>{u"http://x/1.png"});
  EXPECT_TRUE(desktop.Messages.empty());
  EXPECT_TRUE(desktop.ClipboardPictures.empty());
  EXPECT_EQ(out, "http://x/1.png\n");

  const std::vector<HistoryEntry> entries = ReadHistory(*history);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Link, u"http://x/1.png");
  // The reply carries the address with "&amp;"; the history must hold it decoded, with a plain
  // "&", ready to be requested.
  EXPECT_EQ(entries[0].DeleteUrl, kDeleteUrl);
  EXPECT_EQ(entries[0].Source, HistorySource::File);
  // Nothing told the command the size; 7 by 5 can only come from the file itself.
  EXPECT_EQ(entries[0].Width, 7);
  EXPECT_EQ(entries[0].Height, 5);
  EXPECT_EQ(entries[0].Bytes, png.size());
}

TEST_F(CommandsTest, AFailedUploadSaysWhatACaptureSaysAndKeepsNothingElse) {
  struct {
    std::string Reply;  // empty: the connection is refused
    std::u16string Message;
  } const cases[] = {
      {"", u"Не удалось соединиться с сервером."},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
       u"Сервер вернул ошибку 500 HTTP/1.1 500 Internal Server Error"},
      {Ok("<picture"), u"Сервер вернул неверный ответ."},
      {Ok("<picture href=\"http://x/1.png\"/>"), u"Ответ от сервера не содержит ссылки на картинку."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Message));
    // The fake collects messages over the whole test, so each case starts from an empty list and
    // must then leave exactly one.
    desktop.Messages.clear();
    if (c.Reply.empty())
      net.Refuse();
    else
      net.ReplyAndClose(c.Reply);
    EXPECT_EQ(RunUploadCommand(services, picture.string()), 1);
    EXPECT_EQ(desktop.Messages, std::vector<std::u16string>{c.Message});
    // The same text goes to the error output, so a user without a view of the desktop's message
    // learns the reason too.
    EXPECT_NE(err.find(Utf16ToUtf8(c.Message)), std::string::npos);
  }
  // Checked after the loop, so these hold for all four failures together: no link or picture
  // handed out, the file untouched and no history entry.
  EXPECT_TRUE(desktop.Clipboard.empty());
  EXPECT_TRUE(desktop.ClipboardPictures.empty());
  EXPECT_TRUE(desktop.Links.empty());
  EXPECT_EQ(out, "");
  EXPECT_EQ(ReadBytes(picture), png);
  EXPECT_TRUE(ReadHistory(*history).empty());
}

TEST_F(CommandsTest, AFileThatIsNoWholePngIsRefusedBeforeAnythingIsSent) {
  // Only the last byte is missing, so the signature and the header are still right. A check of the
  // file's beginning would let it through.
  std::vector<uint8_t> cut(png.begin(), png.end() - 1);
  WriteBytes(root / "cut.png", cut);
  WriteBytes(root / "text.png", {'h', 'i', '\n'});
  // One byte over the limit and starting with a complete PNG, so the message has to be about the
  // size, not the format.
  std::vector<uint8_t> huge(kMaxUploadBytes + 1, 0);
  std::copy(png.begin(), png.end(), huge.begin());
  WriteBytes(root / "huge.png", huge);
  fs::create_directory(root / "folder.png");
  struct {
    fs::path File;
    std::string Says;
  } const cases[] = {
      {root / "cut.png", "не является целым PNG-файлом"},
      {root / "text.png", "не является целым PNG-файлом"},
      {root / "huge.png", "слишком велик: сервер принимает файлы не больше 20 МиБ"},
      {root / "folder.png", "— не файл"},
      {root / "missing.png", "не найден"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File.string());
    desktop.Messages.clear();
    EXPECT_EQ(RunUploadCommand(services, c.File.string()), 1);
    ASSERT_EQ(desktop.Messages.size(), 1u);
    const std::string message = Utf16ToUtf8(desktop.Messages[0]);
    EXPECT_NE(message.find(c.Says), std::string::npos) << message;
    // The path is quoted in full, so the user can tell which file was meant.
    EXPECT_NE(message.find("«" + c.File.string() + "»"), std::string::npos) << message;
  }
  // Not even a connection was opened: the refusal comes before any network use, for all five
  // files.
  EXPECT_TRUE(net.Connects.empty());
  EXPECT_TRUE(ReadHistory(*history).empty());
}

TEST_F(CommandsTest, DeleteTakesTheUploadBackAndMarksIt) {
  net.ReplyAndClose(Ok("<picture link=\"http://x/1.png\" delete=\"" + kDelete + "\"/>"));
  // Deletion works from the history, so the upload has to come first to leave an entry with a
  // deletion address.
  ASSERT_EQ(RunUploadCommand(services, picture.string()), 0);
  // Drops what the upload put there, so the checks below see only the effect of the deletion.
  desktop.Clipboard.clear();
  desktop.Links.clear();

  net.ReplyAndClose(Ok("Удалено.\n"));
  EXPECT_EQ(RunDeleteCommand(services, "http://x/1.png"), 0);
  // The upload's request is still in the list at index 0; the deletion is the one at index 1.
  ASSERT_EQ(net.Requests.size(), 2u);
  const std::string& request = net.Requests[1];
  EXPECT_EQ(request.rfind("POST /sshots/load.php?delete=abc&token=0123456789abcdef HTTP/1.", 0),
            0u)
      << request.substr(0, 80);
  EXPECT_NE(request.find("Host: upload.test"), std::string::npos);
  // Nothing shown, nothing on the clipboard.
  EXPECT_TRUE(desktop.Messages.empty());
  EXPECT_TRUE(desktop.Clipboard.empty());
  EXPECT_EQ(err, "");
  // The entry stays in the history and is only marked, which is what the listing and the refusal
  // of a second deletion rely on.
  EXPECT_TRUE(ReadHistory(*history)[0].Deleted);

  // `out` still holds the link printed by the upload.
  out.clear();
  EXPECT_EQ(RunHistoryCommand(services), 0);
  EXPECT_NE(out.find(" http://x/1.png удалено\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("delete="), std::string::npos);

  // A second time: nothing is sent.
  EXPECT_EQ(RunDeleteCommand(services, "http://x/1.png"), 1);
  // Still two requests: the mark in the history stops the command before it reaches the network.
  EXPECT_EQ(net.Requests.size(), 2u);
  EXPECT_EQ(desktop.Messages, std::vector<std::u16string>{u"Эта картинка уже удалена."});
}

TEST_F(CommandsTest, DeleteRefusesWhatItCannotTakeBack) {
  HistoryEntry old;
  old.Time = "2027-01-02 10:00:00";
  old.Link = u"http://x/old.png";  // an older endpoint gave no deletion address
  AddToHistory(*history, old);
  HistoryEntry refused = old;
  refused.Link = u"http://x/gone.png";
  refused.DeleteUrl = kDeleteUrl;
  AddToHistory(*history, refused);
  // One reply is enough for three cases, since the first two are refused from the history alone
  // and only the last reaches the server.
  net.ReplyAndClose("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");

  struct {
    std::string Link;
    std::string Says;
  } const cases[] = {
      {"http://x/never.png", "Этой ссылки нет в истории загрузок."},
      {"http://x/old.png", "Сервер не дал адреса для удаления этой картинки"},
      {"http://x/gone.png", "Картинку не удалось удалить. Сервер вернул ошибку 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Link);
    desktop.Messages.clear();
    EXPECT_EQ(RunDeleteCommand(services, c.Link), 1);
    ASSERT_EQ(desktop.Messages.size(), 1u);
    // Only the beginning is compared, as the messages may go on with details such as the status
    // line.
    EXPECT_EQ(Utf16ToUtf8(desktop.Messages[0]).rfind(c.Says, 0), 0u) << Utf16ToUtf8(desktop.Messages[0]);
  }
  EXPECT_EQ(net.Requests.size(), 1u);  // only the one with an address was sent
  // A deletion the server refused must not mark the entry, or it could not be tried again.
  for (const HistoryEntry& e : ReadHistory(*history)) EXPECT_FALSE(e.Deleted);
}

// With the proxy on "auto", the discovery learns where the deletion goes, never its
// token (a configuration script, or the discovery helper's command line that every
// user of the machine can read, would see it).
TEST_F(CommandsTest, TheProxyDiscoveryIsNeverToldTheDeletionToken) {
  store.SetText(u"ProxyServer", u"auto");
  net.ReplyAndClose(Ok("<picture link=\"http://x/1.png\" delete=\"" + kDelete + "\"/>"));
  ASSERT_EQ(RunUploadCommand(services, picture.string()), 0);
  net.ReplyAndClose(Ok("picture deleted\n"));
  EXPECT_EQ(RunDeleteCommand(services, "http://x/1.png"), 0);
  ASSERT_EQ(net.Requests.size(), 2u);
  // The server itself does get the full query; only the proxy discovery is given the shortened
  // address.
  EXPECT_NE(net.Requests[1].find("delete=abc&token=0123456789abcdef"), std::string::npos);
  // Once for the upload, once for the deletion: its address without the query is the
  // site's own.
  EXPECT_EQ(proxy.Asked, (std::vector<std::u16string>{u"http://upload.test/sshots/load.php",
                                                      u"http://upload.test/sshots/load.php"}));
}

// The site's login answers the deletion address's challenge on the site itself; an
// address on another origin, which only the server's reply named, gets no credentials.
TEST_F(CommandsTest, TheLoginGoesOnlyToTheSitesOwnDeletionAddress) {
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"k\"\r\n"
      "Content-Length: 0\r\n\r\n";
  // Its deletion address has the same scheme and host as the SendURL set in the fixture, which
  // makes it the site's own.
  HistoryEntry own;
  own.Time = "2027-01-02 10:00:00";
  own.Link = u"http://x/own.png";
  own.DeleteUrl = kDeleteUrl;
  AddToHistory(*history, own);
  HistoryEntry foreign = own;
  foreign.Link = u"http://x/foreign.png";
  foreign.DeleteUrl = u"http://elsewhere.test/load.php?delete=1";
  AddToHistory(*history, foreign);

  // Two replies are queued because the client is expected to answer the challenge: the first
  // request gets the 401, the repeated one the success.
  net.Reply(challenge).ReplyAndClose(Ok("picture deleted\n"));
  EXPECT_EQ(RunDeleteCommand(services, "http://x/own.png"), 0);
  ASSERT_EQ(net.Requests.size(), 2u);
  EXPECT_NE(net.Requests[1].find("Authorization: Basic "), std::string::npos);

  // A single reply this time. With no credentials offered there is no second attempt, and the 401
  // becomes the command's result.
  net.ReplyAndClose(challenge);
  EXPECT_EQ(RunDeleteCommand(services, "http://x/foreign.png"), 1);
  ASSERT_EQ(net.Requests.size(), 3u);
  EXPECT_EQ(net.Connects.back().Host, "elsewhere.test");
  // One message in all: the deletion on the site's own address succeeded without showing anything.
  EXPECT_EQ(desktop.Messages,
            std::vector<std::u16string>{
                u"Картинку не удалось удалить. Сервер вернул ошибку 401 HTTP/1.1 401 Unauthorized"});
  for (const std::string& request : net.Requests) {
    if (request.find("elsewhere.test") != std::string::npos) {
      EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
    }
  }
}

TEST_F(CommandsTest, HistoryPrintsNewestFirstAndNothingWhenEmpty) {
  // An empty history is a success with no output, not an error.
  EXPECT_EQ(RunHistoryCommand(services), 0);
  EXPECT_EQ(out, "");
  for (const char* link : {"http://x/1.png", "http://x/2.png"}) {
    HistoryEntry e;
    e.Time = link[9] == '1' ? "2027-01-02 10:00:00" : "2027-01-03 09:08:07";
    e.Link = Utf8ToUtf16(link);
    e.DeleteUrl = kDeleteUrl;
    AddToHistory(*history, e);
  }
  EXPECT_EQ(RunHistoryCommand(services), 0);
  EXPECT_EQ(out, "2027-01-03 09:08:07 http://x/2.png\n2027-01-02 10:00:00 http://x/1.png\n");
  EXPECT_EQ(desktopsMade, 0);  // no toolkit loaded to print
}

// The reply's deletion address: only an absolute web address that reads as it is.
TEST(LinkOfReply, TheDeletionAddressIsTakenOnlyWhenItIsAPlainWebAddress) {
  // An empty Delete means the address was refused. The link is still expected in those rows, so a
  // bad deletion address never costs the user the link. In the row with references, "&amp;"
  // becomes "&" and "&#50;&#x33;" becomes "23", while the link keeps its "&amp;" as written.
  struct {
    std::u16string Doc;
    std::u16string Link, Delete;
  } const cases[] = {
      {u"<picture link=\"http://x/1\" delete=\"https://x/d?t=1\"/>", u"http://x/1", u"https://x/d?t=1"},
      {u"<picture link=\"http://x/1\" delete=\"HTTP://x/d\"/>", u"http://x/1", u"HTTP://x/d"},
      {u"<picture link=\"http://x/1&amp;a\" delete=\"http://x/d?a=1&amp;b=&#50;&#x33;\"/>",
       u"http://x/1&amp;a", u"http://x/d?a=1&b=23"},
      {u"<picture link=\"http://x/1\" delete=\"http://x/d?a=1&b=2\"/>", u"http://x/1", u""},
      {u"<picture link=\"http://x/1\" delete=\"http://x/d&#10;\"/>", u"http://x/1", u""},
      {u"<picture link=\"http://x/1\" other=\"a\" delete=\"http://x/d\"/>", u"http://x/1", u"http://x/d"},
      {u"<picture link=\"http://x/1\"/>", u"http://x/1", u""},
      {u"<picture link=\"http://x/1\" delete=\"/d?t=1\"/>", u"http://x/1", u""},
      {u"<picture link=\"http://x/1\" delete=\"javascript:alert(1)\"/>", u"http://x/1", u""},
      {u"<picture link=\"http://x/1\" delete=\"ftp://x/d\"/>", u"http://x/1", u""},
      {u"<picture link=\"http://x/1\" delete=\"http:///d\"/>", u"http://x/1", u""},
      {u"<picture link=\"http://x/1\" delete=\"http://x/d e\"/>", u"http://x/1", u""},
      {u"<picture link=\"http://x/1\" delete=\"http://x/d&#9;\"/>", u"http://x/1", u""},
      {u"<picture link=\"http://x/1\" delete=\"http://x/\u202ed\"/>", u"http://x/1", u""},
      // The link's rule is unchanged: the first attribute, named link.
      {u"<picture delete=\"http://x/d\" link=\"http://x/1\"/>", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Doc));
    bool parsed = false;
    // Filled beforehand, so the rows that expect an empty address prove that the function clears
    // it and does not just leave it alone.
    std::u16string del = u"left over";
    EXPECT_EQ(LinkOfReply(u"<?xml version=\"1.0\"?>\r\n" + c.Doc + u"\r\n", parsed, del), c.Link);
    // True in every row, even where the link or the deletion address comes back empty: the
    // document could be read, it only held nothing usable.
    EXPECT_TRUE(parsed);
    EXPECT_EQ(del, c.Delete);
  }
}

}  // namespace
}  // namespace kadrix
