// Any bytes as the history file: the reader never fails on them, and the file stays
// usable: an upload added after them is the newest entry, and a mark for it marks it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/history.h"
#include "fakes/fake_history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kadrix::fakes::FakeHistoryFile file;
  file.Text.assign(reinterpret_cast<const char*>(data), size);
  const std::vector<kadrix::HistoryEntry> before = kadrix::ReadHistory(file);
  if (before.size() > kadrix::kHistoryLimit) std::abort();
  for (const kadrix::HistoryEntry& e : before) {
    if (e.Link.empty() || e.Time.size() != 19) std::abort();
    (void)kadrix::HistoryLine(e);
  }

  kadrix::HistoryEntry added;
  added.Time = "2027-01-03 12:00:00";
  added.Link = u"http://fuzz.test/\tnew\n.png";
  added.DeleteUrl = u"http://fuzz.test/d?t=1";
  added.Width = 3;
  added.Height = 4;
  added.Bytes = 5;
  kadrix::AddToHistory(file, added);
  std::vector<kadrix::HistoryEntry> after = kadrix::ReadHistory(file);
  if (after.empty() || after[0].Link != added.Link || after[0].DeleteUrl != added.DeleteUrl ||
      after[0].Width != 3 || after[0].Height != 4 || after[0].Bytes != 5 || after[0].Deleted)
    std::abort();
  if (after.size() > kadrix::kHistoryLimit) std::abort();
  if (!kadrix::MarkDeleted(file, added.Link)) std::abort();
  after = kadrix::ReadHistory(file);
  if (after.empty() || after[0].Link != added.Link || !after[0].Deleted) std::abort();
  return 0;
}
