// The exchange for one post: redirects, server challenges, connection reuse and an
// optional proxy.
#include "http/client.h"

#include <algorithm>
#include <optional>

#include "http/url.h"
#include "http/wire.h"
#include "platform/text.h"

namespace kadrix::http {
namespace {

// Interim (1xx) replies that one request may draw before its real reply.
constexpr int kMaxInterimReplies = 32;

std::string_view FirstWord(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  size_t end = value.find_first_of(" \t,");
  return value.substr(0, end);
}

bool SupportedScheme(std::string_view word) {
  return EqualNoCase(word, "Basic") || EqualNoCase(word, "Digest") || EqualNoCase(word, "NTLM");
}

constexpr char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

// No connection could be made to the endpoint (refused, unreachable, the connect
// bound reached): nothing of the request has gone out, so another route may carry it.
class ConnectError : public SocketError {
 public:
  using SocketError::SocketError;
};

// Where the connections of the post go: the proxy or the host of the URL, plain or
// with TLS, and for a tunnel the host and port that the proxy connects to. Two
// requests share a connection only when all of it is the same.
struct Endpoint {
  std::string Host;
  uint16_t Port = 0;
  bool Tls = false;
  std::string TunnelHost;  // empty: no tunnel
  uint16_t TunnelPort = 0;
  bool TunnelIpv6 = false;
  std::string ProxyAuthorization;  // for the CONNECT request
  bool operator==(const Endpoint&) const = default;
};

// One connection kept open between requests of the post when the server allows it.
class Link {
 public:
  Link(Network& network, const TlsLayer& tls, const ProgressHandler& progress)
      : network_(network), tls_(tls), progress_(progress) {}

  // Sends the request, reusing the open connection to `to` when there is one. When
  // a reused connection turns out to have been closed by the server before any
  // byte of the reply came, the request is sent once more on a new connection.
  // When the proxy refuses the tunnel, its answer is returned and `refused` set.
  ReplyHead Exchange(const Endpoint& to, const std::string& head, const RequestBody& body,
                     bool& refused) {
    refused = false;
    if (connection_ && !(endpoint_ == to)) Drop();
    if (connection_) {
      try {
        Send(head, body);
        if (std::optional<ReplyHead> reply = NextHead(/*first=*/true)) return std::move(*reply);
      } catch (const SocketError&) {
        if (reader_->ReceivedAny()) throw;
      }
      Drop();
    }
    if (std::optional<ReplyHead> refusal = Open(to)) {
      refused = true;
      return std::move(*refusal);
    }
    Send(head, body);
    std::optional<ReplyHead> reply = NextHead(/*first=*/true);
    if (!reply) throw HttpError("the server closed the connection without a reply");
    return std::move(*reply);
  }

  // Reads the body of the reply just received into `sink` (dropped when null), up
  // to the body limit; closes the connection unless the server keeps it open and
  // the body was read in full. Returns false when the body passed the limit.
  bool FinishBody(const ReplyHead& reply, std::vector<uint8_t>* sink) {
    BodyEnd end = ReadReplyBody(*reader_, reply, sink);
    if (end != BodyEnd::Delimited || !reply.KeepAlive()) Drop();
    return end != BodyEnd::TooLarge;
  }

 private:
  // Connects; through a tunnel, asks the proxy for it and returns the proxy's answer
  // when that is not a success (the connection then carries only that answer's body).
  std::optional<ReplyHead> Open(const Endpoint& to) {
    if (to.Port == 0) throw HttpError("no port to connect to");
    std::unique_ptr<Connection> connection;
    try {
      connection = network_.Connect(to.Host, to.Port);
    } catch (const SocketError& e) {
      throw ConnectError(e.what());
    }
    std::string tlsHost = to.Host;
    if (!to.TunnelHost.empty()) {
      if (std::optional<ReplyHead> refusal = OpenTunnel(*connection, to)) {
        connection_ = std::move(connection);
        endpoint_ = Endpoint{};  // never reused
        reader_ = std::make_unique<ReplyReader>(*connection_);
        return refusal;
      }
      tlsHost = to.TunnelHost;
    }
    if (to.Tls) connection = tls_(std::move(connection), tlsHost);
    connection_ = std::move(connection);
    endpoint_ = to;
    given_ = 0;
    // The progress follows what the server has acknowledged where the connection can
    // tell; elsewhere what has been handed to the system.
    acknowledging_ =
        progress_ && connection_->FollowAcknowledgements(
                         [this](uint64_t unacknowledged) { Acknowledged(unacknowledged); });
    return std::nullopt;
  }

