#include "http/wire.h"

#include <algorithm>
#include <cstring>

#include "http/client.h"

namespace kadrix::http {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comma-separated tokens of a header value.
std::vector<std::string_view> Tokens(std::string_view value) {
  std::vector<std::string_view> out;
  while (true) {
    size_t comma = value.find(',');
    std::string_view t = Trim(value.substr(0, comma));
    if (!t.empty()) out.push_back(t);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

bool HasToken(const ReplyHead& head, std::string_view name, std::string_view token) {
  for (const std::string& v : head.FindAll(name))
    for (std::string_view t : Tokens(v))
      if (EqualNoCase(t, token)) return true;
  return false;
}

bool IsChunked(const ReplyHead& head) { return HasToken(head, "Transfer-Encoding", "chunked"); }

// The announced length; throws HttpError for a value that is not a number or for
// several values that disagree.
std::optional<uint64_t> ContentLength(const ReplyHead& head) {
  std::optional<uint64_t> length;
  for (const std::string& v : head.FindAll("Content-Length")) {
    for (std::string_view t : Tokens(v)) {
      if (t.size() > 18 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw HttpError("the reply has an invalid Content-Length");
      uint64_t n = 0;
      for (char c : t) n = n * 10 + static_cast<uint64_t>(c - '0');
      if (length && *length != n) throw HttpError("the reply has conflicting Content-Length values");
      length = n;
    }
  }
  return length;
}

// Where the body goes: kept in a vector or dropped, and counted against the limit.
class BodySink {
 public:
  BodySink(std::vector<uint8_t>* kept, size_t limit) : kept_(kept), limit_(limit) {}

  // Whether `more` bytes still fit under the limit.
  bool Fits(uint64_t more) const { return more <= limit_ - total_; }
  // Takes bytes that fit.
  void Add(const uint8_t* data, size_t size) {
    total_ += size;
    if (!kept_) return;
    // Grows by doubling as usual, but never past the limit.
    if (kept_->capacity() - kept_->size() < size)
      kept_->reserve(std::min(limit_, std::max(kept_->capacity() * 2, kept_->size() + size)));
    kept_->insert(kept_->end(), data, data + size);
  }
  // The body passed the limit: nothing of it is kept.
  BodyEnd TooLarge() {
    if (kept_) std::vector<uint8_t>().swap(*kept_);
    return BodyEnd::TooLarge;
  }

 private:
  std::vector<uint8_t>* kept_;
  size_t limit_;
  uint64_t total_ = 0;
};

// Copies `length` bytes of the body, which fit under the limit; returns false when
// the connection closed first.
bool ReadExactly(ReplyReader& reader, uint64_t length, BodySink& sink) {
  uint8_t chunk[16 * 1024];
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(length, sizeof chunk));
    size_t got = reader.Read(chunk, want);
    if (got == 0) return false;
    sink.Add(chunk, got);
    length -= got;
  }
  return true;
}

BodyEnd ReadChunked(ReplyReader& reader, BodySink& sink) {
  std::string line;
  while (true) {
    if (!reader.ReadLine(line, kMaxLineBytes))
      throw HttpError("the connection closed inside a chunked body");
    std::string_view size = Trim(std::string_view(line).substr(0, line.find(';')));
    if (size.empty() || size.size() > 15)
      throw HttpError("the reply has an invalid chunk size");
    uint64_t n = 0;
    for (char c : size) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else throw HttpError("the reply has an invalid chunk size");
      n = n * 16 + static_cast<uint64_t>(d);
    }
    if (n == 0) break;
    if (!sink.Fits(n)) return sink.TooLarge();
    if (!ReadExactly(reader, n, sink)) throw HttpError("the connection closed inside a chunked body");
    // The CR LF after the chunk's data.
    if (!reader.ReadLine(line, kMaxLineBytes))
      throw HttpError("the connection closed inside a chunked body");
    if (!line.empty()) throw HttpError("the reply has a malformed chunk");
  }
  // Trailer fields, up to the empty line; not used.
  size_t total = 0;
  while (true) {
    if (!reader.ReadLine(line, kMaxLineBytes))
      throw HttpError("the connection closed inside a chunked body");
    if (line.empty()) break;
    total += line.size();
    if (total > kMaxHeadBytes) throw HttpError("the reply's trailer is too large");
  }
  return BodyEnd::Delimited;
}

}  // namespace

bool ReplyReader::Fill() {
  pos_ = 0;
  end_ = connection_.Receive(buffer_.data(), buffer_.size());
  received_ += end_;
  return end_ != 0;
}

