// Reading a reply off a connection: the status line, the header lines and the body
// as HTTP frames it. Sizes of lines, of the header block and of the body are
// capped, so a hostile server cannot exhaust memory through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/socket.h"

namespace kadrix::http {

inline constexpr size_t kMaxLineBytes = 64 * 1024;     // one status, header or chunk-size line
inline constexpr size_t kMaxHeadBytes = 256 * 1024;    // all header lines of one reply
inline constexpr size_t kMaxHeaderLines = 1000;
inline constexpr size_t kMaxBodyBytes = 1024 * 1024;  // one reply's body, kept or dropped

// Buffered reading from a connection.
class ReplyReader {
 public:
  explicit ReplyReader(Connection& connection) : connection_(connection) {}

  // Reads one line, without its LF or CR LF. Returns false when the connection is
  // closed before any byte of the line; a line cut short by the close is returned
  // as it stands. Throws HttpError for a line longer than `max`.
  bool ReadLine(std::string& line, size_t max);
  // Up to `size` bytes, buffered ones first; 0 when the connection is closed.
  size_t Read(uint8_t* data, size_t size);
  // Whether any byte has come on this connection since the reader was made.
  bool ReceivedAny() const { return received_ != 0; }

 private:
  bool Fill();

  Connection& connection_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(16 * 1024);
  size_t pos_ = 0, end_ = 0;
  uint64_t received_ = 0;
};

struct ReplyHead {
  std::string StatusLine;   // as received, without its line end
  std::string Version;      // the text before the first space
  int StatusCode = 0;
  std::vector<std::pair<std::string, std::string>> Headers;   // in order, values trimmed

  // The value of the first header of that name (any letter case), or nothing.
  std::optional<std::string> Find(std::string_view name) const;
  // The values of every header of that name, in order.
  std::vector<std::string> FindAll(std::string_view name) const;
  // Whether the server keeps the connection open after this reply (its body framed).
  bool KeepAlive() const;
  // Whether the reply has a body at all (not for 1xx, 204 and 304).
  bool HasBody() const;
};

// ASCII letters compared without regard to case (header names, scheme names).
bool EqualNoCase(std::string_view a, std::string_view b);

// Parses the status code: the number after the first space up to the next space.
std::optional<int> ParseStatusCode(std::string_view statusLine);

// Reads a status line and its header lines. Returns nothing when the connection
// closed before the first byte of the reply. Throws HttpError for a status line
// without a status code or a header block over the caps; SocketError from the
// connection.
std::optional<ReplyHead> ReadReplyHead(ReplyReader& reader);

// How reading a body ended.
enum class BodyEnd {
  Delimited,   // chunked, Content-Length or none: the connection may carry another request
  Closed,      // ran to the close, or the close came before Content-Length was reached
  TooLarge,    // longer than the limit: the rest was not read, the connection is unusable
};

// Reads the body that `head` announces into `sink` (dropped when null). A body of
// more than `limit` bytes is not read further: `sink` is left empty and TooLarge
// returned (a Content-Length over the limit reads nothing at all). A close inside a
// chunked body throws HttpError; a close before Content-Length is reached ends the
// body there.
BodyEnd ReadReplyBody(ReplyReader& reader, const ReplyHead& head, std::vector<uint8_t>* sink,
                      size_t limit = kMaxBodyBytes);

}  // namespace kadrix::http
