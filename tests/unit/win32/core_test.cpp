#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "platform/socket_bounds.h"
#include "platform/text.h"

namespace kadrix {
namespace {

TEST(Ansi, RussianCodePage) {
  ASSERT_EQ(GetACP(), 1251u);
  EXPECT_EQ(ToAnsi(u"Ошибка: ёЁ"), "\xCE\xF8\xE8\xE1\xEA\xE0: \xB8\xA8");
  EXPECT_EQ(FromAnsi("\xCE\xF8\xE8\xE1\xEA\xE0 \xB8\xA8"), u"Ошибка ёЁ");
  // A character that cp1251 lacks becomes the default character.
  EXPECT_EQ(ToAnsi(u"a\u00e9\u4e2db"), "a??b");
  EXPECT_EQ(ToAnsi(u""), "");
  EXPECT_EQ(FromAnsi(""), u"");
}

// A one-shot TCP server on 127.0.0.1 with a free port.
class Listener {
 public:
  Listener() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(socket_, 1);
    int len = sizeof a;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (peer_ != INVALID_SOCKET) closesocket(peer_);
    closesocket(socket_);
  }
  uint16_t Port() const { return port_; }
  SOCKET Accept() { return peer_ = accept(socket_, nullptr, nullptr); }
  void Close() { closesocket(socket_); }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  SOCKET peer_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

TEST(Winsock, SendsAndReceivesUntilThePeerCloses) {
  Listener server;
  std::string got;
  std::thread peer([&] {
    SOCKET s = server.Accept();
    char buf[64];
    int n = recv(s, buf, sizeof buf, 0);
    got.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    send(s, "reply", 5, 0);
    shutdown(s, SD_SEND);
  });
  auto connection = MakeSystemNetwork(5)->Connect("127.0.0.1", server.Port());
  connection->Send("hello", 5);
  std::string reply;
  char buf[16];
  while (size_t n = connection->Receive(buf, sizeof buf)) reply.append(buf, n);
  peer.join();
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(reply, "reply");
}

TEST(Winsock, RefusedConnectionAndSilentPeerAreErrors) {
  uint16_t closedPort;
  {
    Listener gone;
    closedPort = gone.Port();
  }
  EXPECT_THROW(MakeSystemNetwork(5)->Connect("127.0.0.1", closedPort), SocketError);

  // A peer that accepts and never answers: the wait ends at the inactivity limit.
  Listener server;
  std::thread peer([&] { server.Accept(); });
  auto connection = MakeSystemNetwork(1)->Connect("localhost", server.Port());
  peer.join();
  char buf[4];
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(connection->Receive(buf, sizeof buf), SocketError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A short piece of work run on a thread nobody joins, then a thread of the system's
// own (as the user-interface thread is) that asks for its thread id and throws: its
// C++ exception uses thread-local storage, which hung for good when the runtime had
// given that thread the record of the unjoined one while that one was still ending.
DWORD WINAPI IdThenThrow(void* caught) {
  (void)std::this_thread::get_id();
  try {
    throw std::runtime_error("thrown");
  } catch (const std::runtime_error&) {
    ++*static_cast<int*>(caught);
  }
  return 0;
}

TEST(Threads, UnjoinedWorkLeavesLaterThreadsTheirOwnState) {
  // On one processor the threads take turns at the system's calls, where the ending
  // thread and the starting ones meet; three drivers at once meet more often.
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process & (~process + 1)));
  auto state = std::make_shared<AbortState>(nullptr);
  std::atomic<int> hung{0}, wrong{0};
  auto drive = [&] {
    for (int round = 0; round < 700 && hung == 0; ++round) {
      if (!state->RunDetached([] {}, SocketClock::now() + std::chrono::seconds(30))) ++wrong;
      int caught = 0;
      HANDLE later = CreateThread(nullptr, 0, IdThenThrow, &caught, 0, nullptr);
      if (!later) {
        ++wrong;
        continue;
      }
      if (WaitForSingleObject(later, 20000) != WAIT_OBJECT_0) ++hung;
      CloseHandle(later);
      if (caught != 1) ++wrong;
    }
  };
  std::thread a(drive), b(drive), c(drive);
  a.join();
  b.join();
  c.join();
  SetProcessAffinityMask(GetCurrentProcess(), process);
  EXPECT_EQ(hung.load(), 0) << "a thread started after unjoined work hung in its exception";
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kadrix
