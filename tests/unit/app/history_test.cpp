// The upload history over the real history file, in a folder of each test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/history.h"
#include "fakes/fake_history.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kadrix {
namespace {

namespace fs = std::filesystem;

// Binary mode returns the bytes exactly as stored, so the tests can count line breaks and compare
// prefixes. A file that cannot be opened reads as an empty string.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file. The folder must exist already, as a failed open is not reported here;
// the temporary stream is closed at the end of the statement, so the next read sees all the text.
void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Derives the fields from `n` so that entries differ and a mixed-up field shows: n = 5 gives the
// time 12:00:05, width 645 and 1005 bytes. The seconds are padded to two digits and wrap at 60,
// which keeps the time well formed for any n from 0 up.
HistoryEntry Entry(const std::string& link, int n = 1) {
  HistoryEntry e;
  e.Time = "2027-01-03 12:00:" + std::string(n % 60 < 10 ? "0" : "") + std::to_string(n % 60);
  e.Link = Utf8ToUtf16(link);
  e.DeleteUrl = Utf8ToUtf16(link + "?delete=secret");
  e.Width = 640 + n;
  e.Height = 480;
  e.Bytes = 1000 + static_cast<uint64_t>(n);
  return e;
}

// Keeps the order of the entries, so one comparison checks both which records were read and that
// the newest comes first.
std::vector<std::string> Links(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> links;
  for (const HistoryEntry& e : entries) links.push_back(Utf16ToUtf8(e.Link));
  return links;
}

// A record line as the history writes it, for files made by hand.
std::string UploadLine(const std::string& link, const std::string& time = "2027-01-01 10:00:00") {
  // Eight tab-separated fields, the fourth left empty. The link goes in unescaped, so callers must
  // pass one without a tab, a line break or a backslash.
  return "upload\t" + time + "\t" + link + "\t\t10\t20\t30\tcapture\n";
}

// Gives every test a fresh folder under /tmp and a history file object over it, so no test sees
// another's records.
class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kadrix-history-XXXXXX";
    root = mkdtemp(pattern);
    // These two levels are not created here: a test either lets the history make them on its first
    // write or creates them itself before WriteText.
    folder = root / "state" / "kadrix";
    file = MakeHistoryFileIn(folder.string());
  }
  ~HistoryTest() override {
    // The overload with an error code keeps a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path Path() const { return folder / "history"; }
  fs::path root, folder;
  std::unique_ptr<HistoryFile> file;
};

// Reading, looking up and marking a link that is not there must all leave the disk alone: none of
// them may create the file.
TEST_F(HistoryTest, AnEmptyHistoryIsNoFileAndReadsAsNothing) {
  EXPECT_TRUE(ReadHistory(*file).empty());
  EXPECT_FALSE(FindInHistory(*file, u"http://x/1.png"));
  EXPECT_FALSE(MarkDeleted(*file, u"http://x/1.png"));
  EXPECT_FALSE(fs::exists(Path()));
}

TEST_F(HistoryTest, EntriesComeBackNewestFirstWithEveryFieldAndOwnerOnly) {
  HistoryEntry first = Entry("http://x/1.png", 1);
  first.Source = HistorySource::File;
  // Every byte that could break a line or a field survives the way there and back.
  HistoryEntry odd = Entry("http://x/a\tb\\n\nc\rd\x01\x7f\xd1\x84.png", 2);
  // An empty deletion address must come back empty, without shifting the fields after it.
  odd.DeleteUrl.clear();
  AddToHistory(*file, first);
  AddToHistory(*file, odd);

  const std::vector<HistoryEntry> entries = ReadHistory(*file);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Link, odd.Link);
  EXPECT_EQ(entries[0].DeleteUrl, u"");
  EXPECT_EQ(entries[0].Source, HistorySource::Capture);
  const HistoryEntry& e = entries[1];
  EXPECT_EQ(e.Time, first.Time);
  EXPECT_EQ(e.Link, first.Link);
  EXPECT_EQ(e.DeleteUrl, first.DeleteUrl);
  EXPECT_EQ(e.Width, first.Width);
  EXPECT_EQ(e.Height, first.Height);
  EXPECT_EQ(e.Bytes, first.Bytes);
  EXPECT_EQ(e.Source, HistorySource::File);
  EXPECT_FALSE(e.Deleted);
  // One line per upload.
  const std::string text = ReadText(Path());
  // The second link holds a raw line break, so a count of exactly two also proves that it was
  // escaped in the file.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // The history created this folder itself during the first add, so the mode is its own choice.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HistoryTest, ADeletionIsAnAppendedMarkAndTheLineSaysSo) {
  AddToHistory(*file, Entry("http://x/1.png", 1));
  AddToHistory(*file, Entry("http://x/2.png", 2));
  const std::string before = ReadText(Path());
  ASSERT_TRUE(MarkDeleted(*file, u"http://x/1.png"));
  const std::string after = ReadText(Path());
  // The old text must be an unchanged prefix of the new one, which is what makes the mark a pure
  // append.
  EXPECT_EQ(after.substr(0, before.size()), before);  // nothing rewritten

  const std::vector<HistoryEntry> entries = ReadHistory(*file);
  ASSERT_EQ(entries.size(), 2u);
  // Entries are newest first, so the marked 1.png, added before 2.png, is at index 1.
  EXPECT_FALSE(entries[0].Deleted);
  EXPECT_TRUE(entries[1].Deleted);
  EXPECT_EQ(Utf16ToUtf8(HistoryLine(entries[0])), "2027-01-03 12:00:02 http://x/2.png");
  EXPECT_EQ(Utf16ToUtf8(HistoryLine(entries[1])), "2027-01-03 12:00:01 http://x/1.png удалено");
  EXPECT_TRUE(FindInHistory(*file, u"http://x/1.png")->Deleted);
  // A link that is not there writes nothing.
  EXPECT_FALSE(MarkDeleted(*file, u"http://x/3.png"));
  EXPECT_EQ(ReadText(Path()), after);
}

