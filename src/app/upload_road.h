// The road from a PNG to a link, taken by a capture (TForm1::SendScreenshot) and by
// `kadrix --upload FILE`: the proxy choice, the post with its challenges and
// redirects, the reply and its link, and the history. And the way back: taking an
// upload of the history back through its deletion address.
//
// The road runs on whatever thread its caller gives it and touches no desktop (but
// HandOutLink, on the user-interface thread): the caller shows the progress (the
// client's OnProgress) and cancels (Network::Abort on the client's network).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/history.h"
#include "config/config.h"
#include "http/client.h"
#include "platform/platform.h"
#include "proxy/proxy.h"

namespace kadrix {

// The message for a history that cannot be read.
inline constexpr char16_t kNoHistory[] = u"Не удалось прочитать историю загрузок.";

// The bounds of an upload's exchange: redirects followed, challenges answered.
constexpr int kRedirectMaximum = 15;
constexpr int kMaxAuthRetries = 3;

// Sets up `client` for the site of `config` (which must outlive it): the bounds above,
// and the server's credentials for its challenges (GiveServerCredentials).
void PrepareClient(http::HttpClient& client, const TConfig& config);

// Fills in client's proxy from config.ProxyServer: empty = direct; "auto" (exactly)
// = client.ChooseProxy asks the discovery (at once for `firstUrl`, the address that
// will be posted to, when it is one; later for each other address) and tries its answer's proxies in order, without credentials
// (auto_proxy.h); otherwise client.ProxyParams from "host:port", with Basic
// credentials from ProxyLogin and ProxyPwd when the host and ProxyLogin are not
// empty. Throws EConvertError for a manual port that is not a number; then nothing is
// set.
void ApplyProxySettings(http::HttpClient& client, const TConfig& config,
                        ProxyDiscovery& discovery, const std::u16string& firstUrl);

// Answers a server's challenge from config: the credentials when config.SendLogin is
// not empty, else nothing (Handled stays false).
void GiveServerCredentials(const TConfig& config, http::Authentication& auth, bool& handled);

// What a post gave.
struct UploadOutcome {
  std::exception_ptr BeforePost;  // failed before anything was sent (nothing was)
  bool Replied = false;           // else: no reply could be obtained
  http::Reply Reply;
};

// Posts `png` as the screenshot form (field "pic", file "sshot.png", type
// "image/png") to config.SendURL, after ApplyProxySettings. Never throws: an error
// before the post is kept in BeforePost; a refused, unresolvable, timed-out or
// cancelled exchange, or a broken reply, gives Replied = false.
UploadOutcome PostPicture(http::HttpClient& client, const TConfig& config,
                          ProxyDiscovery& discovery, std::span<const uint8_t> png);

// What the reply of an upload means.
struct UploadVerdict {
  std::u16string Link;       // the picture's link; empty when the upload failed
  std::u16string DeleteUrl;  // its deletion address; empty when none was given (secret)
  std::u16string Message;    // when Link is empty: what went wrong, as shown to the user
};

// The verdict on `outcome` (its BeforePost not set): "Не удалось соединиться с
// сервером." without a reply; "Сервер вернул ошибку N <status line>" for a status other
// than 200; "Сервер вернул неверный ответ." for a body that is too large or no document;
// "Ответ от сервера не содержит ссылки на картинку." for a document without a link.
UploadVerdict ReadUploadOutcome(const UploadOutcome& outcome);

// The link and deletion address of a reply document (ReplyText): the link is the value
// of the root element "picture"'s first attribute when that is named "link"; the
// deletion address is its attribute "delete", its character references (&amp; and
// the like) read, when that is an absolute http or https address without control
// characters or spaces (else empty). `parsed` tells whether
// the text was a document at all. Both from the ANSI code page.
std::u16string LinkOfReply(const std::u16string& text, bool& parsed, std::u16string& deleteUrl);

// The text of a status-200 reply as the reply reader is given it: decoded by its
// byte-order mark (UTF-16LE, UTF-16BE, UTF-8; the mark skipped, an odd last byte of
// UTF-16 dropped) or else from the ANSI code page, cut at the first NUL, every line
// ended by CR LF (CR LF, lone CR and lone LF all end a line).
std::u16string ReplyText(const std::vector<uint8_t>& body);

// Adds a successful upload to `history` (when there is one) with the time now.
// Whatever fails here is swallowed: a history that cannot be written changes nothing
// and shows nothing.
void RecordUpload(HistoryFile* history, const UploadVerdict& verdict, uint64_t bytes,
                  int32_t width, int32_t height, HistorySource source) noexcept;

// On the user-interface thread, once an upload gave `link`: the link goes to the
// clipboard and, when it is a web link without hidden controls (platform.h), to the
// browser. Returns the message to show then, if any: "Снимок загружен, но ссылку не
// удалось поместить в буфер обмена:\n" and the link when the clipboard refused it;
// "Не удалось соединиться с сервером." when the browser could not be started. Never
// throws.
std::u16string HandOutLink(Desktop& desktop, const std::u16string& link) noexcept;

// How taking an upload back ended.
enum class DeleteResult {
  Deleted,         // the server removed it; the entry is marked
  NotInHistory,    // no upload of the history has that link
  NoHistory,       // the history cannot be read
  NoAddress,       // the server gave no deletion address for it (an older endpoint)
  AlreadyDeleted,  // the entry is marked already; nothing was sent
  Refused,         // the server answered with a status other than 200
  NoConnection,    // no reply (refused, timed out, cancelled, a broken reply)
  NotMarked,       // the server removed it, but the history could not be written
};

struct DeleteOutcome {
  DeleteResult Result = DeleteResult::NoConnection;
  // The Russian text that tells the user what happened (empty for Deleted). It never
  // holds the deletion address.
  std::u16string Message;
};

// Takes back the upload of `link` (exactly as the history holds it): POSTs an empty
// form to its deletion address with the site's credentials, proxy and TLS, as an
// upload goes (ApplyProxySettings; client.OnAuthorization as the caller set it, which
// is cleared unless the address has config.SendURL's origin: the credentials never go
// to an origin that only a reply named; `client` is for this one call), and on a 200
// marks the entry in `history` (MarkDeleted). Blocks: run it off the
// user-interface thread; Network::Abort cancels it. Never throws.
DeleteOutcome DeleteUpload(http::HttpClient& client, const TConfig& config,
                           ProxyDiscovery& discovery, HistoryFile& history,
                           std::u16string_view link) noexcept;

}  // namespace kadrix
