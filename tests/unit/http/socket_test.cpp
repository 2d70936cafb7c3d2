// The system's sockets against servers on loopback: plain exchanges, the time
// limits of a connection, the body limit and the cancel, with hostile servers that
// trickle, flood or never read. Runs on Linux and, through Wine, on Windows.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "http/wire.h"
#include "platform/socket_bounds.h"
#include "unit/http/loopback.h"

// Rows name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Every allocation of this program is counted, so that a test can see how much
// memory an exchange holds at its peak.
namespace {
std::atomic<int64_t> gLiveBytes{0};
std::atomic<int64_t> gPeakBytes{0};
constexpr size_t kHeader = 16;  // keeps the caller's block aligned as malloc's

void* CountedAlloc(size_t size) {
  auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!p) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(p) = size;
  int64_t now = gLiveBytes.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t peak = gPeakBytes.load();
  while (now > peak && !gPeakBytes.compare_exchange_weak(peak, now)) {
  }
  return p + kHeader;
}

void CountedFree(void* block) {
  if (!block) return;
  auto* p = static_cast<unsigned char*>(block) - kHeader;
  gLiveBytes.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(p)));
  std::free(p);
}
}  // namespace

void* operator new(size_t size) {
  return CountedAlloc(size);
}
void operator delete(void* p) noexcept {
  CountedFree(p);
}
void operator delete(void* p, size_t) noexcept {
  CountedFree(p);
}