// A server's link with a line break, a terminal's escape or a bidirectional control
// is printed as one line that reads as it is: it can neither forge a line of its own
// nor act on the terminal. The history itself keeps the link as it came.
TEST_F(HistoryTest, ALinkIsPrintedOnOneLineWithoutControls) {
  // Four characters must be replaced, one for one: the line break, the escape 0x1b, the bell 0x07
  // and the override U+202E. The harmless rest of the terminal sequence, "]0;t", stays as plain
  // text.
  const std::u16string link = u"http://x/a\n2027-01-01 00:00:00 http://x/b\x1b]0;t\x07\u202Egnp.png";
  AddToHistory(*file, Entry(Utf16ToUtf8(link)));
  const std::vector<HistoryEntry> entries = ReadHistory(*file);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Link, link);
  EXPECT_EQ(Utf16ToUtf8(HistoryLine(entries[0])),
            "2027-01-03 12:00:01 http://x/a\uFFFD2027-01-01 00:00:00 "
            "http://x/b\uFFFD]0;t\uFFFD\uFFFDgnp.png");
}

// Starts exactly at the bound with links 0 to 999, oldest first, and marks on the newest and the
// oldest. One more upload must push out link 0 and keep the mark of link 999.
TEST_F(HistoryTest, TheNewestThousandAreKeptAndTheirMarksWithThem) {
  fs::create_directories(folder);
  std::string text;
  for (int i = 0; i < 1000; ++i) text += UploadLine("http://x/" + std::to_string(i));
  text += "deleted\t2027-01-01 10:00:00\thttp://x/999\n";
  text += "deleted\t2027-01-01 10:00:00\thttp://x/0\n";
  WriteText(Path(), text);
  ASSERT_EQ(ReadHistory(*file).size(), 1000u);

  AddToHistory(*file, Entry("http://x/new"));
  const std::vector<HistoryEntry> entries = ReadHistory(*file);
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(Utf16ToUtf8(entries.front().Link), "http://x/new");
  EXPECT_EQ(Utf16ToUtf8(entries[1].Link), "http://x/999");
  EXPECT_TRUE(entries[1].Deleted);
  EXPECT_EQ(Utf16ToUtf8(entries.back().Link), "http://x/1");
  // The file itself holds no more than the bound: the oldest one is gone from it.
  const std::string now = ReadText(Path());
  // The tab after the link matches an upload line only; a leftover mark for link 0 ends in a line
  // break and is caught by the count below.
  EXPECT_EQ(now.find("http://x/0\t"), std::string::npos);
  // 1000 uploads and the one mark that still has its upload, 999; the mark of link 0 went with its
  // entry.
  EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 1001);
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  // WriteText made the first file with default permissions, so the owner-only mode must come from
  // the rewrite.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing is left aside.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"history", "history.lock"}));
}

// At the bound, a new file that cannot be written (another program holds the old one
// open) costs the bound for a while, never the new upload.
TEST(HistoryBound, AnUploadIsAppendedWhereTheFileCannotBeRewritten) {
  fakes::FakeHistoryFile full;
  for (int i = 0; i < 1000; ++i) full.Text += UploadLine("http://x/" + std::to_string(i));
  full.FailReplace = true;
  AddToHistory(full, Entry("http://x/new"));
  EXPECT_EQ(full.Replaces, 1);
  const std::vector<HistoryEntry> entries = ReadHistory(full);
  // The text now holds 1001 uploads, yet a read still gives 1000: the bound is applied on reading
  // too, not only by the rewrite.
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(Utf16ToUtf8(entries.front().Link), "http://x/new");
  EXPECT_EQ(entries.front().DeleteUrl, u"http://x/new?delete=secret");
}

