#include "app/history.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "app/kept_picture.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kadrix {
namespace {

// How much of the file is read: kHistoryLimit uploads and as many marks, each of the
// longest kind, fit in it.
constexpr size_t kReadLimit = 2 * kHistoryLimit * kMaxHistoryRecord;

constexpr std::string_view kUpload = "upload";
constexpr std::string_view kDeleted = "deleted";

// A field of a record: the backslash, the tab and every control character as an
// escape, so that a field never holds the separator or a line break.
void AppendField(std::string& out, std::string_view field) {
  out += '\t';
  for (unsigned char c : field) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The field back; nothing for a broken escape.
std::optional<std::string> Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        if (i + 2 >= field.size()) return std::nullopt;
        const int hi = HexDigit(field[i + 1]), lo = HexDigit(field[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

bool IsHistoryTime(std::string_view t) {
  constexpr std::string_view shape = "0000-00-00 00:00:00";
  if (t.size() != shape.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (shape[i] == '0' ? (t[i] < '0' || t[i] > '9') : t[i] != shape[i]) return false;
  }
  return true;
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view s, Number max) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value > static_cast<uint64_t>(max)) return std::nullopt;
  return static_cast<Number>(value);
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos
                                                                    : tab - at));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  return fields;
}

// Every upload of the file, oldest first, with the marks applied.
struct Parsed {
  std::vector<HistoryEntry> Entries;
  size_t Lines = 0;      // whole lines read, records or not
  bool Cut = false;      // the file is larger than what was read
};

Parsed ParseHistory(std::string_view text, bool cut) {
  Parsed parsed;
  parsed.Cut = cut;
  if (cut) {
    // The read began inside a line: it starts after the first break.
    const size_t lf = text.find('\n');
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  }
  std::unordered_map<std::u16string, std::vector<size_t>> byLink;
  size_t at = 0;
  while (at < text.size()) {
    const size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) break;  // a torn last line
    std::string_view line = text.substr(at, lf - at);
    at = lf + 1;
    ++parsed.Lines;
    if (line.size() > kMaxHistoryRecord) continue;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> f = SplitTabs(line);
    if (f[0] == kUpload && f.size() == 8) {
      auto time = Unescape(f[1]), link = Unescape(f[2]), del = Unescape(f[3]);
      auto width = ParseNumber<int32_t>(f[4], INT32_MAX);
      auto height = ParseNumber<int32_t>(f[5], INT32_MAX);
      auto bytes = ParseNumber<uint64_t>(f[6], UINT64_MAX);
      if (!time || !IsHistoryTime(*time) || !link || link->empty() || !del || !width ||
          !height || !bytes || (f[7] != "capture" && f[7] != "file"))
        continue;
      HistoryEntry e;
      e.Time = std::move(*time);
      e.Link = Utf8ToUtf16(*link);
      e.DeleteUrl = Utf8ToUtf16(*del);
      e.Width = *width;
      e.Height = *height;
      e.Bytes = *bytes;
      e.Source = f[7] == "file" ? HistorySource::File : HistorySource::Capture;
      byLink[e.Link].push_back(parsed.Entries.size());
      parsed.Entries.push_back(std::move(e));
    } else if (f[0] == kDeleted && f.size() == 3) {
      auto time = Unescape(f[1]), link = Unescape(f[2]);
      if (!time || !IsHistoryTime(*time) || !link) continue;
      auto found = byLink.find(Utf8ToUtf16(*link));
      if (found == byLink.end()) continue;
      for (size_t i : found->second) parsed.Entries[i].Deleted = true;
    }
  }
  return parsed;
}

Parsed ReadAll(HistoryFile& file) {
  const std::string text = file.ReadTail(kReadLimit);
  return ParseHistory(text, text.size() >= kReadLimit);
}

std::string UploadRecord(const HistoryEntry& e) {
  std::string line(kUpload);
  AppendField(line, e.Time);
  AppendField(line, Utf16ToUtf8(e.Link));
  AppendField(line, Utf16ToUtf8(e.DeleteUrl));
  line += '\t' + std::to_string(e.Width) + '\t' + std::to_string(e.Height) + '\t' +
          std::to_string(e.Bytes) + '\t' +
          (e.Source == HistorySource::File ? "file" : "capture");
  line += '\n';
  return line;
}

std::string DeletedRecord(const std::string& time, std::u16string_view link) {
  std::string line(kDeleted);
  AppendField(line, time);
  AppendField(line, Utf16ToUtf8(link));
  line += '\n';
  return line;
}

std::string Now() { return HistoryTime(LocalTimeNow()); }

}  // namespace

std::string HistoryTime(const std::tm& local) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::vector<HistoryEntry> ReadHistory(HistoryFile& file) {
  Parsed parsed = ReadAll(file);
  std::vector<HistoryEntry>& all = parsed.Entries;
  if (all.size() > kHistoryLimit)
    all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
  std::reverse(all.begin(), all.end());
  return std::move(all);
}

std::optional<HistoryEntry> FindInHistory(HistoryFile& file, std::u16string_view link) {
  for (HistoryEntry& e : ReadHistory(file))
    if (e.Link == link) return std::move(e);
  return std::nullopt;
}

void AddToHistory(HistoryFile& file, const HistoryEntry& entry) {
  if (entry.Link.empty() || !IsHistoryTime(entry.Time)) return;
  const std::string record = UploadRecord(entry);
  if (record.size() - 1 > kMaxHistoryRecord) return;

  const auto lock = file.TakeLock();
  Parsed parsed = ReadAll(file);
  // Rewritten when the new upload would pass the bound, and when the file holds much
  // more than its records (a file cut on reading, lines of junk or many marks).
  const bool full = parsed.Entries.size() + 1 > kHistoryLimit;
  const bool bloated = parsed.Cut || parsed.Lines > 3 * kHistoryLimit;
  if (!full && !bloated) {
    file.Append(record);
    return;
  }
  std::vector<HistoryEntry>& all = parsed.Entries;
  if (all.size() > kHistoryLimit - 1)
    all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(kHistoryLimit - 1));
  std::string text;
  const std::string now = Now();
  for (const HistoryEntry& e : all) {
    text += UploadRecord(e);
    if (e.Deleted) text += DeletedRecord(now, e.Link);
  }
  text += record;
  try {
    file.Replace(text);
  } catch (...) {
    // The bound can wait for the next upload (ReadHistory lists no more than it); the
    // newest entry, with its deletion address, cannot.
    file.Append(record);
  }
}

bool MarkDeleted(HistoryFile& file, std::u16string_view link) {
  const auto lock = file.TakeLock();
  const Parsed parsed = ReadAll(file);
  const bool known = std::any_of(parsed.Entries.begin(), parsed.Entries.end(),
                                 [&](const HistoryEntry& e) { return e.Link == link; });
  if (!known) return false;
  const std::string record = DeletedRecord(Now(), link);
  if (record.size() - 1 > kMaxHistoryRecord) return false;
  file.Append(record);
  return true;
}

std::u16string LinkOnOneLine(std::u16string_view link) {
  std::u16string out(link);
  for (char16_t& c : out)
    if (HasHiddenControls(std::u16string_view(&c, 1))) c = u'\uFFFD';
  return out;
}

std::u16string HistoryLine(const HistoryEntry& entry) {
  std::u16string line(entry.Time.begin(), entry.Time.end());
  line += u' ';
  line += LinkOnOneLine(entry.Link);
  if (entry.Deleted) line += u" удалено";
  return line;
}

}  // namespace kadrix
