// Feeds arbitrary answers, bypass lists and addresses to ProxyCandidatesFor and checks
// what any answer must give: hosts a connection can be made to, valid ports, each
// candidate once, and a direct connection alone for a bypassed address.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "proxy/proxy_answer.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == ':';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t a = in.find('\0');
  size_t b = a == std::string_view::npos ? a : in.find('\0', a + 1);
  std::string_view proxy = in.substr(0, a);
  std::string_view bypass = a == std::string_view::npos ? "" : in.substr(a + 1, b - a - 1);
  std::string_view address = b == std::string_view::npos ? "http://up.example:80" : in.substr(b + 1);
  size_t sep = address.find("://");
  std::string scheme(address.substr(0, sep == std::string_view::npos ? 0 : sep));
  std::string_view rest = sep == std::string_view::npos ? address : address.substr(sep + 3);
  std::string host(rest.substr(0, rest.rfind(':')));
  const uint16_t port = static_cast<uint16_t>(rest.size());

  const std::u16string proxy16 = kadrix::Utf8ToUtf16(proxy), bypass16 = kadrix::Utf8ToUtf16(bypass);
  const auto candidates = kadrix::ProxyCandidatesFor(proxy16, bypass16, scheme, host, port);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const kadrix::ProxyCandidate& c = candidates[i];
    if (!c.Direct()) {
      Check(c.Port != 0);
      for (char ch : c.Host) Check(HostChar(ch));
    }
    for (size_t j = 0; j < i; ++j) Check(!(candidates[j] == c));
  }
  if (kadrix::BypassesProxy(bypass16, scheme, host, port))
    Check(candidates.size() == 1 && candidates[0].Direct());
  return 0;
}