TEST_F(HistoryTest, ATornLastLineIsSkippedAndTheNextEntryStandsOnItsOwnLine) {
  fs::create_directories(folder);
  const std::string whole = UploadLine("http://x/1");
  const std::string torn = UploadLine("http://x/2");
  // The last 9 characters are a tab, "capture" and the line break, so the torn record lacks its
  // source field and its line end.
  WriteText(Path(), whole + torn.substr(0, torn.size() - 9));
  EXPECT_EQ(Links(ReadHistory(*file)), std::vector<std::string>{"http://x/1"});

  // The torn piece has no line end, so the new entry must not be glued to it, or both would be
  // read as one broken line and the upload lost.
  AddToHistory(*file, Entry("http://x/3"));
  EXPECT_EQ(Links(ReadHistory(*file)), (std::vector<std::string>{"http://x/3", "http://x/1"}));
}

TEST_F(HistoryTest, ADamagedFileGivesTheRecordsThatCanBeRead) {
  fs::create_directories(folder);
  // Each line breaks one rule and must be skipped alone, without ending the read. The first needs
  // its length given, since it starts with zero bytes at which a plain C string would stop. The
  // numbers cover a negative value, one past 32 bits and one past 64 bits.
  const std::string junk[] = {
      std::string("\0\0\0\xff\xfe binary", 13) + "\n",
      "upload\t2027-01-01 10:00:00\thttp://x/short\n",
      "upload\t2027-01-01 10:00:00\thttp://x/a\\q\t\t1\t2\t3\tcapture\n",  // unknown escape
      "upload\t2027-01-01 10:00:00\thttp://x/a\\x4\t\t1\t2\t3\tcapture\n",  // short escape
      "upload\t2027-01-01 10:00:00\thttp://x/a\\\t\t1\t2\t3\tcapture\n",    // a lone backslash
      "upload\t2027-01-01 10:00\thttp://x/b\t\t1\t2\t3\tcapture\n",         // the time
      "upload\t2027-01-01 10:00:00\t\t\t1\t2\t3\tcapture\n",                // no link
      "upload\t2027-01-01 10:00:00\thttp://x/c\t\t-1\t2\t3\tcapture\n",
      "upload\t2027-01-01 10:00:00\thttp://x/d\t\t99999999999\t2\t3\tcapture\n",
      "upload\t2027-01-01 10:00:00\thttp://x/e\t\t1\t2\t999999999999999999999\tcapture\n",
      "upload\t2027-01-01 10:00:00\thttp://x/f\t\t1\t2\t3\tscanner\n",
      "upload\t2027-01-01 10:00:00\thttp://x/g\t\t1\t2\t3\tcapture\textra\n",
      "upload\t2027-01-01 10:00:00\thttp://x/" + std::string(20000, 'h') + "\t\t1\t2\t3\tcapture\n",
      "deleted\t2027-01-01 10:00:00\n",
      "deleted\tyesterday\thttp://x/ok\n",
      "something-newer\t1\t2\n",
      "\n",
  };
  std::string text = UploadLine("http://x/ok");
  for (const std::string& line : junk) text += line;
  text += UploadLine("http://x/ok2", "2027-01-01 11:00:00");
  // A well-formed mark for a link with no upload must neither create an entry nor touch another
  // one. Together with the "yesterday" mark above, whose time is invalid, it explains why no entry
  // may read as deleted.
  text += "deleted\t2027-01-01 12:00:00\thttp://x/nowhere\n";
  WriteText(Path(), text);

  const std::vector<HistoryEntry> entries = ReadHistory(*file);
  EXPECT_EQ(Links(entries), (std::vector<std::string>{"http://x/ok2", "http://x/ok"}));
  for (const HistoryEntry& e : entries) EXPECT_FALSE(e.Deleted);
  // The file stays usable.
  AddToHistory(*file, Entry("http://x/after"));
  ASSERT_TRUE(MarkDeleted(*file, u"http://x/ok"));
  const std::vector<HistoryEntry> later = ReadHistory(*file);
  EXPECT_EQ(Links(later), (std::vector<std::string>{"http://x/after", "http://x/ok2", "http://x/ok"}));
  EXPECT_TRUE(later[2].Deleted);
}

