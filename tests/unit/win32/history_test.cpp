// The history file on Windows, on the prefix's real file system, in a folder of the
// test's own: appends, the rewrite past the bound under LockFileEx, two writers at once,
// a torn last line, and the system's place.
#include "platform/history_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/history.h"
#include "platform/text.h"

namespace kadrix {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

HistoryEntry Entry(const std::string& link) {
  HistoryEntry e;
  e.Time = "2027-01-03 12:00:00";
  e.Link = Utf8ToUtf16(link);
  e.DeleteUrl = Utf8ToUtf16(link + "?delete=1");
  e.Width = 2;
  e.Height = 3;
  e.Bytes = 4;
  return e;
}

class Win32HistoryTest : public ::testing::Test {
 protected:
  Win32HistoryTest() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root = fs::path(temp) / (L"kadrix-history-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(root);
    folder = root / L"Kadrix — история";  // a name outside the ANSI code page's reach too
  }
  ~Win32HistoryTest() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::unique_ptr<HistoryFile> Open() const {
    const std::wstring w = folder.wstring();
    return MakeHistoryFileIn(Utf16ToUtf8(std::u16string(w.begin(), w.end())));
  }
  fs::path root, folder;
};

TEST_F(Win32HistoryTest, AppendsReadBackAndATornLineIsSkipped) {
  auto file = Open();
  EXPECT_TRUE(ReadHistory(*file).empty());
  AddToHistory(*file, Entry("http://x/1.png"));
  {
    std::ofstream torn(folder / L"history", std::ios::binary | std::ios::app);
    torn << "upload\t2027-01-03 12:00:00\thttp://x/torn";
  }
  AddToHistory(*file, Entry("http://x/2.png"));
  ASSERT_TRUE(MarkDeleted(*file, u"http://x/1.png"));
  const std::vector<HistoryEntry> entries = ReadHistory(*file);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Link, u"http://x/2.png");
  EXPECT_EQ(entries[0].DeleteUrl, u"http://x/2.png?delete=1");
  EXPECT_FALSE(entries[0].Deleted);
  EXPECT_EQ(entries[1].Link, u"http://x/1.png");
  EXPECT_TRUE(entries[1].Deleted);
}

TEST_F(Win32HistoryTest, TwoWritersAcrossTheBoundLoseNothing) {
  fs::create_directories(folder);
  {
    std::ofstream out(folder / L"history", std::ios::binary);
    for (int i = 0; i < 950; ++i)
      out << "upload\t2027-01-01 10:00:00\thttp://x/old" << i << "\t\t1\t2\t3\tcapture\n";
  }
  constexpr int kEach = 60;
  std::vector<std::thread> writers;
  std::vector<int> failures(2, 0);
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      auto own = Open();  // a handle, and so a lock, of its own
      for (int i = 0; i < kEach; ++i) {
        try {
          AddToHistory(*own, Entry("http://x/w" + std::to_string(w) + "-" + std::to_string(i)));
        } catch (...) {
          ++failures[w];
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures, (std::vector<int>{0, 0}));
  const std::vector<HistoryEntry> entries = ReadHistory(*Open());
  ASSERT_EQ(entries.size(), 1000u);
  std::set<std::u16string> links;
  for (const HistoryEntry& e : entries) links.insert(e.Link);
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < kEach; ++i)
      EXPECT_TRUE(links.count(Utf8ToUtf16("http://x/w" + std::to_string(w) + "-" + std::to_string(i))))
          << w << "-" << i << " was lost";
  // Only the history and its lock are left in the folder.
  std::set<std::wstring> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().wstring());
  EXPECT_EQ(names, (std::set<std::wstring>{L"history", L"history.lock"}));
}

TEST(Win32HistoryPlace, TheSystemFileIsInLocalAppData) {
  wchar_t local[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
  const fs::path expected = fs::path(local) / L"Kadrix" / L"history";
  std::error_code ignored;
  fs::remove(expected, ignored);
  auto file = MakeSystemHistoryFile();
  // What this test adds is taken out again: the prefix is shared.
  AddToHistory(*file, Entry("http://x/place.png"));
  EXPECT_NE(ReadText(expected).find("http://x/place.png"), std::string::npos) << expected;
  fs::remove(expected, ignored);
  EXPECT_EQ(HistoryPlaceText(), "%LOCALAPPDATA%\\Kadrix\\history");
}

}  // namespace
}  // namespace kadrix
