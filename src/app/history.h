// The history of uploads: every link that Kadrix got from the server, with what it
// needs to take the upload back. One small unit over the user's history file
// (platform/history_file.h), used by the upload road, --history, --delete and the
// settings window.
//
// The file is a list of lines, each one record, only ever appended to: an upload
// ("upload"), and a mark that an upload was taken back ("deleted"). A kill at any
// moment leaves every earlier record whole; a torn last line, a damaged line or a line
// of an unknown kind is skipped when read. An AddToHistory that would put more than
// kHistoryLimit uploads in the file (or finds it holding far more lines than records)
// writes a new file with the newest kHistoryLimit and their marks instead (aside, then
// renamed over the old one, under the file's lock), so that two copies of Kadrix
// writing at once lose nothing; where that new file cannot be written (another program
// holds the old one open, the folder is read-only), the upload is appended as usual.
//
// The deletion address is a secret: whoever has it can remove the picture. It is kept
// in the file (owner only) and nowhere else: never printed, logged or shown in full.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/history_file.h"

namespace kadrix {

// How many uploads the history keeps: the newest ones.
constexpr size_t kHistoryLimit = 1000;

// The longest record line that is written or read (its fields escaped), in bytes. An
// upload whose link and deletion address do not fit is not recorded.
constexpr size_t kMaxHistoryRecord = 8192;

enum class HistorySource { Capture, File };

struct HistoryEntry {
  std::string Time;          // the local time of the upload: "YYYY-MM-DD HH:MM:SS"
  std::u16string Link;       // the link of the reply; never empty
  std::u16string DeleteUrl;  // the deletion address of the reply; empty when none (secret)
  int32_t Width = 0;         // the picture's size in pixels
  int32_t Height = 0;
  uint64_t Bytes = 0;        // the PNG's size in bytes
  HistorySource Source = HistorySource::Capture;
  bool Deleted = false;      // taken back with DeleteUpload (upload_road.h)
};

// "YYYY-MM-DD HH:MM:SS" of `local`.
std::string HistoryTime(const std::tm& local);

// The uploads of the history, newest first, at most kHistoryLimit, each with Deleted
// set when a later mark names its link. No file (nothing uploaded yet) is an empty
// history; a damaged file gives the records that can still be read. Takes no lock.
// Throws PlatformError when the file is there but cannot be read.
std::vector<HistoryEntry> ReadHistory(HistoryFile& file);

// The newest upload of the history with `link` (exactly), if any.
std::optional<HistoryEntry> FindInHistory(HistoryFile& file, std::u16string_view link);

// Adds `entry` (its Deleted is ignored) as the newest upload, under the file's lock.
// Throws PlatformError (the lock, the disk); the history then holds what it held.
// Does nothing for an entry with an empty link, a Time of another form, or one whose
// record would pass kMaxHistoryRecord.
void AddToHistory(HistoryFile& file, const HistoryEntry& entry);

// Marks every upload of `link` as taken back: appends a "deleted" record under the
// file's lock, and rewrites nothing. False (and nothing written) when no upload of the
// history has that link. Throws PlatformError.
bool MarkDeleted(HistoryFile& file, std::u16string_view link);

// `link` as a terminal or a script may be given it: every control character (a line
// break, an escape that a terminal would act on) and every bidirectional control
// (platform.h, HasHiddenControls) becomes U+FFFD, so that it stays one line and reads
// as it is.
std::u16string LinkOnOneLine(std::u16string_view link);

// The line that --history prints for `entry`: "YYYY-MM-DD HH:MM:SS link" (the link
// LinkOnOneLine), and " удалено" after it when the upload was taken back. Never the
// deletion address.
std::u16string HistoryLine(const HistoryEntry& entry);

}  // namespace kadrix
