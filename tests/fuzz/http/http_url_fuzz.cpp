// URL parsing and relative resolution: the input is a base URL, a newline, and a
// reference. Whatever is accepted must print as a request target that cannot break
// the request line, and must parse back to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/url.h"

using kadrix::http::Url;

static void Check(const Url& u) {
  const std::string text = u.ToString();
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) std::abort();
  }
  if (u.Target().empty() || u.Target()[0] != '/') std::abort();
  if (text.find('#') != std::string::npos) std::abort();
  std::optional<Url> again = kadrix::http::ParseUrl(text);
  if (!again || !(*again == u)) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view base = in.substr(0, nl);
  std::string_view ref = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  std::optional<Url> b = kadrix::http::ParseUrl(base);
  if (b) Check(*b);
  if (std::optional<Url> r = kadrix::http::ParseUrl(ref)) Check(*r);
  if (b) {
    if (std::optional<Url> t = kadrix::http::ResolveUrl(*b, ref)) Check(*t);
  }
  return 0;
}
