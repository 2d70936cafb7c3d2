// The system's proxy answers as one table: the answer and the bypass list, the
// address, and the candidates in the order they must be tried.
#include "proxy/proxy_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kadrix {
namespace {

using List = std::vector<ProxyCandidate>;
const ProxyCandidate kDirect{};
ProxyCandidate P(std::string host, uint16_t port) { return {std::move(host), port}; }

TEST(ProxyCandidatesFor, Answers) {
  struct Case {
    const char* name;
    std::u16string proxy;
    std::u16string bypass;
    std::string url;  // scheme://host:port
    List want;
  } const cases[] = {
      // Nothing, or only blanks: direct.
      {"empty", u"", u"", "http://up.example:80", {kDirect}},
      {"blanks", u" ;\t\n", u"", "http://up.example:80", {kDirect}},
      // WinHTTP: one proxy, lists by ";" or white space, a host without a port.
      {"one", u"proxy.corp:8080", u"", "http://up.example:80", {P("proxy.corp", 8080)}},
      {"list", u"a.corp:8080;b.corp:3128", u"", "http://up.example:80",
       {P("a.corp", 8080), P("b.corp", 3128)}},
      {"spaces", u"  a.corp:8080   b.corp:3128 ", u"", "https://up.example:443",
       {P("a.corp", 8080), P("b.corp", 3128)}},
      {"no port: 80", u"Proxy.Corp", u"", "http://up.example:80", {P("proxy.corp", 80)}},
      {"http:// before it", u"http://a.corp:8080/", u"", "https://up.example:443",
       {P("a.corp", 8080)}},
      {"IPv6", u"[fd00::1]:3128;[::1]", u"", "http://up.example:80",
       {P("fd00::1", 3128), P("::1", 80)}},
      // Per-scheme settings: the upload's scheme, and entries without one.
      {"per scheme, http", u"http=127.0.0.1:3128;https=127.0.0.1:3129;ftp=f:21",
       u"", "http://up.example:80", {P("127.0.0.1", 3128)}},
      {"per scheme, https", u"http=127.0.0.1:3128;https=127.0.0.1:3129", u"",
       "https://up.example:443", {P("127.0.0.1", 3129)}},
      {"same proxy for both, once", u"http=127.0.0.1:3128;https=127.0.0.1:3128", u"",
       "https://up.example:443", {P("127.0.0.1", 3128)}},
      {"scheme letter case", u"HTTPS=p:1", u"", "https://up.example:443", {P("p", 1)}},
      {"only another scheme's entry", u"https=p:3128", u"", "http://up.example:80", {}},
      {"an entry for every scheme", u"https=s:1;all:2", u"", "http://up.example:80",
       {P("all", 2)}},
      {"scheme entry with http://", u"http=http://p:3128", u"", "http://up.example:80",
       {P("p", 3128)}},
      // libproxy's lines, DIRECT in its place, entries the client cannot speak.
      {"libproxy", u"http://127.0.0.1:1\nhttp://127.0.0.1:3128\nsocks://127.0.0.1:1080\ndirect://",
       u"", "http://up.example:80", {P("127.0.0.1", 1), P("127.0.0.1", 3128), kDirect}},
      {"DIRECT in the middle", u"a:1; DIRECT; b:2", u"", "http://up.example:80",
       {P("a", 1), kDirect, P("b", 2)}},
      {"user information dropped", u"http://user:pw@p.corp:3128", u"", "http://up.example:80",
       {P("p.corp", 3128)}},
      {"only SOCKS", u"socks=s:1080", u"", "http://up.example:80", {}},
      {"SOCKS and TLS proxies passed over", u"socks5://s:1080 https://t:443 p:8080", u"",
       "http://up.example:80", {P("p", 8080)}},
      // Garbage: passed over; nothing usable gives nothing.
      {"bad ports", u"a:;b:x;c:0;d:65536;e:-1;f:1e3;g:80:90", u"", "http://up.example:80", {}},
      {"bad hosts", u":80;[::1;[]:80;a@:80;p%z:1;[x::y]:1;прокси:80", u"", "http://up.example:80",
       {}},
      {"garbage then a proxy", u"=;http=;==:1;p:3128", u"", "http://up.example:80",
       {P("p", 3128)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scheme = c.url.substr(0, c.url.find(':'));
    const std::string rest = c.url.substr(scheme.size() + 3);
    const std::string host = rest.substr(0, rest.rfind(':'));
    const auto port = static_cast<uint16_t>(std::stoi(rest.substr(rest.rfind(':') + 1)));
    EXPECT_EQ(ProxyCandidatesFor(c.proxy, c.bypass, scheme, host, port), c.want);
  }
}

TEST(BypassesProxy, WindowsBypassLists) {
  struct Case {
    std::u16string bypass;
    std::string scheme, host;
    uint16_t port;
    bool bypassed;
  } const cases[] = {
      {u"<local>", "http", "intranet", 80, true},
      {u"<LOCAL>", "http", "intranet", 80, true},
      {u"<local>", "http", "up.corp", 80, false},
      {u"<local>", "http", "10.0.0.1", 80, false},
      {u"<local>", "http", "::1", 80, false},
      {u"*.corp.example", "http", "up.corp.example", 80, true},
      {u"*.corp.example", "http", "UP.Corp.Example", 80, true},
      {u"*.corp.example", "http", "corp.example", 80, false},
      {u"*.corp.example", "http", "up.corp.example.evil", 80, false},
      {u"up*.example", "http", "upload.example", 80, true},
      {u"10.*", "http", "10.1.2.3", 80, true},
      {u"10.*", "http", "110.1.2.3", 80, false},
      {u"127.0.0.1", "http", "127.0.0.1", 8080, true},
      {u"*", "https", "anything.example", 443, true},
      {u"[::1]", "http", "::1", 80, true},
      {u"::1", "http", "::1", 80, true},
      {u"[::1]:8080", "http", "::1", 80, false},
      {u"up.example:8080", "http", "up.example", 8080, true},
      {u"up.example:8080", "http", "up.example", 80, false},
      {u"up.example:*", "http", "up.example", 81, true},
      {u"https://up.example", "http", "up.example", 80, false},
      {u"https://up.example", "https", "up.example", 443, true},
      {u"a.example;  b.example\t<local>", "http", "b.example", 80, true},
      {u"a.example;;b.example", "http", "c.example", 80, false},
      {u"<-loopback>;<bogus>;up.example:;:80", "http", "up.example", 80, false},
      {u"", "http", "intranet", 80, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bypass.begin(), c.bypass.end()) + " / " + c.host);
    EXPECT_EQ(BypassesProxy(c.bypass, c.scheme, c.host, c.port), c.bypassed);
  }
}

// A bypassed address is reached directly whatever the list says, even when nothing
// in it could be used.
TEST(ProxyCandidatesFor, BypassComesFirst) {
  EXPECT_EQ(ProxyCandidatesFor(u"http=p:3128;https=p:3128", u"<local>;*.corp", "https",
                               "upload.corp", 443),
            List{kDirect});
  EXPECT_EQ(ProxyCandidatesFor(u"socks=s:1080", u"intranet", "http", "intranet", 80),
            List{kDirect});
  EXPECT_EQ(ProxyCandidatesFor(u"p:3128", u"<local>", "http", "up.corp", 80),
            List{P("p", 3128)});
}

}  // namespace
}  // namespace kadrix