  // CONNECT host:port; the answer's head is read byte by byte, so that no byte
  // of the server's TLS stays behind in a buffer.
  static std::optional<ReplyHead> OpenTunnel(Connection& connection, const Endpoint& to) {
    const std::string authority = (to.TunnelIpv6 ? "[" + to.TunnelHost + "]" : to.TunnelHost) +
                                  ":" + std::to_string(to.TunnelPort);
    std::string request = "CONNECT " + authority + " HTTP/1.0\r\n";
    request += "Host: " + authority + "\r\n";
    request += std::string("User-Agent: ") + kUserAgent + "\r\n";
    if (!to.ProxyAuthorization.empty())
      request += "Proxy-Authorization: " + to.ProxyAuthorization + "\r\n";
    request += "\r\n";
    connection.Send(request.data(), request.size());
    ReplyReader reader(connection, 1);
    std::optional<ReplyHead> reply = ReadReplyHead(reader);
    if (!reply) throw HttpError("the proxy closed the connection without answering CONNECT");
    if (reply->StatusCode >= 200 && reply->StatusCode <= 299) return std::nullopt;
    return reply;
  }

  void Drop() {
    reader_.reset();
    connection_.reset();
  }

  void Send(const std::string& head, const RequestBody& body) {
    // The head of the request and of the form in one write; the picture from its
    // own buffer, in pieces when someone follows the progress.
    reader_ = std::make_unique<ReplyReader>(*connection_);
    std::string first = head + body.Head;
    const uint64_t total = uint64_t{first.size()} + body.Content.size() + body.Tail.size();
    requestStart_ = given_;
    requestTotal_ = total;
    shown_ = 0;
    auto send = [&](const void* data, size_t size) {
      given_ += size;
      connection_->Send(data, size);
      if (progress_ && !acknowledging_) progress_(given_ - requestStart_, total);
    };
    if (progress_) progress_(0, total);
    send(first.data(), first.size());
    const size_t piece = progress_ ? HttpClient::kProgressPiece : body.Content.size();
    for (size_t at = 0; at < body.Content.size(); at += piece)
      send(body.Content.data() + at, std::min(piece, body.Content.size() - at));
    if (!body.Tail.empty()) send(body.Tail.data(), body.Tail.size());
  }

  // The next final-or-redirect reply: interim 1xx replies are skipped.
  std::optional<ReplyHead> NextHead(bool first) {
    for (int interim = 0;; ++interim) {
      std::optional<ReplyHead> reply = ReadReplyHead(*reader_);
      if (!reply) {
        if (first && interim == 0) return std::nullopt;
        throw HttpError("the server closed the connection before the status line");
      }
      if (reply->StatusCode < 100 || reply->StatusCode > 199 || reply->StatusCode == 101)
        return reply;
      if (interim >= kMaxInterimReplies)
        throw HttpError("the server sent too many interim replies");
    }
  }

  // Told by the connection how much of what it was given is not acknowledged yet:
  // the request's share that is goes to the progress, never backwards.
  void Acknowledged(uint64_t unacknowledged) {
    const uint64_t given = std::min(given_ - requestStart_, requestTotal_);
    const uint64_t acknowledged = given - std::min(unacknowledged, given);
    if (acknowledged <= shown_) return;
    shown_ = acknowledged;
    progress_(acknowledged, requestTotal_);
  }

