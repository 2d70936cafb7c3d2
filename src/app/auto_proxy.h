// The proxy choice of ProxyServer = "auto": the system's discovery, asked once per
// address, and its answer read with ProxyCandidatesFor (proxy/proxy_answer.h).
#pragma once

#include <string>

#include "http/client.h"
#include "proxy/proxy.h"

namespace kadrix {

// A chooser for HttpClient::ChooseProxy. It asks `discovery` for the address of each
// request, once per address (the first address, `sendUrl`, exactly as the settings
// hold it; later ones as the client writes them, without user information and
// without their query, which may hold a secret such as a deletion token), and
// gives the routes of the answer: the proxies in order and the direct connection
// where the answer names it, the bypass list applied. A failed discovery that leaves
// no proxy text is a direct connection; an answer with nothing usable gives no route.
// `discovery` must outlive the chooser; a chooser is for one post at a time.
http::ProxyChooser MakeAutoProxyChooser(ProxyDiscovery& discovery, const std::u16string& sendUrl);

}  // namespace kadrix
