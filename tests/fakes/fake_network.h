// A scripted server behind the Network seam, in memory, for fast tests of anything
// that talks HTTP.
//
//   kadrix::testing::FakeNetwork net;
//   net.Reply("HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n")
//      .ReplyAndClose("HTTP/1.0 200 OK\r\n\r\n<picture link=\"http://x/1.png\"/>");
//   http::HttpClient client(net);
//   ... client.Post(...) ...
//   net.Requests[0]   // the bytes of the first request, exactly as sent
//
// The script is one queue of steps shared by all connections. A reply step is
// handed out when the client reads on a connection after sending a request there;
// its bytes are served (in pieces of at most MaxPiece bytes), then, if the step
// says so, the connection closes. A client that reads again without having sent a
// new request gets the SocketError that a real server's silence would give it.
//
// Abort() may be called from any thread: from then on every Connect, Send and
// Receive throws SocketError("cancelled"), and a Receive held by a Hang or Hold step
// returns that way at once. So may ReleaseHold(). Everything else is for one thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace kadrix::testing {

class FakeNetwork : public Network {
 public:
  struct Step {
    enum class Kind { Reply, Refuse, Stall, Hang, Hold };
    Kind What = Kind::Reply;
    std::string Bytes;
    bool Close = false;
  };

  // The server answers the next request with `bytes` and keeps the connection open.
  FakeNetwork& Reply(std::string bytes) { return Add({Step::Kind::Reply, std::move(bytes), false}); }
  // The server answers with `bytes` (possibly none) and closes the connection.
  FakeNetwork& ReplyAndClose(std::string bytes) { return Add({Step::Kind::Reply, std::move(bytes), true}); }
  // The next connection attempt is refused (Connect throws SocketError). A read
  // that meets this step sees the connection closed, and the client's next
  // connection is refused.
  FakeNetwork& Refuse() { return Add({Step::Kind::Refuse, {}, true}); }
  // The server says nothing: the next read throws SocketError, as the inactivity
  // limit of the system's sockets does.
  FakeNetwork& Stall() { return Add({Step::Kind::Stall, {}, false}); }
  // The server says nothing and the read blocks until Abort() is called.
  FakeNetwork& Hang() { return Add({Step::Kind::Hang, {}, false}); }
  // The server says nothing until ReleaseHold() is called, then goes on with the next
  // step.
  FakeNetwork& Hold() { return Add({Step::Kind::Hold, {}, false}); }
  FakeNetwork& Add(Step step) {
    Script.push_back(std::move(step));
    return *this;
  }

  struct Endpoint {
    std::string Host;
    uint16_t Port = 0;
  };

  std::deque<Step> Script;                 // steps not yet taken
  size_t MaxPiece = std::numeric_limits<size_t>::max();   // bytes per Receive
  std::vector<Endpoint> Connects;          // every Connect, in order (refused ones too)
  std::vector<std::string> Requests;       // every request's bytes, in order
  std::vector<size_t> RequestConnection;   // for each request, its index in Connects
  std::vector<const void*> SendPointers;   // the data pointer of every Send, in order
  // Where set, connections tell acknowledgements (Connection::FollowAcknowledgements):
  // after each Send the last AckLag bytes given are unacknowledged; the first Receive
  // after a request tells half of that, then none, before the reply comes.
  std::optional<uint64_t> AckLag;

