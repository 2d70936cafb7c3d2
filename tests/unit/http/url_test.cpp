#include <gtest/gtest.h>

#include "http/url.h"

namespace kadrix::http {
namespace {

struct ParseCase {
  const char* in;
  const char* out;   // ToString(), or nullptr when the URL is refused
  const char* host = nullptr;
  int port = 0;
};

TEST(Url, Parse) {
  const ParseCase cases[] = {
      {"http://up.example", "http://up.example/", "up.example", 80},
      {"  HTTP://Up.EXAMPLE:80/Load.php?a=b#frag  ", "http://up.example/Load.php?a=b", "up.example", 80},
      {"http://user:pass@up.example:8080/x", "http://up.example:8080/x", "up.example", 8080},
      {"http://up.example\\sshots\\load.php", "http://up.example/sshots/load.php"},
      {"http://127.0.0.1:81/a?", "http://127.0.0.1:81/a?", "127.0.0.1", 81},
      {"http://[::1]:8080/a", "http://[::1]:8080/a", "::1", 8080},
      {"http://[FE80::1]/", "http://[fe80::1]/", "fe80::1", 80},
      {"http://up.example:/x", "http://up.example/x", "up.example", 80},
      {"https://up.example/x", "https://up.example/x", "up.example", 443},
      {"ftp://up.example:2121/x", "ftp://up.example:2121/x", "up.example", 2121},
      {"http://up.example/путь?q=ж z", "http://up.example/%D0%BF%D1%83%D1%82%D1%8C?q=%D0%B6%20z"},
      {"http://up.example/a%20b\r\nX: y", "http://up.example/a%20b%0D%0AX:%20y"},
      {"", nullptr},
      {"up.example/load.php", nullptr},
      {"localhost:8080/load.php", nullptr},
      {"ftp://up.example/x", nullptr},
      {"http:/up.example/x", nullptr},
      {"http://", nullptr},
      {"http://up.example:65536/", nullptr},
      {"http://up.example:0/", nullptr},
      {"http://up.example:8o/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[::1]x/", nullptr},
      {"http://up example/", nullptr},
      {"http://up.example\r\nX: y/", nullptr},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.in);
    std::optional<Url> u = ParseUrl(c.in);
    if (!c.out) {
      EXPECT_FALSE(u) << u->ToString();
      continue;
    }
    ASSERT_TRUE(u);
    EXPECT_EQ(u->ToString(), c.out);
    if (c.host) {
      EXPECT_EQ(u->Host, c.host);
    }
    if (c.port) {
      EXPECT_EQ(u->Port, c.port);
    }
    EXPECT_EQ(ParseUrl(u->ToString()), u);
  }
}

// RFC 3986, section 5.4: the normal and the abnormal examples, with the base
// http://a/b/c/d;p?q.
TEST(Url, ResolveAsRfc3986) {
  const Url base = *ParseUrl("http://a/b/c/d;p?q");
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},          {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},        {"/g", "http://a/g"},
      {"//g", "http://g/"},             {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},        {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},        {"g;x", "http://a/b/c/g;x"},
      {"", "http://a/b/c/d;p?q"},       {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},          {"..", "http://a/b/"},
      {"../", "http://a/b/"},           {"../g", "http://a/b/g"},
      {"../..", "http://a/"},           {"../../", "http://a/"},
      {"../../g", "http://a/g"},        {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},  {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},          {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},        {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},     {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},     {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"http:g", nullptr},              {"HTTP://B:81/x/../y", "http://b:81/y"},
      {"\\\\other\\p", "http://other/p"}, {"/ж", "http://a/%D0%B6"},
      {"mailto:x@y", nullptr},          {"https://a/", "https://a/"},
  };
  for (const auto& [ref, want] : cases) {
    SCOPED_TRACE(ref);
    std::optional<Url> u = ResolveUrl(base, ref);
    if (!want) {
      EXPECT_FALSE(u);
      continue;
    }
    ASSERT_TRUE(u);
    EXPECT_EQ(u->ToString(), want);
  }
}

TEST(Url, OriginAndAuthority) {
  const Url a = *ParseUrl("http://up.example/x");
  EXPECT_TRUE(a.SameOrigin(*ParseUrl("http://UP.example:80/y")));
  EXPECT_FALSE(a.SameOrigin(*ParseUrl("http://up.example:81/x")));
  EXPECT_FALSE(a.SameOrigin(*ParseUrl("https://up.example/x")));
  EXPECT_FALSE(a.SameOrigin(*ParseUrl("http://up.example.evil/x")));
  EXPECT_EQ(ParseUrl("https://up.example/")->Authority(80), "up.example:443");
  EXPECT_EQ(ParseUrl("http://[::1]:81/")->Authority(80), "[::1]:81");
}

}  // namespace
}  // namespace kadrix::http
