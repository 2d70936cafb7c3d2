// The exchange as a table: each row is what the server answers, in order, what the
// client must send, and how the post ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_network.h"
#include "http/client.h"
#include "http/wire.h"

// Rows name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kadrix::http {
namespace {

using testing::FakeNetwork;
using Step = FakeNetwork::Step;
using Hosts = std::vector<std::string>;

const std::string kBoundary = "--------121409153012345";
const std::vector<uint8_t> kPng = {0x89, 'P', 'N', 'G'};
const char16_t kPassword[] = u"s3cret-pw";
// base64("user:s3cret-pw")
const std::string kBasicUser = "Authorization: Basic dXNlcjpzM2NyZXQtcHc=";

Step R(std::string bytes) {
  return {Step::Kind::Reply, std::move(bytes), false};
}
Step C(std::string bytes) {
  return {Step::Kind::Reply, std::move(bytes), true};
}
Step Refused() {
  return {Step::Kind::Refuse, {}, true};
}
Step Stalled() {
  return {Step::Kind::Stall, {}, false};
}

const std::string k200 = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string k401Basic =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"up\"\r\nContent-Length: "
    "4\r\n\r\nnope";
std::string Redirect(const std::string& to, const std::string& status = "302 Found") {
  return "HTTP/1.1 " + status + "\r\nLocation: " + to + "\r\nContent-Length: 5\r\n\r\nmoved";
}

struct Row {
  std::string name;
  std::string url = "http://up.example/load.php";
  std::vector<Step> server;
  // For each request in order, the lines its head must hold; "!Name": no header
  // of that name; "^text": a line starting so; "~text": the text anywhere;
  // "=head": exactly this head. Every request's body must be the form.
  std::vector<std::vector<std::string>> requests;
  int status = -1;         // -1: the post fails with HttpError or SocketError
  std::string statusLine;  // checked when not empty
  std::string body;        // the kept body: only a 200's
  bool tooLarge = false;   // the final body passed the limit
  std::optional<TProxyParams> proxy;
  std::u16string login;                              // empty: the handler leaves Handled false
  int handlerCalls = -1;                             // checked when not -1
  std::optional<std::vector<std::string>> connects;  // "host:port" of every connection
  size_t maxPiece = SIZE_MAX;
  // TLS: the host of every TLS start, in order; "@tls" / "@plain" in `requests`
  // says whether that request went inside TLS. CONNECT requests carry no form.
  std::optional<std::vector<std::string>> tls;
  bool tlsFails = false;    // the handshake refuses the server
  std::string tlsGreeting;  // bytes the handshake must read first (none left in a buffer)
  // A proxy chooser: for each URL it is asked about, its routes (asked about any
  // other: the row fails).
  std::optional<std::vector<std::pair<std::string, std::vector<ProxyRoute>>>> routes;
};

TProxyParams Proxy(int port, bool withLogin = false) {
  TProxyParams p;
  p.ProxyServer = u"proxy.lan";
  p.ProxyPort = port;
  if (withLogin) {
    p.BasicAuthentication = true;
    p.ProxyUsername = u"user";
    p.ProxyPassword = kPassword;
  }
  return p;
}

std::vector<Row> Rows() {
  std::vector<Row> rows;

  rows.push_back(
      {.name = "direct request, byte for byte",
       .url = "http://up.example/load.php?x=1#top",
       .server = {C("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello")},
       .requests = {{"=POST /load.php?x=1 HTTP/1.0\r\n"
                     "Connection: keep-alive\r\n"
                     "Content-Type: multipart/form-data; boundary=--------121409153012345\r\n"
                     "Content-Length: 155\r\n"
                     "Host: up.example\r\n"
                     "Accept: text/html, */*\r\n"
                     "Accept-Encoding: identity\r\n"
                     "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                     "\r\n"}},
       .status = 200,
       .statusLine = "HTTP/1.0 200 OK",
       .body = "hello",
       .connects = Hosts{"up.example:80"}});

  rows.push_back(
      {.name = "through a proxy with credentials, byte for byte",
       .url = "http://user:pw@Up.Example:8080\\a b\\load.php?q=1",
       .server = {C("HTTP/1.0 200 OK\r\n\r\nhi")},
       .requests = {{"=POST http://up.example:8080/a%20b/load.php?q=1 HTTP/1.0\r\n"
                     "Content-Type: multipart/form-data; boundary=--------121409153012345\r\n"
                     "Content-Length: 155\r\n"
                     "Proxy-Connection: keep-alive\r\n"
                     "Host: up.example:8080\r\n"
                     "Accept: text/html, */*\r\n"
                     "Accept-Encoding: identity\r\n"
                     "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                     "Proxy-Authorization: Basic dXNlcjpzM2NyZXQtcHc=\r\n"
                     "\r\n"}},
       .status = 200,
       .body = "hi",
       .proxy = Proxy(3128, true),
       .connects = Hosts{"proxy.lan:3128"}});

  rows.push_back({.name = "proxy port: the low 16 bits",
                  .server = {C("HTTP/1.0 200 OK\r\n\r\n")},
                  .requests = {{"POST http://up.example/load.php HTTP/1.0", "!Proxy-Authorization",
                                "!Connection"}},
                  .status = 200,
                  .proxy = Proxy(65616),
                  .connects = Hosts{"proxy.lan:80"}});

  rows.push_back(
      {.name = "proxy port 0 fails before connecting", .proxy = Proxy(0), .connects = Hosts{}});

  rows.push_back({.name = "407 from the proxy is final",
                  .server = {C("HTTP/1.0 407 Proxy Authentication Required\r\n"
                               "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n")},
                  .requests = {{"Proxy-Authorization: Basic dXNlcjpzM2NyZXQtcHc="}},
                  .status = 407,
                  .statusLine = "HTTP/1.0 407 Proxy Authentication Required",
                  .proxy = Proxy(3128, true),
                  .login = u"user",
                  .handlerCalls = 0});

  const std::string kTlsHead =
      "=POST /load.php HTTP/1.0\r\n"
      "Connection: keep-alive\r\n"
      "Content-Type: multipart/form-data; boundary=--------121409153012345\r\n"
      "Content-Length: 155\r\n"
      "Host: up.example\r\n"
      "Accept: text/html, */*\r\n"
      "Accept-Encoding: identity\r\n"
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
      "\r\n";
  const std::string kEstablished = "HTTP/1.0 200 Connection established\r\n\r\n";

  rows.push_back({.name = "https direct: TLS to the host, then the same bytes as http",
                  .url = "HTTPS://Up.Example/load.php",
                  .server = {C("HTTP/1.0 200 OK\r\n\r\nhi")},
                  .requests = {{kTlsHead, "@tls"}},
                  .status = 200,
                  .body = "hi",
                  .connects = Hosts{"up.example:443"},
                  .tls = Hosts{"up.example"}});

  rows.push_back({.name = "https on another port names it in Host",
                  .url = "https://up.example:8443/load.php",
                  .server = {C(k200)},
                  .requests = {{"Host: up.example:8443", "@tls"}},
                  .status = 200,
                  .body = "ok",
                  .connects = Hosts{"up.example:8443"},
                  .tls = Hosts{"up.example"}});

  rows.push_back({.name = "a refused certificate fails before any request byte",
                  .url = "https://up.example/load.php",
                  .server = {C(k200)},
                  .connects = Hosts{"up.example:443"},
                  .tls = Hosts{"up.example"},
                  .tlsFails = true});

  rows.push_back({.name = "https through a proxy: CONNECT with the proxy's credentials, then TLS",
                  .url = "https://up.example/load.php",
                  .server = {R(kEstablished), C("HTTP/1.0 200 OK\r\n\r\nhi")},
                  .requests = {{"=CONNECT up.example:443 HTTP/1.0\r\n"
                                "Host: up.example:443\r\n"
                                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                "Proxy-Authorization: Basic dXNlcjpzM2NyZXQtcHc=\r\n"
                                "\r\n",
                                "@plain"},
                               {kTlsHead, "@tls"}},
                  .status = 200,
                  .body = "hi",
                  .proxy = Proxy(3128, true),
                  .connects = Hosts{"proxy.lan:3128"},
                  .tls = Hosts{"up.example"}});

  rows.push_back({.name = "the proxy's answer head is read up to the blank line only",
                  .url = "https://[::1]:8443/load.php",
                  .server = {R("HTTP/1.1 200 OK\r\nX-Via: p\r\n\r\nTLS-HELLO"), C(k200)},
                  .requests = {{"^CONNECT [::1]:8443 HTTP/1.0", "!Proxy-Authorization"},
                               {"POST /load.php HTTP/1.0", "Host: [::1]:8443", "@tls"}},
                  .status = 200,
                  .body = "ok",
                  .proxy = Proxy(3128),
                  .maxPiece = 64,
                  .tls = Hosts{"::1"},
                  .tlsGreeting = "TLS-HELLO"});

  rows.push_back(
      {.name = "the proxy's 407 to CONNECT is final",
       .url = "https://up.example/load.php",
       .server = {C("HTTP/1.0 407 Proxy Authentication Required\r\n"
                    "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 4\r\n\r\ndeny")},
       .requests = {{"^CONNECT up.example:443 HTTP/1.0"}},
       .status = 407,
       .statusLine = "HTTP/1.0 407 Proxy Authentication Required",
       .proxy = Proxy(3128, true),
       .login = u"user",
       .handlerCalls = 0,
       .tls = Hosts{}});

  rows.push_back(
      {.name = "a redirect or challenge answering CONNECT is final, not followed",
       .url = "https://up.example/load.php",
       .server = {R("HTTP/1.1 302 Found\r\nLocation: http://evil.example/\r\n"
                    "WWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 5\r\n\r\nmoved")},
       .requests = {{"^CONNECT up.example:443 HTTP/1.0"}},
       .status = 302,
       .proxy = Proxy(3128),
       .login = u"user",
       .handlerCalls = 0,
       .connects = Hosts{"proxy.lan:3128"},
       .tls = Hosts{}});

  rows.push_back({.name = "the proxy closes without answering CONNECT",
                  .url = "https://up.example/load.php",
                  .server = {C("")},
                  .requests = {{"^CONNECT up.example:443 HTTP/1.0"}},
                  .proxy = Proxy(3128),
                  .tls = Hosts{}});

  rows.push_back({.name = "one tunnel carries the requests to its host; another host gets its own",
                  .url = "https://up.example/load.php",
                  .server = {R(kEstablished), R(Redirect("/again")),
                             R(Redirect("https://b.example/x")), R(kEstablished), R(k200)},
                  .requests = {{"^CONNECT up.example:443 HTTP/1.0"},
                               {"POST /load.php HTTP/1.0", "@tls"},
                               {"POST /again HTTP/1.0", "@tls"},
                               {"^CONNECT b.example:443 HTTP/1.0"},
                               {"POST /x HTTP/1.0", "Host: b.example", "@tls"}},
                  .status = 200,
                  .body = "ok",
                  .proxy = Proxy(3128),
                  .connects = Hosts{"proxy.lan:3128", "proxy.lan:3128"},
                  .tls = Hosts{"up.example", "b.example"}});

  rows.push_back({.name = "a kept plain connection to the proxy is not taken for a tunnel",
                  .server = {R(Redirect("https://up.example/s")), R(kEstablished), R(k200)},
                  .requests = {{"POST http://up.example/load.php HTTP/1.0", "@plain"},
                               {"^CONNECT up.example:443 HTTP/1.0", "@plain"},
                               {"POST /s HTTP/1.0", "!Proxy-Connection", "@tls"}},
                  .status = 200,
                  .body = "ok",
                  .proxy = Proxy(3128),
                  .connects = Hosts{"proxy.lan:3128", "proxy.lan:3128"},
                  .tls = Hosts{"up.example"}});

  rows.push_back({.name = "a kept plain connection is not taken for TLS to the same host",
                  .server = {R(Redirect("https://up.example/s")), R(k200)},
                  .requests = {{"@plain"}, {"POST /s HTTP/1.0", "@tls"}},
                  .status = 200,
                  .body = "ok",
                  .connects = Hosts{"up.example:80", "up.example:443"},
                  .tls = Hosts{"up.example"}});

  rows.push_back({.name = "https to http: the credentials stay with the https origin",
                  .url = "https://up.example/load.php",
                  .server = {R(k401Basic), C(Redirect("http://up.example/plain")), C(k401Basic)},
                  .requests = {{"!Authorization", "@tls"},
                               {kBasicUser, "@tls"},
                               {"POST /plain HTTP/1.0", "!Authorization", "@plain"}},
                  .status = 401,
                  .login = u"user",
                  .handlerCalls = 1,
                  .connects = Hosts{"up.example:443", "up.example:80"},
                  .tls = Hosts{"up.example"}});

  rows.push_back({.name = "http to https and back: credentials only to the http origin",
                  .server = {R(k401Basic), C(Redirect("https://up.example/s")),
                             C(Redirect("http://up.example/back")), C(k200)},
                  .requests = {{"!Authorization", "@plain"},
                               {kBasicUser, "@plain"},
                               {"POST /s HTTP/1.0", "!Authorization", "@tls"},
                               {"POST /back HTTP/1.0", kBasicUser, "@plain"}},
                  .status = 200,
                  .body = "ok",
                  .login = u"user",
                  .handlerCalls = 1,
                  .connects = Hosts{"up.example:80", "up.example:443", "up.example:80"},
                  .tls = Hosts{"up.example"}});

  rows.push_back({.name = "no scheme", .url = "up.example/load.php"});
  rows.push_back({.name = "another scheme without a port", .url = "ftp://up.example/load.php"});
  rows.push_back({.name = "empty address", .url = ""});

  rows.push_back(
      {.name = "refused connection", .server = {Refused()}, .connects = Hosts{"up.example:80"}});
  rows.push_back({.name = "closed without a reply", .server = {C("")}});
  rows.push_back({.name = "silent server (inactivity limit)", .server = {Stalled()}});
  rows.push_back({.name = "status line without a number", .server = {C("HTTP/1.1 OK\r\n\r\n")}});
  rows.push_back({.name = "status line without a space", .server = {C("garbage\r\n\r\n")}});
  rows.push_back({.name = "status code with letters", .server = {C("HTTP/1.1 2x0 OK\r\n\r\n")}});
  rows.push_back({.name = "a megabyte of headers",
                  .server = {C("HTTP/1.1 200 OK\r\n" + std::string(1 << 20, 'X') + "\r\n\r\n")}});
  rows.push_back({.name = "endless header lines", .server = {C("HTTP/1.1 200 OK\r\n" + [] {
                                                    std::string s;
                                                    for (int i = 0; i < 40000; ++i)
                                                      s += "X-A: b\r\n";
                                                    return s;
                                                  }() + "\r\n")}});

  rows.push_back(
      {.name = "interim 100 replies are skipped",
       .server = {R("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX: y\r\n\r\n" + k200)},
       .requests = {{}},
       .status = 200,
       .body = "ok"});

  rows.push_back(
      {.name = "chunked body with extensions and a trailer, read in 1-byte pieces",
       .server = {R("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "5;ext=1\r\n<pict\r\nA\r\nure link=\"\r\n0\r\nX-Trailer: t\r\n\r\n")},
       .requests = {{}},
       .status = 200,
       .body = "<picture link=\"",
       .maxPiece = 1});

  rows.push_back(
      {.name = "close inside a chunked body fails",
       .server = {C("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nshort")}});
  rows.push_back(
      {.name = "bad chunk size fails",
       .server = {
           C("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nshort\r\n0\r\n\r\n")}});

  rows.push_back({.name = "body up to the close",
                  .server = {C("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<picture/>\r\n")},
                  .requests = {{}},
                  .status = 200,
                  .body = "<picture/>\r\n"});

  rows.push_back({.name = "a close before Content-Length ends the body",
                  .server = {C("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial")},
                  .requests = {{}},
                  .status = 200,
                  .body = "partial"});

  // The body limit: 1 MiB is kept, more is neither kept nor read.
  const std::string mib(kMaxBodyBytes, 'b');
  const std::string overLimit(kMaxBodyBytes + 1, 'b');
  rows.push_back({.name = "a body of exactly 1 MiB is kept",
                  .server = {R("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + mib)},
                  .requests = {{}},
                  .status = 200,
                  .body = mib});
  rows.push_back({.name = "a body up to the close of exactly 1 MiB is kept",
                  .server = {C("HTTP/1.0 200 OK\r\n\r\n" + mib)},
                  .requests = {{}},
                  .status = 200,
                  .body = mib,
                  .maxPiece = 7000});
  for (const auto& [name, reply] : std::vector<std::pair<std::string, std::string>>{
           {"Content-Length over 1 MiB", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n" + overLimit},
           {"Content-Length of 2^50", "HTTP/1.1 200 OK\r\nContent-Length: 1125899906842624\r\n\r\n"},
           {"up to the close", "HTTP/1.0 200 OK\r\n\r\n" + overLimit},
           {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000\r\n" + mib.substr(0, 0x80000) +
                           "\r\n80000\r\n" + mib.substr(0, 0x80000) + "\r\n1\r\nb\r\n0\r\n\r\n"},
       }) {
    rows.push_back({.name = "200 over 1 MiB, " + name + ": no body, marked too large",
                    .server = {R(reply)},
                    .requests = {{}},
                    .status = 200,
                    .tooLarge = true});
  }
  rows.push_back({.name = "500 over 1 MiB: marked too large",
                  .server = {R("HTTP/1.1 500 Oops\r\nContent-Length: 5000000\r\n\r\n")},
                  .requests = {{}},
                  .status = 500,
                  .tooLarge = true});
  rows.push_back({.name = "the body of a final 500 is read but not kept",
                  .server = {R("HTTP/1.1 500 Oops\r\nContent-Length: 5\r\n\r\noops!")},
                  .requests = {{}},
                  .status = 500});
  rows.push_back({.name = "302 with a body over 1 MiB: its connection is not reused",
                  .server = {R("HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n" + overLimit), R(k200)},
                  .requests = {{}, {"POST /b HTTP/1.0"}},
                  .status = 200,
                  .body = "ok",
                  .connects = Hosts{"up.example:80", "up.example:80"}});
  rows.push_back({.name = "302 with a body of 1 MiB: dropped, the connection reused",
                  .server = {R("HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 1048576\r\n\r\n" + mib),
                             R(k200)},
                  .requests = {{}, {"POST /b HTTP/1.0"}},
                  .status = 200,
                  .body = "ok",
                  .connects = Hosts{"up.example:80"}});
  rows.push_back({.name = "challenge with a chunked body over 1 MiB: answered on a new connection",
                  .server = {R("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"up\"\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n200000\r\n" + std::string(0x200000, 'c') +
                               "\r\n0\r\n\r\n"),
                             R(k200)},
                  .requests = {{"!Authorization"}, {kBasicUser}},
                  .status = 200,
                  .body = "ok",
                  .login = u"user",
                  .connects = Hosts{"up.example:80", "up.example:80"}});

  rows.push_back({.name = "204 and 304 have no body (the server keeps the connection open)",
                  .server = {R("HTTP/1.1 204 No Content\r\n\r\n")},
                  .requests = {{}},
                  .status = 204});
  rows.push_back({.name = "304 without Location is final",
                  .server = {R("HTTP/1.1 304 Not Modified\r\n\r\n")},
                  .requests = {{}},
                  .status = 304});
  rows.push_back({.name = "3xx without Location is final",
                  .server = {R("HTTP/1.1 300 Multiple Choices\r\nContent-Length: 3\r\n\r\nabc")},
                  .requests = {{}},
                  .status = 300});

  rows.push_back({.name = "relative redirect, same connection reused",
                  .url = "http://up.example/a/x/load.php",
                  .server = {R(Redirect("../b/c?d")), R(k200)},
                  .requests = {{"POST /a/x/load.php HTTP/1.0"},
                               {"POST /a/b/c?d HTTP/1.0", "Host: up.example"}},
                  .status = 200,
                  .body = "ok",
                  .connects = Hosts{"up.example:80"}});

  rows.push_back(
      {.name = "200 with Location is a redirect",
       .server = {R("HTTP/1.1 200 OK\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"), R(k200)},
       .requests = {{"POST /load.php HTTP/1.0"}, {"POST /next HTTP/1.0"}},
       .status = 200,
       .body = "ok"});

  rows.push_back(
      {.name = "folded Location header",
       .server =
           {R("HTTP/1.1 307 Temporary\r\nLocation:\r\n  /folded\r\nContent-Length: 0\r\n\r\n"),
            R(k200)},
       .requests = {{}, {"POST /folded HTTP/1.0"}},
       .status = 200,
       .body = "ok"});

  {
    Row r{.name = "15 redirects: the 15th is final"};
    for (int i = 1; i <= 15; ++i) {
      r.server.push_back(R(Redirect("/r" + std::to_string(i), "301 Moved")));
      r.requests.push_back(
          {i == 1 ? "POST /load.php HTTP/1.0" : "POST /r" + std::to_string(i - 1) + " HTTP/1.0"});
    }
    r.status = 301;
    r.statusLine = "HTTP/1.1 301 Moved";
    rows.push_back(r);
  }

  rows.push_back(
      {.name = "redirect to another host and port, new connection",
       .server = {C(Redirect("http://other.example:81/x")), C(k200)},
       .requests = {{"Host: up.example"}, {"POST /x HTTP/1.0", "Host: other.example:81"}},
       .status = 200,
       .body = "ok",
       .connects = Hosts{"up.example:80", "other.example:81"}});

  rows.push_back({.name = "redirect to an address that is not an http URL fails",
                  .server = {R(Redirect("mailto:someone@example.org"))}});

  rows.push_back(
      {.name = "HTTP/1.0 reply without keep-alive: connect again",
       .server = {R("HTTP/1.0 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n"), R(k200)},
       .requests = {{}, {"POST /b HTTP/1.0"}},
       .status = 200,
       .body = "ok",
       .connects = Hosts{"up.example:80", "up.example:80"}});
  rows.push_back({.name = "HTTP/1.0 reply with keep-alive: reused",
                  .server = {R("HTTP/1.0 302 Found\r\nConnection: Keep-Alive\r\nLocation: "
                               "/b\r\nContent-Length: 0\r\n\r\n"),
                             R(k200)},
                  .requests = {{}, {}},
                  .status = 200,
                  .body = "ok",
                  .connects = Hosts{"up.example:80"}});
  rows.push_back({.name = "HTTP/1.1 reply with Connection: close: connect again",
                  .server = {R("HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: "
                               "/b\r\nContent-Length: 0\r\n\r\n"),
                             R(k200)},
                  .requests = {{}, {}},
                  .status = 200,
                  .body = "ok",
                  .connects = Hosts{"up.example:80", "up.example:80"}});
  rows.push_back({.name = "kept connection closed by the server: sent again on a new one",
                  .server = {R(Redirect("/b")), C(""), R(k200)},
                  .requests = {{}, {"POST /b HTTP/1.0"}, {"POST /b HTTP/1.0"}},
                  .status = 200,
                  .body = "ok",
                  .connects = Hosts{"up.example:80", "up.example:80"}});

  rows.push_back({.name = "Basic challenge answered",
                  .server = {R(k401Basic), R(k200)},
                  .requests = {{"!Authorization"}, {kBasicUser}},
                  .status = 200,
                  .body = "ok",
                  .login = u"user",
                  .handlerCalls = 1,
                  .connects = Hosts{"up.example:80"}});

  rows.push_back({.name = "401 forever: four posts, the fourth 401 is final",
                  .server = {R(k401Basic), R(k401Basic), R(k401Basic), R(k401Basic)},
                  .requests = {{"!Authorization"}, {kBasicUser}, {kBasicUser}, {kBasicUser}},
                  .status = 401,
                  .statusLine = "HTTP/1.1 401 Unauthorized",
                  .login = u"user"});

  rows.push_back({.name = "401 without login: Handled stays false",
                  .server = {R(k401Basic)},
                  .requests = {{}},
                  .status = 401,
                  .handlerCalls = 1});

  rows.push_back({.name = "401 without WWW-Authenticate",
                  .server = {R("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")},
                  .requests = {{}},
                  .status = 401,
                  .login = u"user",
                  .handlerCalls = 0});

  rows.push_back(
      {.name = "401 with unsupported schemes only",
       .server = {R("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n"
                    "WWW-Authenticate: Bearer realm=\"x\"\r\nContent-Length: 0\r\n\r\n")},
       .requests = {{}},
       .status = 401,
       .login = u"user",
       .handlerCalls = 0});

  rows.push_back({.name = "the first supported scheme is taken, in any letter case",
                  .server = {R("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n"
                               "www-authenticate: bAsIc realm=\"x\"\r\nContent-Length: 0\r\n\r\n"),
                             R(k200)},
                  .requests = {{}, {kBasicUser}},
                  .status = 200,
                  .body = "ok",
                  .login = u"user",
                  .handlerCalls = 1});

  rows.push_back({.name = "the answer count starts again after a followed redirect",
                  .server = {R(k401Basic), R(k401Basic), R(k401Basic), R(Redirect("/again")),
                             R(k401Basic), R(k200)},
                  .requests = {{"!Authorization"},
                               {kBasicUser},
                               {kBasicUser},
                               {kBasicUser},
                               {"POST /again HTTP/1.0", kBasicUser},
                               {kBasicUser}},
                  .status = 200,
                  .body = "ok",
                  .login = u"user"});

  rows.push_back({.name = "credentials stay with their origin: no header and no answer elsewhere",
                  .server = {R(k401Basic), C(Redirect("http://evil.example/steal")),
                             C(k401Basic)},
                  .requests = {{"!Authorization"}, {kBasicUser}, {"Host: evil.example", "!Authorization"}},
                  .status = 401,
                  .login = u"user",
                  .handlerCalls = 1,
                  .connects = Hosts{"up.example:80", "evil.example:80"}});

  rows.push_back({.name = "back at the first origin the credentials are sent again",
                  .server = {R(k401Basic), C(Redirect("http://other.example/x")),
                             C(Redirect("http://up.example/back")), C(k200)},
                  .requests = {{"!Authorization"},
                               {kBasicUser},
                               {"Host: other.example", "!Authorization"},
                               {"POST /back HTTP/1.0", kBasicUser}},
                  .status = 200,
                  .body = "ok",
                  .login = u"user",
                  .handlerCalls = 1});

  const std::string ntlm401 =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n"
      "WWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n";
  const std::string ntlmType2 =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM "
      "TlRMTVNTUAACAAAAAAAAAAAAAAAFAoIAASNFZ4mrze8=\r\n"
      "Content-Length: 0\r\n\r\n";
  rows.push_back({.name = "NTLM handshake on one kept connection",
                  .server = {R(ntlm401), R(ntlmType2), R(k200)},
                  .requests = {{"!Authorization"},
                               {"^Authorization: NTLM TlRMTVNTUAABAAAA"},
                               {"^Authorization: NTLM TlRMTVNTUAADAAAA"}},
                  .status = 200,
                  .body = "ok",
                  .login = u"user",
                  .handlerCalls = 1,
                  .connects = Hosts{"up.example:80"}});
  rows.push_back({.name = "NTLM refused: bounded by the answer count",
                  .server = {R(ntlm401), R(ntlmType2), R(ntlm401), R(ntlmType2)},
                  .requests = {{"!Authorization"},
                               {"^Authorization: NTLM TlRMTVNTUAABAAAA"},
                               {"^Authorization: NTLM TlRMTVNTUAADAAAA"},
                               {"^Authorization: NTLM TlRMTVNTUAABAAAA"}},
                  .status = 401,
                  .login = u"user",
                  .handlerCalls = 2});

  rows.push_back(
      {.name = "Digest stale nonce answered without asking again",
       .server =
           {R("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"up\", nonce=\"n1\", "
              "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n"),
            R("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"up\", nonce=\"n2\", "
              "qop=\"auth\", stale=true\r\nContent-Length: 0\r\n\r\n"),
            R(k200)},
       .requests = {{"!Authorization"},
                    {"^Authorization: Digest ", "~nonce=\"n1\"", "~uri=\"/load.php\""},
                    {"^Authorization: Digest ", "~nonce=\"n2\""}},
       .status = 200,
       .body = "ok",
       .login = u"user",
       .handlerCalls = 1});
  rows.push_back(
      {.name = "a challenge the scheme cannot answer is final",
       .server = {R(
           "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"up\", nonce=\"n1\", "
           "qop=\"auth-int\"\r\nContent-Length: 0\r\n\r\n")},
       .requests = {{}},
       .status = 401,
       .login = u"user",
       .handlerCalls = 0});

  // The proxy chooser: routes tried in order on connection failures only.
  const ProxyRoute p1{"p1.lan", 3128}, p2{"p2.lan", 8080}, direct{};
  using Routes = std::vector<std::pair<std::string, std::vector<ProxyRoute>>>;
  const std::string first = "http://up.example/load.php";

  rows.push_back({.name = "chooser: a refused proxy, then the next",
                  .server = {Refused(), C(k200)},
                  .requests = {{"POST http://up.example/load.php HTTP/1.0",
                                "Proxy-Connection: keep-alive", "!Proxy-Authorization"}},
                  .status = 200,
                  .body = "ok",
                  .connects = Hosts{"p1.lan:3128", "p2.lan:8080"},
                  .routes = Routes{{first, {p1, p2}}}});

  rows.push_back({.name = "chooser: DIRECT after a refused proxy",
                  .server = {Refused(), C(k200)},
                  .requests = {{"POST /load.php HTTP/1.0", "Connection: keep-alive",
                                "!Proxy-Connection"}},
                  .status = 200,
                  .body = "ok",
                  .connects = Hosts{"p1.lan:3128", "up.example:80"},
                  .routes = Routes{{first, {p1, direct}}}});

  rows.push_back({.name = "chooser: every route refused",
                  .server = {Refused(), Refused()},
                  .connects = Hosts{"p1.lan:3128", "up.example:80"},
                  .routes = Routes{{first, {p1, direct}}}});

  rows.push_back({.name = "chooser: no route, no connection",
                  .server = {C(k200)},
                  .connects = Hosts{},
                  .routes = Routes{{first, {}}}});

  rows.push_back({.name = "chooser: a proxy that answers an error carries it",
                  .server = {C("HTTP/1.0 502 Bad Gateway\r\n\r\n")},
                  .requests = {{"POST http://up.example/load.php HTTP/1.0"}},
                  .status = 502,
                  .connects = Hosts{"p1.lan:3128"},
                  .routes = Routes{{first, {p1, p2}}}});

  rows.push_back({.name = "chooser: a proxy that closes without a reply is not passed over",
                  .server = {C("")},
                  .requests = {{"POST http://up.example/load.php HTTP/1.0"}},
                  .connects = Hosts{"p1.lan:3128"},
                  .routes = Routes{{first, {p1, p2}}}});

  rows.push_back({.name = "chooser: the challenge goes through the proxy that answered",
                  .server = {Refused(), R(k401Basic), C(k200)},
                  .requests = {{"POST http://up.example/load.php HTTP/1.0", "!Authorization"},
                               {"POST http://up.example/load.php HTTP/1.0", kBasicUser}},
                  .status = 200,
                  .body = "ok",
                  .login = u"user",
                  .handlerCalls = 1,
                  .connects = Hosts{"p1.lan:3128", "p2.lan:8080"},
                  .routes = Routes{{first, {p1, p2}}}});

  rows.push_back({.name = "chooser: a refused proxy is tried last after a redirect",
                  .server = {Refused(), C(Redirect("/b")), Refused(), C(k200)},
                  // The second request goes first on the kept connection, which the
                  // server has closed; then on a new one, to the refused proxy last.
                  .requests = {{"POST http://up.example/load.php HTTP/1.0"},
                               {"POST http://up.example/b HTTP/1.0"},
                               {"POST http://up.example/b HTTP/1.0"}},
                  .status = 200,
                  .body = "ok",
                  .connects = Hosts{"p1.lan:3128", "p2.lan:8080", "p2.lan:8080", "p1.lan:3128"},
                  .routes = Routes{{first, {p1, p2}}, {"http://up.example/b", {p1, p2}}}});

  rows.push_back({.name = "chooser: a redirect to a bypassed host goes direct",
                  .server = {C(Redirect("http://in.corp:81/x")), C(k200)},
                  .requests = {{"POST http://up.example/load.php HTTP/1.0"},
                               {"POST /x HTTP/1.0", "Host: in.corp:81", "!Proxy-Connection"}},
                  .status = 200,
                  .body = "ok",
                  .connects = Hosts{"p1.lan:3128", "in.corp:81"},
                  .routes = Routes{{first, {p1}}, {"http://in.corp:81/x", {direct}}}});

  rows.push_back({.name = "chooser: https through the second proxy's tunnel",
                  .url = "https://up.example/load.php",
                  .server = {Refused(), R(kEstablished), C(k200)},
                  .requests = {{"^CONNECT up.example:443 HTTP/1.0", "!Proxy-Authorization"},
                               {kTlsHead, "@tls"}},
                  .status = 200,
                  .body = "ok",
                  .connects = Hosts{"p1.lan:3128", "p2.lan:8080"},
                  .tls = Hosts{"up.example"},
                  .routes = Routes{{"https://up.example/load.php", {p1, p2}}}});

  return rows;
}

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class Exchange : public ::testing::TestWithParam<Row> {};

// TLS in name only: records where it was started and which requests went inside it.
struct FakeTls {
  FakeNetwork& net;
  bool fails = false;
  std::string greeting;
  std::vector<std::string> hosts;
  std::vector<size_t> requests;  // indices into net.Requests

  class Wrapped : public Connection {
   public:
    Wrapped(FakeTls& owner, std::unique_ptr<Connection> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    void Send(const void* data, size_t size) override {
      inner_->Send(data, size);
      const size_t index = owner_.net.Requests.size() - 1;
      if (owner_.requests.empty() || owner_.requests.back() != index)
        owner_.requests.push_back(index);
    }
    size_t Receive(void* data, size_t size) override { return inner_->Receive(data, size); }

   private:
    FakeTls& owner_;
    std::unique_ptr<Connection> inner_;
  };

  std::unique_ptr<Connection> Start(std::unique_ptr<Connection> transport,
                                    const std::string& host) {
    hosts.push_back(host);
    if (!greeting.empty()) {
      std::string got(greeting.size(), '\0');
      size_t have = 0;
      while (have < got.size()) {
        size_t n = transport->Receive(got.data() + have, got.size() - have);
        if (n == 0) break;
        have += n;
      }
      EXPECT_EQ(got.substr(0, have), greeting) << "bytes meant for TLS were consumed";
    }
    if (fails) throw SocketError("certificate has expired");
    return std::make_unique<Wrapped>(*this, std::move(transport));
  }
};

// Whether `head` holds `line` as one of its lines.
bool HasLine(const std::string& head, const std::string& line) {
  return ("\r\n" + head).find("\r\n" + line + "\r\n") != std::string::npos;
}

bool HasHeader(const std::string& head, std::string name) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("\r\n" + name + ":") != std::string::npos;
}

TEST_P(Exchange, Row) {
  const Row& row = GetParam();
  FakeNetwork net;
  for (const Step& s : row.server) net.Add(s);
  net.MaxPiece = row.maxPiece;

  HttpClient client(net);
  FakeTls tls{.net = net, .fails = row.tlsFails, .greeting = row.tlsGreeting};
  client.Tls = [&tls](std::unique_ptr<Connection> transport, const std::string& host) {
    return tls.Start(std::move(transport), host);
  };
  if (row.proxy) client.ProxyParams = *row.proxy;
  if (row.routes) {
    client.ChooseProxy = [&row](const Url& url) {
      for (const auto& [address, routes] : *row.routes)
        if (address == url.ToString()) return routes;
      ADD_FAILURE() << "the chooser was asked about " << url.ToString();
      return std::vector<ProxyRoute>{};
    };
  }
  int calls = 0;
  client.OnAuthorization = [&](Authentication& auth, bool& handled) {
    ++calls;
    if (!row.login.empty()) {
      auth.Username = row.login;
      auth.Password = kPassword;
      handled = true;
    }
  };

  const RequestBody form = MakeScreenshotForm(kPng, kBoundary);
  const std::string formBytes = form.Head + std::string(kPng.begin(), kPng.end()) + form.Tail;
  std::u16string url(row.url.begin(), row.url.end());

  std::optional<Reply> reply;
  std::string failure;
  try {
    reply = client.Post(url, form);
  } catch (const HttpError& e) {
    failure = e.what();
  } catch (const SocketError& e) {
    failure = e.what();
  }

  if (row.status < 0) {
    EXPECT_FALSE(reply) << "status " << reply->StatusCode;
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(failure.find("s3cret"), std::string::npos);
  } else {
    ASSERT_TRUE(reply) << failure;
    EXPECT_EQ(reply->StatusCode, row.status);
    if (!row.statusLine.empty()) {
      EXPECT_EQ(reply->StatusLine, row.statusLine);
    }
    EXPECT_EQ(std::string(reply->Body.begin(), reply->Body.end()), row.body);
    EXPECT_EQ(reply->BodyTooLarge, row.tooLarge);
    EXPECT_TRUE(net.Script.empty()) << net.Script.size() << " scripted replies not asked for";
  }

  if (row.tlsFails) {
    EXPECT_TRUE(tls.requests.empty());
  }
  if (row.status >= 0 || !row.requests.empty() || row.tlsFails) {
    ASSERT_EQ(net.Requests.size(), row.requests.size());
  }
  for (size_t i = 0; i < net.Requests.size() && i < row.requests.size(); ++i) {
    const std::string& req = net.Requests[i];
    size_t end = req.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << "request " << i;
    const std::string head = req.substr(0, end + 4);
    if (head.starts_with("CONNECT ")) {
      EXPECT_EQ(req.size(), end + 4) << "request " << i;
    } else {
      EXPECT_EQ(req.substr(end + 4), formBytes) << "request " << i;
      EXPECT_TRUE(HasHeader(head, "Content-Length") && HasLine(head, "Content-Length: 155"))
          << head;
    }
    EXPECT_EQ(head.find("s3cret"), std::string::npos);
    const bool insideTls =
        std::find(tls.requests.begin(), tls.requests.end(), i) != tls.requests.end();
    for (const std::string& want : row.requests[i]) {
      if (want == "@tls" || want == "@plain") {
        EXPECT_EQ(insideTls, want == "@tls") << "request " << i << ":\n" << head;
      } else if (want[0] == '=') {
        EXPECT_EQ(head, want.substr(1)) << "request " << i;
      } else if (want[0] == '^') {
        EXPECT_NE(("\r\n" + head).find("\r\n" + want.substr(1)), std::string::npos)
            << "request " << i << ":\n"
            << head;
      } else if (want[0] == '~') {
        EXPECT_NE(head.find(want.substr(1)), std::string::npos) << "request " << i << ":\n" << head;
      } else if (want[0] == '!') {
        EXPECT_FALSE(HasHeader(head, want.substr(1))) << "request " << i << ":\n" << head;
      } else {
        EXPECT_TRUE(HasLine(head, want)) << "request " << i << " lacks " << want << ":\n" << head;
      }
    }
  }
  if (row.handlerCalls >= 0) {
    EXPECT_EQ(calls, row.handlerCalls);
  }
  if (row.connects) {
    std::vector<std::string> got;
    for (const auto& c : net.Connects) got.push_back(c.Host + ":" + std::to_string(c.Port));
    EXPECT_EQ(got, *row.connects);
  }
  if (row.tls) {
    EXPECT_EQ(tls.hosts, *row.tls);
  } else {
    EXPECT_TRUE(tls.hosts.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Exchange, ::testing::ValuesIn(Rows()), [](const auto& info) {
  std::string n;
  for (char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
});

// The picture is sent from the caller's buffer, not from a copy.
TEST(ExchangeSend, PictureSentFromItsOwnBuffer) {
  FakeNetwork net;
  net.ReplyAndClose("HTTP/1.0 200 OK\r\n\r\n");
  HttpClient client(net);
  std::vector<uint8_t> png(100000, 0xAB);
  const RequestBody form = MakeScreenshotForm(png, kBoundary);
  client.Post(u"http://up.example/", form);
  ASSERT_EQ(net.SendPointers.size(), 3u);
  EXPECT_EQ(net.SendPointers[1], png.data());
  EXPECT_TRUE(net.Requests[0].find("Content-Length: 100151\r\n") != std::string::npos);
}

// With someone following the progress, the picture goes in pieces, still from its own
// buffer, and every request of the post is counted from 0 to its full size.
TEST(ExchangeSend, ProgressCountsEveryRequestFromZeroToItsSize) {
  FakeNetwork net;
  net.Reply(Redirect("/b", "307 Temporary Redirect")).ReplyAndClose(k200);
  HttpClient client(net);
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  client.OnProgress = [&](uint64_t sent, uint64_t total) { reports.emplace_back(sent, total); };
  std::vector<uint8_t> png(2 * HttpClient::kProgressPiece + 1000, 0xAB);
  const RequestBody form = MakeScreenshotForm(png, kBoundary);
  EXPECT_EQ(client.Post(u"http://up.example/a", form).StatusCode, 200);

  ASSERT_EQ(net.Requests.size(), 2u);
  // Per request: 0, the heads, three pieces of the picture, the tail.
  ASSERT_EQ(reports.size(), 2u * 6);
  for (size_t r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    const auto* series = &reports[r * 6];
    EXPECT_EQ(series[0].first, 0u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(series[i].second, net.Requests[r].size());
    for (int i = 1; i < 6; ++i) EXPECT_GT(series[i].first, series[i - 1].first);
    EXPECT_EQ(series[5].first, net.Requests[r].size());
  }
  // Sends: the heads, the picture's pieces in place, the tail; twice.
  ASSERT_EQ(net.SendPointers.size(), 10u);
  for (size_t r = 0; r < 2; ++r)
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(net.SendPointers[r * 5 + 1 + i], png.data() + i * HttpClient::kProgressPiece);
}

// Where the connection tells what the server has acknowledged, the progress follows
// that: it stays behind what has been handed over by what is unacknowledged, goes on
// as the acknowledgements come while the reply is awaited, never goes back, and
// starts again from 0 for the request that follows a redirect.
TEST(ExchangeSend, ProgressFollowsTheServersAcknowledgements) {
  FakeNetwork net;
  constexpr uint64_t kLag = 100000;
  net.AckLag = kLag;
  net.Reply(Redirect("/b", "307 Temporary Redirect")).ReplyAndClose(k200);
  HttpClient client(net);
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  std::vector<size_t> sendsAtReport;
  client.OnProgress = [&](uint64_t sent, uint64_t total) {
    reports.emplace_back(sent, total);
    sendsAtReport.push_back(net.SendPointers.size());
  };
  std::vector<uint8_t> png(4 * HttpClient::kProgressPiece, 0xAB);
  const RequestBody form = MakeScreenshotForm(png, kBoundary);
  EXPECT_EQ(client.Post(u"http://up.example/a", form).StatusCode, 200);

  ASSERT_EQ(net.Requests.size(), 2u);
  const uint64_t total = net.Requests[0].size();
  // Each request: 0, then what is acknowledged as each piece goes (handed over less
  // kLag), then half the lag and the whole once the reply is awaited.
  std::vector<uint64_t> expected = {0};
  uint64_t given = 0;
  for (const size_t piece :
       {size_t(net.Requests[0].size() - form.Content.size() - form.Tail.size()),
        HttpClient::kProgressPiece, HttpClient::kProgressPiece, HttpClient::kProgressPiece,
        HttpClient::kProgressPiece, form.Tail.size()}) {
    given += piece;
    if (given > kLag) expected.push_back(given - kLag);
  }
  expected.push_back(total - kLag / 2);
  expected.push_back(total);
  for (size_t r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    std::vector<uint64_t> sent;
    for (size_t i = r * expected.size(); i < (r + 1) * expected.size() && i < reports.size(); ++i) {
      sent.push_back(reports[i].first);
      EXPECT_EQ(reports[i].second, total);
    }
    EXPECT_EQ(sent, expected);
  }
  ASSERT_EQ(reports.size(), 2 * expected.size());
  // The last two of each request come after its last Send: while the reply is awaited.
  EXPECT_EQ(sendsAtReport[expected.size() - 2], 6u);
  EXPECT_EQ(sendsAtReport[expected.size() - 1], 6u);
}

// A cancel from another thread ends a post that waits for the server, and every
// later one.
TEST(ExchangeCancel, AbortEndsAWaitingPostAndEveryLaterOne) {
  FakeNetwork net;
  net.Hang();
  HttpClient client(net);
  const RequestBody form = MakeScreenshotForm(kPng, kBoundary);
  std::string error;
  std::thread post([&] {
    try {
      client.Post(u"http://up.example/", form);
    } catch (const SocketError& e) {
      error = e.what();
    }
  });
  while (!net.Hanging()) std::this_thread::yield();
  net.Abort();
  post.join();
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(net.Requests.size(), 1u);
  net.Reply(k200);
  EXPECT_THROW(client.Post(u"http://up.example/", form), SocketError);
  EXPECT_EQ(net.Connects.size(), 1u);
}

// A cancel holds across routes: a post waiting on its second route ends at once and
// tries no other.
TEST(ExchangeCancel, AbortEndsThePostWhicheverRouteItIsOn) {
  FakeNetwork net;
  net.Refuse().Hang();
  HttpClient client(net);
  client.ChooseProxy = [](const Url&) {
    return std::vector<ProxyRoute>{{"p1.lan", 1}, {"p2.lan", 2}, {}};
  };
  const RequestBody form = MakeScreenshotForm(kPng, kBoundary);
  std::string error;
  std::thread post([&] {
    try {
      client.Post(u"http://up.example/", form);
    } catch (const SocketError& e) {
      error = e.what();
    }
  });
  while (!net.Hanging()) std::this_thread::yield();
  net.Abort();
  post.join();
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(net.Connects.size(), 2u);
}

}  // namespace
}  // namespace kadrix::http