bool ReplyReader::ReadLine(std::string& line, size_t max) {
  line.clear();
  bool any = false;
  while (true) {
    if (pos_ == end_ && !Fill()) {
      if (!any) return false;
      break;
    }
    any = true;
    const uint8_t* start = buffer_.data() + pos_;
    const void* lf = std::memchr(start, '\n', end_ - pos_);
    size_t take = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - start) : end_ - pos_;
    if (line.size() + take > max) throw HttpError("the reply has a line that is too long");
    line.append(reinterpret_cast<const char*>(start), take);
    pos_ += take;
    if (lf) {
      ++pos_;
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

size_t ReplyReader::Read(uint8_t* data, size_t size) {
  if (pos_ == end_) {
    // Large reads go straight to the caller's buffer.
    if (size >= buffer_.size()) {
      size_t got = connection_.Receive(data, size);
      received_ += got;
      return got;
    }
    if (!Fill()) return 0;
  }
  size_t n = std::min(size, end_ - pos_);
  std::memcpy(data, buffer_.data() + pos_, n);
  pos_ += n;
  return n;
}

std::optional<std::string> ReplyHead::Find(std::string_view name) const {
  for (const auto& [n, v] : Headers)
    if (EqualNoCase(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> ReplyHead::FindAll(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : Headers)
    if (EqualNoCase(n, name)) out.push_back(v);
  return out;
}

bool ReplyHead::HasBody() const {
  return !(StatusCode >= 100 && StatusCode < 200) && StatusCode != 204 && StatusCode != 304;
}

bool ReplyHead::KeepAlive() const {
  if (HasToken(*this, "Connection", "close") || HasToken(*this, "Proxy-Connection", "close")) return false;
  if (HasToken(*this, "Connection", "keep-alive") || HasToken(*this, "Proxy-Connection", "keep-alive"))
    return true;
  return Version.starts_with("HTTP/1.") && Version != "HTTP/1.0";
}

std::optional<int> ParseStatusCode(std::string_view statusLine) {
  size_t space = statusLine.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view rest = statusLine.substr(space + 1);
  std::string_view number = rest.substr(0, rest.find(' '));
  if (number.empty() || number.size() > 9) return std::nullopt;
  int code = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    code = code * 10 + (c - '0');
  }
  return code;
}

std::optional<ReplyHead> ReadReplyHead(ReplyReader& reader) {
  ReplyHead head;
  std::string line;
  // A stray empty line or two before the status line (left over after a previous
  // body) is skipped.
  for (int empty = 0;; ++empty) {
    if (!reader.ReadLine(line, kMaxLineBytes)) {
      if (empty == 0) return std::nullopt;
      throw HttpError("the connection closed before the status line");
    }
    if (!line.empty()) break;
    if (empty >= 8) throw HttpError("the reply has no status line");
  }
  head.StatusLine = line;
  std::optional<int> code = ParseStatusCode(line);
  if (!code) throw HttpError("the reply's status line has no status code");
  head.StatusCode = *code;
  head.Version = line.substr(0, line.find(' '));

  size_t total = line.size();
  while (reader.ReadLine(line, kMaxLineBytes)) {
    if (line.empty()) break;
    total += line.size() + 2;
    if (total > kMaxHeadBytes || head.Headers.size() >= kMaxHeaderLines)
      throw HttpError("the reply's header is too large");
    if ((line[0] == ' ' || line[0] == '\t')) {
      // A folded line continues the previous header's value.
      if (!head.Headers.empty()) {
        std::string_view more = Trim(line);
        std::string& value = head.Headers.back().second;
        if (!more.empty()) value += value.empty() ? std::string(more) : " " + std::string(more);
      }
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;   // not a header line: ignored
    std::string_view name = Trim(std::string_view(line).substr(0, colon));
    if (name.empty()) continue;
    head.Headers.emplace_back(std::string(name), std::string(Trim(std::string_view(line).substr(colon + 1))));
  }
  return head;
}

BodyEnd ReadReplyBody(ReplyReader& reader, const ReplyHead& head, std::vector<uint8_t>* sink,
                      size_t limit) {
  if (!head.HasBody()) return BodyEnd::Delimited;
  BodySink body(sink, limit);
  if (IsChunked(head)) return ReadChunked(reader, body);
  if (head.Find("Transfer-Encoding")) {
    // Another transfer coding: the body runs to the close.
  } else if (std::optional<uint64_t> length = ContentLength(head)) {
    if (!body.Fits(*length)) return body.TooLarge();
    if (sink) sink->reserve(sink->size() + static_cast<size_t>(*length));
    return ReadExactly(reader, *length, body) ? BodyEnd::Delimited : BodyEnd::Closed;
  }
  uint8_t chunk[16 * 1024];
  while (size_t got = reader.Read(chunk, sizeof chunk)) {
    if (!body.Fits(got)) return body.TooLarge();
    body.Add(chunk, got);
  }
  return BodyEnd::Closed;
}

}  // namespace kadrix::http