namespace kadrix {
namespace {

using namespace std::chrono_literals;
using testing::Listener;
using testing::Peer;
using Clock = std::chrono::steady_clock;

std::u16string Url(uint16_t port, const std::string& path = "/load.php") {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  return std::u16string(url.begin(), url.end());
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

TEST(SystemNetwork, EchoesOverLoopback) {
  for (bool v6 : {false, true}) {
    Listener l(v6);
    if (l.Port() == 0) {
      ASSERT_TRUE(v6) << "no IPv4 loopback";
      continue;  // no IPv6 on this machine
    }
    std::thread server([&] {
      Peer c = l.Accept();
      std::string got;
      if (c.Receive(got)) c.Send(got);
    });
    auto net = MakeSystemNetwork(5);
    auto conn = net->Connect(v6 ? "::1" : "localhost", l.Port());
    conn->Send("ping", 4);
    char buf[16] = {};
    size_t got = 0;
    while (got < 4) {
      size_t n = conn->Receive(buf + got, sizeof buf - got);
      ASSERT_GT(n, 0u);
      got += n;
    }
    EXPECT_EQ(std::string(buf, 4), "ping");
    server.join();
    EXPECT_EQ(conn->Receive(buf, sizeof buf), 0u);  // closed by the peer
  }
}

TEST(SystemNetwork, SilentServerTimesOut) {
  Listener l;  // accepted by the kernel, never answered
  auto net = MakeSystemNetwork(1);
  auto conn = net->Connect("127.0.0.1", l.Port());
  conn->Send("GET / HTTP/1.0\r\n\r\n", 18);
  char buf[16];
  const auto start = Clock::now();
  try {
    conn->Receive(buf, sizeof buf);
    ADD_FAILURE() << "no error";
  } catch (const SocketError& e) {
    EXPECT_STREQ(e.what(), "no data from the server in time");
  }
  EXPECT_GE(Clock::now() - start, 900ms);
}

TEST(SystemNetwork, RefusedAndUnresolvable) {
  uint16_t closedPort;
  {
    Listener l;
    closedPort = l.Port();
  }
  auto net = MakeSystemNetwork(5);
  EXPECT_THROW(net->Connect("127.0.0.1", closedPort), SocketError);
  EXPECT_THROW(net->Connect("nonexistent.invalid", 80), SocketError);
  EXPECT_THROW(net->Connect("127.0.0.1", 0), SocketError);
}

TEST(SystemNetwork, SendToAClosedPeerFailsWithoutSignal) {
  Listener l;
  std::thread server([&] { l.Accept(); });
  auto net = MakeSystemNetwork(5);
  auto conn = net->Connect("127.0.0.1", l.Port());
  server.join();
  std::string big(1 << 20, 'x');
  // The first write may still be taken by the kernel; a later one hits the reset.
  EXPECT_THROW(
      {
        for (int i = 0; i < 50; ++i) conn->Send(big.data(), big.size());
      },
      SocketError);
}

// The whole client over the system's sockets: a large picture goes out in full and
// the reply comes back.
TEST(SystemNetwork, PostsAScreenshotToALoopbackServer) {
  Listener l;
  std::string received;
  std::thread server([&] {
    Peer c = l.Accept();
    if (c.ReceiveRequest(received))
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 35\r\n\r\n<picture link=\"http://x/1.png\"/>\r\n");
  });

  std::vector<uint8_t> png(300000);
  for (size_t i = 0; i < png.size(); ++i) png[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  auto net = MakeSystemNetwork(5);
  http::HttpClient client(*net);
  const http::RequestBody form = http::MakeScreenshotForm(png, "--------121409153012345");
  std::optional<http::Reply> reply;
  std::string failure;
  try {
    reply = client.Post(Url(l.Port()), form);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  server.join();
  ASSERT_TRUE(reply) << failure;
  EXPECT_EQ(reply->StatusCode, 200);
  EXPECT_EQ(std::string(reply->Body.begin(), reply->Body.end()),
            "<picture link=\"http://x/1.png\"/>\r\n");
  const size_t end = received.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(received.substr(end + 4), form.Head + std::string(png.begin(), png.end()) + form.Tail);
  EXPECT_NE(received.find("\r\nContent-Length: 300151\r\n"), std::string::npos);
}

// What a connection tells of its peer's acknowledgements against a server that reads
// at its own pace, on loopback as the system sets it up: never more acknowledged than
// the server has read and its receive buffer holds, and it goes on while the reply is
// awaited, until everything is acknowledged. Windows tells it only from 10 1703 on
// (SIO_TCP_INFO); Wine does not, and the connection then says it cannot.
TEST(SystemNetwork, AcknowledgementsStayWithinWhatTheServerHasTaken) {
  constexpr size_t kTotal = 4 << 20;
  Listener l;
  std::atomic<uint64_t> read{0}, buffered{0};
  std::atomic<bool> follows{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool allAcknowledged = false;
  std::thread server([&] {
    Peer c = l.Accept();
    std::string got;
    while (got.size() < kTotal) {
      buffered = std::max<uint64_t>(buffered, c.ReceiveBuffer());
      std::string piece;
      if (!c.Receive(piece)) return;
      got += piece;
      read = got.size();
      std::this_thread::sleep_for(2ms);  // about 30 MB/s at most
    }
    // The reply only once the client has seen everything acknowledged, so that it
    // must have been told while it waited for the reply.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, follows ? 10s : 0s, [&] { return allAcknowledged; });
    lock.unlock();
    c.Send("ok");
  });

  auto net = MakeSystemNetwork(10);
  auto conn = net->Connect("127.0.0.1", l.Port());
  std::vector<uint64_t> told;
  std::string outOfBounds;
  bool sendReturned = false;
  size_t toldBeforeReceive = 0;
  follows = conn->FollowAcknowledgements([&](uint64_t unacknowledged) {
    told.push_back(unacknowledged);
    const uint64_t acknowledged = kTotal - std::min<uint64_t>(unacknowledged, kTotal);
    // Read after the figure came: the server cannot have less by then.
    const uint64_t limit = read.load() + buffered.load() + 65536;
    if (acknowledged > limit && outOfBounds.empty())
      outOfBounds = std::to_string(acknowledged) + " acknowledged, the server has taken at most " +
                    std::to_string(limit);
    if (sendReturned && unacknowledged == 0) {
      std::lock_guard<std::mutex> lock(mutex);
      allAcknowledged = true;
      changed.notify_all();
    }
  });
#ifndef _WIN32
  EXPECT_TRUE(follows) << "SIOCOUTQ refused";
#endif
  const std::string payload(kTotal, 'p');
  conn->Send(payload.data(), payload.size());
  sendReturned = true;
  toldBeforeReceive = told.size();
  std::string reply(2, '\0');
  size_t have = 0;
  while (have < reply.size()) {
    const size_t n = conn->Receive(reply.data() + have, reply.size() - have);
    ASSERT_GT(n, 0u);
    have += n;
  }
  server.join();
  EXPECT_EQ(reply, "ok");
  if (!follows) {
    EXPECT_TRUE(told.empty());
    return;
  }
  EXPECT_EQ(outOfBounds, "");
  ASSERT_FALSE(told.empty());
  EXPECT_GT(told.front(), 0u) << "everything acknowledged at once";
  EXPECT_TRUE(allAcknowledged);
  EXPECT_GT(told.size(), toldBeforeReceive) << "nothing told while the reply was awaited";
  EXPECT_EQ(told.back(), 0u);
  for (size_t i = 1; i < told.size(); ++i) ASSERT_LE(told[i], told[i - 1]) << "at " << i;
}

TEST(SystemNetwork, PostToASilentServerEndsAfterTheLimit) {
  Listener l;
  auto net = MakeSystemNetwork(1);
  http::HttpClient client(*net);
  const std::vector<uint8_t> png(10);
  EXPECT_THROW(client.Post(Url(l.Port(), "/"), http::MakeScreenshotForm(png)), SocketError);
}

// ---- hostile servers ----

// Short limits, so that every bound shows within seconds: silence 2 s, 1 KiB per
// 1 s, the reply within 3 s.
NetworkLimits ShortLimits() {
  NetworkLimits limits;
  limits.Silence = 2s;
  limits.MinBytes = 1024;
  limits.Window = 1s;
  limits.Reply = 3s;
  return limits;
}

// A server on loopback that plays `script` on each of its connections, on its own
// thread, until the client has gone or the test ends.
class ScriptedServer {
 public:
  struct Context {
    Peer& Client;
    int Index;  // of the connection, from 0
    ScriptedServer& Server;
    // Sends `data`; false once the client has gone or the test has ended.
    bool Send(const std::string& data) {
      if (Server.stop_) return false;
      if (!Client.Send(data)) return false;
      Server.sent_ += data.size();
      return true;
    }
    // Waits `d` unless the test ends first (false).
    bool Pause(std::chrono::milliseconds d) {
      const auto until = Clock::now() + d;
      while (Clock::now() < until) {
        if (Server.stop_) return false;
        std::this_thread::sleep_for(10ms);
      }
      return !Server.stop_;
    }
  };
  using Script = std::function<void(Context&)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    // Each connection is served on a thread of its own, so that a connection whose end
    // the system reports late (Wine, now and then) never holds up the next one.
    thread_ = std::thread([this] {
      for (int i = 0; !stop_;) {
        Peer client = listener_.Accept(200ms);
        if (!client.Valid()) continue;
        ++connections_;
        served_.emplace_back([this, i, client = std::move(client)]() mutable {
          Context context{client, i, *this};
          script_(context);
        });
        ++i;
      }
      for (std::thread& t : served_) t.join();
    });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
  }

  uint16_t Port() const { return listener_.Port(); }
  uint64_t Sent() const { return sent_; }
  int Connections() const { return connections_; }

 private:
  Listener listener_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::atomic<int> connections_{0};
  std::vector<std::thread> served_;
  std::thread thread_;
};

// Keeps sending `piece` until the client has gone.
void Flood(ScriptedServer::Context& c, const std::string& piece) {
  while (c.Send(piece)) {
  }
}

// Sends `piece` every `interval` until the client has gone.
void Drip(ScriptedServer::Context& c, const std::string& piece,
          std::chrono::milliseconds interval) {
  while (c.Send(piece) && c.Pause(interval)) {
  }
}

struct HostileRow {
  std::string name;
  ScriptedServer::Script script;
  size_t picture = 4096;
  // The outcome: an error whose text holds `error`, or a reply.
  std::string error;
  int status = 0;
  bool tooLarge = false;
  std::string body;
  int connections = 1;
  // When the post must have ended, in seconds after it began.
  double atLeast = 0, atMost = 6;
  bool floods = false;  // the server sends past the body limit
};

const std::string kLinkReply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::vector<HostileRow> HostileRows() {
  const std::string megabytes(64 * 1024, 'x');
  std::string chunk = "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
  return {
      {.name = "drip head: a byte every 50 ms fails the 1 KiB per window",
       .script =
           [](ScriptedServer::Context& c) {
             std::string request;
             if (!c.Client.ReceiveRequest(request) || !c.Send("HTTP/1.1 200 OK\r\n")) return;
             Drip(c, "X", 50ms);
           },
       .error = "too slow",
       .atLeast = 0.9,
       .atMost = 3.5},
      {.name = "drip body: fast enough for the window, too slow for the reply time",
       .script =
           [](ScriptedServer::Context& c) {
             std::string request;
             if (!c.Client.ReceiveRequest(request) || !c.Send("HTTP/1.0 200 OK\r\n\r\n")) return;
             Drip(c, std::string(2048, 'z'), 200ms);
           },
       .error = "did not come in full in time",
       .atLeast = 2.9,
       .atMost = 5.5},
      {.name = "endless 200 up to the close",
       .script =
           [megabytes](ScriptedServer::Context& c) {
             std::string request;
             if (!c.Client.ReceiveRequest(request) || !c.Send("HTTP/1.0 200 OK\r\n\r\n")) return;
             Flood(c, megabytes);
           },
       .status = 200,
       .tooLarge = true,
       .floods = true},
      {.name = "endless chunked 500",
       .script =
           [chunk](ScriptedServer::Context& c) {
             std::string request;
             if (!c.Client.ReceiveRequest(request) ||
                 !c.Send(
                     "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n"))
               return;
             Flood(c, chunk);
           },
       .status = 500,
       .tooLarge = true,
       .floods = true},
      {.name = "302 with an endless body: dropped, the redirect followed on a new connection",
       .script =
           [megabytes](ScriptedServer::Context& c) {
             std::string request;
             if (!c.Client.ReceiveRequest(request)) return;
             if (c.Index == 0) {
               if (c.Send("HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n")) Flood(c, megabytes);
             } else if (request.starts_with("POST /next ")) {
               c.Send(kLinkReply);
             }
           },
       .status = 200,
       .body = "ok",
       .connections = 2,
       .floods = true},
      {.name = "a server that never reads",
       .script = [](ScriptedServer::Context& c) { c.Pause(60s); },
       .picture = 48 << 20,
       .error = "too slow",
       .atLeast = 0.9,
       .atMost = 4},
  };
}

class Hostile : public ::testing::TestWithParam<HostileRow> {};

void PrintTo(const HostileRow& row, std::ostream* os) {
  *os << row.name;
}

TEST_P(Hostile, EndsWithinItsBoundInLittleMemory) {
  const HostileRow& row = GetParam();
  ScriptedServer server(row.script);
  const std::vector<uint8_t> png(row.picture, 0x5A);
  const http::RequestBody form = http::MakeScreenshotForm(png, "--------121409153012345");
  auto net = MakeSystemNetwork(ShortLimits());
  http::HttpClient client(*net);

  std::optional<http::Reply> reply;
  std::string failure;
  const int64_t before = gLiveBytes.load();
  gPeakBytes = before;
  const auto start = Clock::now();
  try {
    reply = client.Post(Url(server.Port()), form);
  } catch (const SocketError& e) {
    failure = e.what();
  } catch (const http::HttpError& e) {
    failure = "HttpError: " + std::string(e.what());
  }
  const double took = Seconds(Clock::now() - start);
  const int64_t peak = gPeakBytes.load() - before;

  if (!row.error.empty()) {
    EXPECT_FALSE(reply) << "status " << reply->StatusCode;
    EXPECT_NE(failure.find(row.error), std::string::npos) << failure;
  } else {
    ASSERT_TRUE(reply) << failure;
    EXPECT_EQ(reply->StatusCode, row.status);
    EXPECT_EQ(reply->BodyTooLarge, row.tooLarge);
    EXPECT_EQ(std::string(reply->Body.begin(), reply->Body.end()), row.body);
  }
  EXPECT_GE(took, row.atLeast);
  EXPECT_LE(took, row.atMost);
  // The kept body (at most 1 MiB) while it grows, and little else.
  EXPECT_LT(peak, 5 << 19) << "peak heap growth during the post";
  EXPECT_EQ(server.Connections(), row.connections);
  if (row.floods) {
    EXPECT_GT(server.Sent(), http::kMaxBodyBytes);
  }
  RecordProperty("seconds", std::to_string(took));
  RecordProperty("peak_bytes", std::to_string(peak));
  RecordProperty("server_sent", std::to_string(server.Sent()));
}

INSTANTIATE_TEST_SUITE_P(Servers, Hostile, ::testing::ValuesIn(HostileRows()),
                         [](const auto& info) {
                           std::string n;
                           for (char c : info.param.name.substr(0, info.param.name.find(':')))
                             n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

// A kept connection whose redirect body passes the limit is not used again.
TEST(SystemNetwork, ALongRedirectBodyIsNotReadAndItsConnectionNotReused) {
  ScriptedServer server([](ScriptedServer::Context& c) {
    std::string request;
    while (c.Client.ReceiveRequest(request)) {
      if (request.starts_with("POST /next "))
        c.Send(kLinkReply);
      else if (!c.Send("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 2000000\r\n\r\n" +
                       std::string(1 << 20, 'm')))
        return;
    }
  });
  auto net = MakeSystemNetwork(ShortLimits());
  http::HttpClient client(*net);
  const std::vector<uint8_t> png(100, 1);
  const http::Reply reply = client.Post(Url(server.Port()), http::MakeScreenshotForm(png));
  EXPECT_EQ(reply.StatusCode, 200);
  EXPECT_EQ(std::string(reply.Body.begin(), reply.Body.end()), "ok");
  EXPECT_EQ(server.Connections(), 2);
}

// ---- cancel ----

// The bound on how long a cancelled wait may take to end: "at once", with room for a
// loaded machine's scheduling, and still far below the networks' own limits (20 s of
// silence), so that only the cancel can have ended it.
constexpr double kCancelEndsWithinSeconds = 2.0;

// Runs `blocked` on another thread; once the thread is in it, gives it 300 ms (far more
// than a call that does not block takes) and checks that it has not ended, then
// cancels the network. Returns how long the thread took to end after the cancel, and
// what it threw.
std::pair<double, std::string> CancelWhile(Network& net, std::function<void()> blocked) {
  std::string error = "no error";
  std::atomic<bool> started{false}, ended{false};
  std::thread t([&] {
    started = true;
    try {
      blocked();
    } catch (const SocketError& e) {
      error = e.what();
    } catch (const http::HttpError& e) {
      error = std::string("HttpError: ") + e.what();
    }
    ended = true;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(ended) << "not blocked: " << error;
  const auto cancelled = Clock::now();
  net.Abort();
  t.join();
  return {Seconds(Clock::now() - cancelled), error};
}

TEST(SystemNetworkAbort, EndsABlockedReceiveAndEveryLaterConnect) {
  Listener l;
  auto net = MakeSystemNetwork(20);
  auto conn = net->Connect("127.0.0.1", l.Port());
  auto [took, error] = CancelWhile(*net, [&] {
    char buf[16];
    conn->Receive(buf, sizeof buf);
  });
  EXPECT_LT(took, kCancelEndsWithinSeconds);
  EXPECT_EQ(error, "cancelled");
  try {
    net->Connect("127.0.0.1", l.Port());
    ADD_FAILURE() << "connected after the cancel";
  } catch (const SocketError& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
  char buf[4];
  EXPECT_THROW(conn->Receive(buf, sizeof buf), SocketError);
}

TEST(SystemNetworkAbort, EndsABlockedConnect) {
  // A listener that accepts nothing: once its queue is full, connecting hangs.
  Listener l(false, 0);
  auto filler = MakeSystemNetwork(NetworkLimits{.Silence = 200ms});
  std::vector<std::unique_ptr<Connection>> queued;
  bool full = false;
  for (int i = 0; i < 200 && !full; ++i) {
    try {
      queued.push_back(filler->Connect("127.0.0.1", l.Port()));
    } catch (const SocketError&) {
      full = true;
    }
  }
  if (!full) GTEST_SKIP() << "the system queues every connection";
  auto net = MakeSystemNetwork(20);
  auto [took, error] = CancelWhile(*net, [&] { net->Connect("127.0.0.1", l.Port()); });
  EXPECT_LT(took, kCancelEndsWithinSeconds);
  EXPECT_EQ(error, "cancelled");
}

TEST(SystemNetworkAbort, EndsABlockedSend) {
  Listener l;  // never reads
  auto net = MakeSystemNetwork(20);
  auto conn = net->Connect("127.0.0.1", l.Port());
  const std::string big(64 << 20, 'b');
  auto [took, error] = CancelWhile(*net, [&] { conn->Send(big.data(), big.size()); });
  EXPECT_LT(took, kCancelEndsWithinSeconds);
  EXPECT_EQ(error, "cancelled");
}

TEST(SystemNetworkAbort, EndsAPostWhileTheServerTrickles) {
  ScriptedServer server([](ScriptedServer::Context& c) {
    std::string request;
    if (c.Client.ReceiveRequest(request) && c.Send("HTTP/1.0 200 OK\r\n\r\n"))
      Drip(c, std::string(4096, 'd'), 100ms);
  });
  auto net = MakeSystemNetwork(20);
  http::HttpClient client(*net);
  const std::vector<uint8_t> png(100, 1);
  auto [took, error] =
      CancelWhile(*net, [&] { client.Post(Url(server.Port()), http::MakeScreenshotForm(png)); });
  EXPECT_LT(took, kCancelEndsWithinSeconds);
  EXPECT_EQ(error, "cancelled");
}

// ---- the bookkeeping of the limits ----

TEST(TrafficBounds, EachLimitEndsTheWaitItBounds) {
  const SocketClock::time_point t0{};
  NetworkLimits limits;  // silence 30 s, 1 KiB per 30 s, reply within 120 s
  const auto at = [&](int seconds) { return t0 + std::chrono::seconds(seconds); };

  {
    // Nothing moved: the first window ends 30 s after the connection opened.
    TrafficBounds b(limits, t0);
    EXPECT_EQ(b.WaitDeadline(at(0), true), at(30));
    EXPECT_EQ(b.WaitDeadline(at(10), true), at(30));
    EXPECT_THROW(b.WaitDeadline(at(30), true), SocketError);
  }
  {
    // 5000 bytes at 40 s keep the window until 70 s; silence ends a wait earlier.
    TrafficBounds b(limits, t0);
    b.Moved(5000, at(40));
    EXPECT_EQ(b.WaitDeadline(at(41), true), at(70));
    EXPECT_EQ(b.WaitDeadline(at(50), false), at(70));
    EXPECT_EQ(b.WaitDeadline(at(35), false), at(65));
  }
  {
    // Two 600-byte pieces make 1 KiB only together: the older one sets the end.
    TrafficBounds b(limits, t0);
    b.Moved(600, at(40));
    b.Moved(600, at(50));
    EXPECT_EQ(b.WaitDeadline(at(55), true), at(70));
    b.Moved(600, at(60));
    EXPECT_EQ(b.WaitDeadline(at(61), true), at(80));
    try {
      b.WaitDeadline(at(80), true);
      ADD_FAILURE() << "no error";
    } catch (const SocketError& e) {
      EXPECT_STREQ(e.what(), "the connection is too slow");
    }
  }
  {
    // The reply's time bounds receives only, from the end of the last send.
    NetworkLimits noWindow = limits;
    noWindow.MinBytes = 0;
    TrafficBounds b(noWindow, t0);
    b.RequestSent(at(10));
    EXPECT_EQ(b.WaitDeadline(at(100), true), at(130));
    EXPECT_EQ(b.WaitDeadline(at(100), false), at(130));
    EXPECT_EQ(b.WaitDeadline(at(125), true), at(130));
    EXPECT_EQ(b.WaitDeadline(at(125), false), at(155));
    try {
      b.WaitDeadline(at(130), true);
      ADD_FAILURE() << "no error";
    } catch (const SocketError& e) {
      EXPECT_STREQ(e.what(), "the reply did not come in full in time");
    }
    b.RequestSent(at(200));  // the next request starts afresh
    EXPECT_EQ(b.WaitDeadline(at(201), true), at(231));
  }
}

// However fast the data moves, the history of one window stays short and the
// window is judged by the bytes of its last 30 s.
TEST(TrafficBounds, AFastStreamIsJudgedByItsLastWindow) {
  const SocketClock::time_point t0{};
  NetworkLimits limits;
  TrafficBounds b(limits, t0);
  SocketClock::time_point t = t0;
  for (int i = 0; i < 1000000; ++i) {
    t += std::chrono::microseconds(100);
    b.Moved(100, t);
  }
  // The last 1 KiB moved within the last millisecond.
  const auto end = b.WaitDeadline(t, true);
  EXPECT_GE(end, t + 29s);
  EXPECT_LE(end, t + 30s);
}

}  // namespace
}  // namespace kadrix