// An entry without a link, with a malformed time or longer than a record may be is dropped without
// an exception, so the caller's upload is not disturbed.
TEST_F(HistoryTest, WhatCannotBeRecordedIsLeftOut) {
  HistoryEntry noLink = Entry("");
  HistoryEntry badTime = Entry("http://x/1");
  badTime.Time = "now";
  HistoryEntry huge = Entry("http://x/" + std::string(kMaxHistoryRecord, 'a'));
  for (const HistoryEntry& e : {noLink, badTime, huge}) AddToHistory(*file, e);
  EXPECT_TRUE(ReadHistory(*file).empty());
}

// Two copies of Kadrix adding at once, across the bound: the rewrite of the file under
// its lock loses none of the other copy's entries.
TEST_F(HistoryTest, TwoWritersAtOnceLoseNothing) {
  fs::create_directories(folder);
  std::string text;
  // 950 old entries and 2 × 60 new ones make 1070, so the bound is crossed while both writers are
  // running and 70 of the old entries must go.
  for (int i = 0; i < 950; ++i) text += UploadLine("http://x/old" + std::to_string(i));
  WriteText(Path(), text);

  constexpr int kEach = 60;
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    // Real processes, not threads, so that the lock is tried the way two running copies would meet
    // it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      {
        // Opened after the fork, so the writers share no file object; the inner block destroys it
        // before _exit, which runs no destructors.
        std::unique_ptr<HistoryFile> own = MakeHistoryFileIn(folder.string());
        for (int i = 0; i < kEach; ++i) {
          try {
            AddToHistory(*own, Entry("http://x/w" + std::to_string(writer) + "-" + std::to_string(i), i));
          } catch (...) {
            // An exception must not leave the child, where it would unwind into the test runner;
            // it becomes the exit status instead.
            ++failed;
          }
        }
      }
      // _exit skips the fixture's destructor, which would delete the folder under the other
      // writer, and the test runner's own exit work.
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed to add";
  }

  const std::vector<HistoryEntry> entries = ReadHistory(*file);
  ASSERT_EQ(entries.size(), 1000u);
  std::set<std::string> links;
  for (const HistoryEntry& e : entries) links.insert(Utf16ToUtf8(e.Link));
  // The set drops duplicates, so 1000 links means that no entry was written twice by a rewrite.
  EXPECT_EQ(links.size(), 1000u);
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kEach; ++i) {
      const std::string link = "http://x/w" + std::to_string(writer) + "-" + std::to_string(i);
      EXPECT_TRUE(links.count(link)) << link << " was lost";
    }
  }
  // Each writer's own entries stay in the order it added them.
  for (int writer = 0; writer < 2; ++writer) {
    // Entries come newest first, so each writer's numbers must fall strictly, from 59 down to 0;
    // kEach is one above the highest.
    int last = kEach;
    for (const HistoryEntry& e : entries) {
      const std::string link = Utf16ToUtf8(e.Link);
      const std::string prefix = "http://x/w" + std::to_string(writer) + "-";
      if (link.rfind(prefix, 0) != 0) continue;
      const int n = std::stoi(link.substr(prefix.size()));
      EXPECT_LT(n, last);
      last = n;
    }
  }
}

// The system's place: XDG_STATE_HOME when it is absolute, else ~/.local/state.
TEST_F(HistoryTest, TheSystemFileLivesInTheUsersStateFolder) {
  const char* names[] = {"HOME", "XDG_STATE_HOME"};
  // The environment belongs to the whole process, so the old values are put back at the end;
  // nullopt keeps "not set" apart from "set but empty".
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* v = std::getenv(name);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  // Points HOME into the test's own folder, so the user's real history is never written and the
  // clean-up takes everything.
  setenv("HOME", (root / "home").c_str(), 1);
  struct {
    std::optional<std::string> State;
    fs::path Expected;
  } const cases[] = {
      {(root / "xdg").string(), root / "xdg" / "kadrix" / "history"},
      {std::nullopt, root / "home" / ".local" / "state" / "kadrix" / "history"},
      {std::string("relative/state"), root / "home" / ".local" / "state" / "kadrix" / "history"},
  };
  for (const auto& c : cases) {
    if (c.State)
      setenv("XDG_STATE_HOME", c.State->c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
    // Made anew for each case, after the variables are set, so that it sees this case's
    // environment.
    std::unique_ptr<HistoryFile> system = MakeSystemHistoryFile();
    AddToHistory(*system, Entry("http://x/1"));
    EXPECT_TRUE(fs::exists(c.Expected)) << c.Expected;
    EXPECT_EQ(ReadHistory(*system).size(), 1u);
    // The last two cases expect the same path; without the removal the third would find the
    // second's file and prove nothing.
    fs::remove(c.Expected);
  }
  for (size_t i = 0; i < 2; ++i) {
    if (saved[i])
      setenv(names[i], saved[i]->c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

}  // namespace
}  // namespace kadrix
