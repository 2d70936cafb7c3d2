#include "app/auto_proxy.h"

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "proxy/proxy_answer.h"

namespace kadrix {

http::ProxyChooser MakeAutoProxyChooser(ProxyDiscovery& discovery, const std::u16string& sendUrl) {
  struct Answer {
    std::u16string Proxy, Bypass;
  };
  struct State {
    ProxyDiscovery& Discovery;
    std::u16string SendUrl;
    std::optional<std::string> SendKey;  // the address of SendUrl as the client writes it
    std::map<std::string, Answer> Answers;
  };
  auto state = std::make_shared<State>(State{discovery, sendUrl, std::nullopt, {}});
  if (std::optional<http::Url> parsed = http::ParseUrl(Utf16ToUtf8(sendUrl)))
    state->SendKey = parsed->ToString();

  auto ask = [state](const std::string& key) -> const Answer& {
    auto found = state->Answers.find(key);
    if (found != state->Answers.end()) return found->second;
    Answer answer;
    std::u16string script;
    state->Discovery.GetAutoProxy(key == state->SendKey ? state->SendUrl : Utf8ToUtf16(key),
                                  answer.Proxy, answer.Bypass, script);
    return state->Answers.emplace(key, std::move(answer)).first->second;
  };
  // The first address is asked at once: the discovery belongs to the proxy step of
  // the upload, before anything is posted.
  if (state->SendKey) ask(*state->SendKey);

  return [state, ask](const http::Url& url) {
    // The discovery (a configuration script, the helper's command line) is told the
    // settings' own address as it is, and any other without its query: one may carry a
    // secret, as a deletion address's token does.
    std::string key = url.ToString();
    if (key != state->SendKey) {
      http::Url asked = url;
      asked.HasQuery = false;
      asked.Query.clear();
      key = asked.ToString();
    }
    const Answer& answer = ask(key);
    std::vector<http::ProxyRoute> routes;
    for (ProxyCandidate& c : ProxyCandidatesFor(answer.Proxy, answer.Bypass, url.Scheme, url.Host,
                                                url.Port))
      routes.push_back({std::move(c.Host), c.Port});
    return routes;
  };
}

}  // namespace kadrix
