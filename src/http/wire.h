// Reading a reply off a connection: the status line, the header lines and the body
// as HTTP frames it. Sizes of lines and of the header block are capped, so a
// hostile server cannot exhaust memory through them; the body is not capped.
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

inline constexpr size_t kMaxLineBytes = 64 * 1024;   // one status, header or chunk-size line
inline constexpr size_t kMaxHeadBytes = 256 * 1024;  // all header lines of one reply
inline constexpr size_t kMaxHeaderLines = 1000;

// Buffered reading from a connection.
class ReplyReader {
 public:
  // `bufferSize` bytes are asked of the connection at a time; 1 reads byte by byte,
  // so that nothing past what was asked for leaves the connection.
  explicit ReplyReader(Connection& connection, size_t bufferSize = 16 * 1024)
      : connection_(connection), buffer_(bufferSize) {}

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
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0, end_ = 0;
  uint64_t received_ = 0;
};

struct ReplyHead {
  std::string StatusLine;  // as received, without its line end
  std::string Version;     // the text before the first space
  int StatusCode = 0;
  std::vector<std::pair<std::string, std::string>> Headers;  // in order, values trimmed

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

// Reads the body that `head` announces into `sink` (dropped when null). Returns true
// when the body was delimited (chunked, Content-Length or none), so that the
// connection may carry another request. A close inside a chunked body throws
// HttpError; a close before Content-Length is reached ends the body there.
bool ReadReplyBody(ReplyReader& reader, const ReplyHead& head, std::vector<uint8_t>* sink);

}  // namespace kadrix::http