  std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port) override {
    ThrowIfAborted();
    Connects.push_back({host, port});
    if (!Script.empty() && Script.front().What == Step::Kind::Refuse) {
      Script.pop_front();
      throw SocketError("connection refused");
    }
    return std::make_unique<FakeConnection>(*this, Connects.size() - 1);
  }

  void Abort() override {
    {
      std::lock_guard<std::mutex> lock(abortMutex_);
      aborted_ = true;
    }
    abortChanged_.notify_all();
  }
  bool Aborted() const { return aborted_.load(); }
  void ReleaseHold() {
    {
      std::lock_guard<std::mutex> lock(abortMutex_);
      released_ = true;
    }
    abortChanged_.notify_all();
  }
  // Whether a Receive is blocked in a Hang or Hold step now.
  bool Hanging() const { return hanging_.load(); }

 private:
  void ThrowIfAborted() const {
    if (aborted_.load()) throw SocketError("cancelled");
  }

  // Blocks until Abort(), then throws as a cancelled wait does.
  [[noreturn]] void HangUntilAborted() {
    std::unique_lock<std::mutex> lock(abortMutex_);
    hanging_ = true;
    abortChanged_.wait(lock, [this] { return aborted_.load(); });
    hanging_ = false;
    throw SocketError("cancelled");
  }

  // Blocks until ReleaseHold() or Abort(); throws as a cancelled wait does after Abort.
  void HoldUntilReleased() {
    std::unique_lock<std::mutex> lock(abortMutex_);
    hanging_ = true;
    abortChanged_.wait(lock, [this] { return released_ || aborted_.load(); });
    hanging_ = false;
    if (aborted_.load()) throw SocketError("cancelled");
  }

  std::atomic<bool> aborted_{false};
  bool released_ = false;  // guarded by abortMutex_
  std::atomic<bool> hanging_{false};
  std::mutex abortMutex_;
  std::condition_variable abortChanged_;

  class FakeConnection : public Connection {
   public:
    FakeConnection(FakeNetwork& net, size_t index) : net_(net), index_(index) {}

    void Send(const void* data, size_t size) override {
      net_.ThrowIfAborted();
      if (closed_) throw SocketError("connection reset by peer");
      net_.SendPointers.push_back(data);
      if (!sending_) {
        net_.Requests.emplace_back();
        net_.RequestConnection.push_back(index_);
        sending_ = true;
        requestPending_ = true;
      }
      net_.Requests.back().append(static_cast<const char*>(data), size);
      given_ += size;
      if (follow_) follow_(std::min(*net_.AckLag, given_));
    }

    bool FollowAcknowledgements(std::function<void(uint64_t)> unacknowledged) override {
      if (!net_.AckLag) return false;
      follow_ = std::move(unacknowledged);
      return true;
    }

    size_t Receive(void* data, size_t size) override {
      if (sending_ && follow_) {
        follow_(std::min(*net_.AckLag / 2, given_));
        follow_(0);
      }
      sending_ = false;
      while (true) {
        net_.ThrowIfAborted();
        if (closed_) return 0;
        if (pos_ < pending_.size()) {
          size_t n = std::min({size, pending_.size() - pos_, net_.MaxPiece});
          std::memcpy(data, pending_.data() + pos_, n);
          pos_ += n;
          return n;
        }
        if (closeAfter_ || net_.Script.empty()) {
          closed_ = true;
          continue;
        }
        if (!requestPending_) throw SocketError("timed out: the server waits for a request");
        Step& next = net_.Script.front();
        if (next.What == Step::Kind::Refuse) {
          closed_ = true;   // left in the script for the next Connect
          continue;
        }
        if (next.What == Step::Kind::Stall) {
          net_.Script.pop_front();
          throw SocketError("timed out");
        }
        if (next.What == Step::Kind::Hang) {
          net_.Script.pop_front();
          net_.HangUntilAborted();
        }
        if (next.What == Step::Kind::Hold) {
          net_.Script.pop_front();
          net_.HoldUntilReleased();
          continue;
        }
        pending_ = std::move(next.Bytes);
        pos_ = 0;
        closeAfter_ = next.Close;
        requestPending_ = false;
        net_.Script.pop_front();
      }
    }

   private:
    FakeNetwork& net_;
    size_t index_;
    bool sending_ = false;
    bool closed_ = false;
    bool closeAfter_ = false;
    std::string pending_;
    size_t pos_ = 0;
    bool requestPending_ = false;   // a request came since the last reply was taken
    uint64_t given_ = 0;
    std::function<void(uint64_t)> follow_;
  };
};

}  // namespace kadrix::testing