  Network& network_;
  const TlsLayer& tls_;
  const ProgressHandler& progress_;
  bool acknowledging_ = false;  // the connection tells its peer's acknowledgements
  uint64_t given_ = 0;          // bytes given to the connection
  uint64_t requestStart_ = 0;   // of them, those before the current request
  uint64_t requestTotal_ = 0;   // the current request's size
  uint64_t shown_ = 0;          // what the progress was last told of it
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<ReplyReader> reader_;
  Endpoint endpoint_;
};

}  // namespace

Reply HttpClient::Post(const std::u16string& url, const RequestBody& body) {
  std::optional<Url> parsed = ParseUrl(Utf16ToUtf8(url));
  if (!parsed) throw HttpError("the upload address is not an http URL");
  Url current = *parsed;
  const Url origin = current;  // the only origin that our credentials go to

  // Without a chooser: the one route of ProxyParams (direct when its server is empty).
  std::string proxyAuthorization;
  ProxyRoute manual;
  if (!ChooseProxy) {
    manual.Host = Utf16ToUtf8(ProxyParams.ProxyServer);
    manual.Port = static_cast<uint16_t>(static_cast<uint32_t>(ProxyParams.ProxyPort) & 0xFFFFu);
    if (!manual.Host.empty() && ProxyParams.BasicAuthentication)
      proxyAuthorization = BasicCredentials(ProxyParams.ProxyUsername, ProxyParams.ProxyPassword);
  }
  std::vector<ProxyRoute> unreachable;  // routes that could not be connected to

  if (!Tls) throw HttpError("no TLS layer");
  Link link(network_, Tls, OnProgress);
  std::unique_ptr<Authentication> auth;  // the scheme answering the origin's challenges
  bool authorized = false;               // a challenge has been answered
  std::optional<std::string> answer;     // the Authorization for the next request
  int redirects = 0;
  int answered = 0;

  while (true) {
    // https goes over TLS, through the proxy in a tunnel; inside it the request is
    // the same as to a server reached directly.
    const bool tls = current.Scheme == "https";
    const bool sameOrigin = current.SameOrigin(origin);
    std::vector<ProxyRoute> routes{manual};
    if (ChooseProxy) {
      routes = ChooseProxy(current);
      if (routes.empty()) throw HttpError("the proxy settings name no proxy that can be used");
      std::stable_partition(routes.begin(), routes.end(), [&](const ProxyRoute& r) {
        return std::find(unreachable.begin(), unreachable.end(), r) == unreachable.end();
      });
    }
    std::optional<std::string> pendingAnswer = std::move(answer);
    answer.reset();

    std::string target;
    ReplyHead reply;
    bool refused = false;
    for (size_t r = 0;; ++r) {
      const ProxyRoute& route = routes[r];
      const bool viaProxy = !route.Host.empty();
      const bool plainProxy = viaProxy && !tls;
      target = plainProxy ? current.ToString() : current.Target();
      std::string authorization;
      if (pendingAnswer) {
        authorization = *pendingAnswer;
      } else if (authorized && auth && sameOrigin) {
        // Later requests to the origin carry the credentials too, where the scheme
        // can answer without a new challenge (Basic, Digest); otherwise the server
        // challenges again and is answered then.
        try {
          authorization = auth->Authorization("POST", target);
        } catch (const std::exception&) {
          authorization.clear();
        }
      }

      std::string head = "POST " + target + " HTTP/1.0\r\n";
      if (!plainProxy) head += "Connection: keep-alive\r\n";
      head += "Content-Type: " + body.ContentType + "\r\n";
      head += "Content-Length: " + std::to_string(body.Size()) + "\r\n";
      if (plainProxy) head += "Proxy-Connection: keep-alive\r\n";
      head += "Host: " + current.Authority(tls ? 443 : 80) + "\r\n";
      head += "Accept: text/html, */*\r\n";
      head += "Accept-Encoding: identity\r\n";
      head += std::string("User-Agent: ") + kUserAgent + "\r\n";
      if (!authorization.empty()) head += "Authorization: " + authorization + "\r\n";
      if (plainProxy && !proxyAuthorization.empty())
        head += "Proxy-Authorization: " + proxyAuthorization + "\r\n";
      head += "\r\n";

      Endpoint to;
      if (!viaProxy) {
        to.Host = current.Host;
        to.Port = current.Port;
        to.Tls = tls;
      } else {
        to.Host = route.Host;
        to.Port = route.Port;
        if (tls) {
          to.Tls = true;
          to.TunnelHost = current.Host;
          to.TunnelPort = current.Port;
          to.TunnelIpv6 = current.HostIsIpv6;
          to.ProxyAuthorization = proxyAuthorization;
        }
      }
      try {
        reply = link.Exchange(to, head, body, refused);
        break;
      } catch (const ConnectError&) {
        if (std::find(unreachable.begin(), unreachable.end(), route) == unreachable.end())
          unreachable.push_back(route);
        if (r + 1 == routes.size()) throw;
      }
    }
    if (refused) {
      // The proxy's own answer to CONNECT: final, whatever it says. Like every reply
      // other than a 200, its body is not kept.
      Reply final;
      final.StatusCode = reply.StatusCode;
      final.StatusLine = reply.StatusLine;
      link.FinishBody(reply, nullptr);
      return final;
    }

    // Redirect: a 3xx other than 304, or any reply with a Location.
    std::optional<std::string> location = reply.Find("Location");
    if (location && location->empty()) location.reset();
    // A 3xx without a Location names nowhere to go and is taken as the final reply.
    if (location) {
      ++redirects;
      if (redirects < RedirectMaximum) {
        std::optional<Url> next = ResolveUrl(current, *location);
        if (!next) throw HttpError("the server redirected to an address that is not an http URL");
        link.FinishBody(reply, nullptr);
        current = *next;
        answered = 0;
        continue;
      }
    } else if (reply.StatusCode == 401 && sameOrigin && answered < MaxAuthRetries) {
      // Challenge: the first WWW-Authenticate of a scheme that we support.
      std::optional<std::string> challenge;
      for (const std::string& value : reply.FindAll("WWW-Authenticate")) {
        if (SupportedScheme(FirstWord(value))) {
          challenge = value;
          break;
        }
      }
      bool answering = false;
      if (challenge) {
        // A continuing leg (NTLM's type 2, Digest's stale nonce) goes to the scheme
        // that is under way; otherwise the challenge starts afresh.
        bool taken = auth && EqualNoCase(auth->Scheme(), FirstWord(*challenge)) &&
                     auth->Challenge(*challenge);
        if (!taken) {
          auth = MakeAuthentication(*challenge);
          taken = auth && auth->Challenge(*challenge);
          if (!taken) auth.reset();
        }
        if (taken) {
          answering = true;
          if (auth->NeedsCredentials()) {
            bool handled = false;
            if (OnAuthorization) OnAuthorization(*auth, handled);
            answering = handled;
          }
        }
        if (answering) {
          // The answer goes to the same URL; a scheme that cannot make it leaves
          // the 401 as the final reply.
          try {
            answer = auth->Authorization("POST", target);
          } catch (const std::exception&) {
            answering = false;
          }
        }
      }
      if (answering) {
        ++answered;
        authorized = true;
        link.FinishBody(reply, nullptr);
        continue;
      }
    }

    // Only the body of a 200 is of use; any other is read and dropped.
    Reply final;
    final.StatusCode = reply.StatusCode;
    final.StatusLine = reply.StatusLine;
    final.BodyTooLarge = !link.FinishBody(reply, reply.StatusCode == 200 ? &final.Body : nullptr);
    return final;
  }
}

}  // namespace kadrix::http
