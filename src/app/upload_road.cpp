#include "app/upload_road.h"

#include <algorithm>
#include <optional>

#include "app/auto_proxy.h"
#include "app/kept_picture.h"
#include "app/proxytext.h"
#include "http/url.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "xmlwork/xmlwork.h"

namespace kadrix {
namespace {

constexpr char16_t kBadReply[] = u"Сервер вернул неверный ответ.";
constexpr char16_t kNoLink[] = u"Ответ от сервера не содержит ссылки на картинку.";
constexpr char16_t kServerError[] = u"Сервер вернул ошибку ";
constexpr char16_t kNoConnection[] = u"Не удалось соединиться с сервером.";
constexpr char16_t kLinkNotCopied[] =
    u"Снимок загружен, но ссылку не удалось поместить в буфер обмена:\n";

constexpr char16_t kNotInHistory[] = u"Этой ссылки нет в истории загрузок.";
constexpr char16_t kNoDeleteAddress[] =
    u"Сервер не дал адреса для удаления этой картинки: её можно удалить только на самом "
    u"сервере.";
constexpr char16_t kAlreadyDeleted[] = u"Эта картинка уже удалена.";
constexpr char16_t kDeleteRefused[] = u"Картинку не удалось удалить. Сервер вернул ошибку ";
constexpr char16_t kNotMarked[] =
    u"Картинка удалена с сервера, но отметить это в истории загрузок не удалось.";

std::u16string DecimalText(int value) {
  std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

// An address that may be posted to: http or https, a host, and nothing that a control
// character or a space could make read otherwise.
bool IsDeleteAddress(std::u16string_view url) {
  if (!IsWebLink(url) || HasHiddenControls(url)) return false;
  if (std::find(url.begin(), url.end(), u' ') != url.end()) return false;
  const size_t host = url.find(u"://") + 3;
  return host < url.size() && url[host] != u'/' && url[host] != u'\\' && url[host] != u'?' &&
         url[host] != u'#';
}

// An attribute's value with XML's character references read (&amp; &lt; &gt; &quot;
// &apos; and &#N; &#xH;); nothing for a reference that is not one of them.
std::optional<std::u16string> DecodeReferences(std::u16string_view value) {
  std::u16string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != u'&') {
      out += value[i];
      continue;
    }
    const size_t end = value.find(u';', i);
    if (end == std::u16string_view::npos || end - i > 12) return std::nullopt;
    const std::u16string_view name = value.substr(i + 1, end - i - 1);
    if (name == u"amp") out += u'&';
    else if (name == u"lt") out += u'<';
    else if (name == u"gt") out += u'>';
    else if (name == u"quot") out += u'"';
    else if (name == u"apos") out += u'\'';
    else if (name.size() >= 2 && name[0] == u'#') {
      const bool hex = name[1] == u'x';
      uint32_t code = 0;
      const std::u16string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return std::nullopt;
      for (char16_t c : digits) {
        int d = -1;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
        if (d < 0) return std::nullopt;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        if (code > 0xFFFF) return std::nullopt;  // an address has no use for more
      }
      out += static_cast<char16_t>(code);
    } else {
      return std::nullopt;
    }
    i = end;
  }
  return out;
}

}  // namespace

void ApplyProxySettings(http::HttpClient& client, const TConfig& config,
                        ProxyDiscovery& discovery, const std::u16string& firstUrl) {
  http::TProxyParams& params = client.ProxyParams;
  const std::u16string& setting = config.ProxyServer;
  if (setting.empty()) return;

  if (setting == u"auto") {
    // The system's whole answer, per address: lists, per-scheme entries, bypass.
    client.ChooseProxy = MakeAutoProxyChooser(discovery, firstUrl);
    return;
  }

  std::u16string host;
  int32_t port = 0;
  if (!SplitProxyText(setting, host, port)) return;
  params.ProxyServer = host;
  params.ProxyPort = port;
  if (!host.empty() && !config.ProxyLogin.empty()) {
    params.BasicAuthentication = true;
    params.ProxyUsername = config.ProxyLogin;
    params.ProxyPassword = config.ProxyPwd;
  }
}

void PrepareClient(http::HttpClient& client, const TConfig& config) {
  client.RedirectMaximum = kRedirectMaximum;
  client.MaxAuthRetries = kMaxAuthRetries;
  client.OnAuthorization = [&config](http::Authentication& auth, bool& handled) {
    GiveServerCredentials(config, auth, handled);
  };
}

void GiveServerCredentials(const TConfig& config, http::Authentication& auth, bool& handled) {
  if (config.SendLogin.empty()) return;
  handled = true;
  auth.Username = config.SendLogin;
  auth.Password = config.SendPwd;
}

UploadOutcome PostPicture(http::HttpClient& client, const TConfig& config,
                          ProxyDiscovery& discovery, std::span<const uint8_t> png) {
  UploadOutcome outcome;
  http::RequestBody form;
  try {
    ApplyProxySettings(client, config, discovery, config.SendURL);
    form = http::MakeScreenshotForm(png);
  } catch (...) {
    outcome.BeforePost = std::current_exception();
    return outcome;
  }
  try {
    outcome.Reply = client.Post(config.SendURL, form);
    outcome.Replied = true;
  } catch (...) {
    // Refused, unresolvable, timed out, cancelled, a broken reply: no reply.
  }
  return outcome;
}

UploadVerdict ReadUploadOutcome(const UploadOutcome& outcome) {
  UploadVerdict verdict;
  try {
    const http::Reply& reply = outcome.Reply;
    if (!outcome.Replied) {
      verdict.Message = kNoConnection;
    } else if (reply.StatusCode == 200 && reply.BodyTooLarge) {
      verdict.Message = kBadReply;
    } else if (reply.StatusCode == 200) {
      bool parsed = false;
      verdict.Link = LinkOfReply(ReplyText(reply.Body), parsed, verdict.DeleteUrl);
      if (!parsed) {
        verdict.Message = kBadReply;
      } else if (verdict.Link.empty()) {
        verdict.Message = kNoLink;
      }
    } else {
      verdict.Message =
          kServerError + DecimalText(reply.StatusCode) + u" " + FromAnsi(reply.StatusLine);
    }
  } catch (...) {
    verdict = {};
    verdict.Message = kNoConnection;
  }
  if (verdict.Link.empty()) verdict.DeleteUrl.clear();
  return verdict;
}

std::u16string ReplyText(const std::vector<uint8_t>& body) {
  std::u16string text;
  const size_t n = body.size();
  if (n >= 2 && (body[0] == 0xFF && body[1] == 0xFE)) {
    text.reserve((n - 2) / 2);
    for (size_t i = 2; i + 1 < n; i += 2)
      text.push_back(static_cast<char16_t>(body[i] | (body[i + 1] << 8)));
  } else if (n >= 2 && (body[0] == 0xFE && body[1] == 0xFF)) {
    text.reserve((n - 2) / 2);
    for (size_t i = 2; i + 1 < n; i += 2)
      text.push_back(static_cast<char16_t>((body[i] << 8) | body[i + 1]));
  } else if (n >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) {
    text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(body.data()) + 3, n - 3));
  } else {
    std::string_view bytes(reinterpret_cast<const char*>(body.data()), n);
    bytes = bytes.substr(0, bytes.find('\0'));
    text = FromAnsi(bytes);
  }
  text.resize(std::min(text.size(), text.find(u'\0')));

  std::u16string joined;
  joined.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      joined += u"\r\n";
    } else {
      joined.push_back(c);
    }
  }
  if (!text.empty() && text.back() != u'\r' && text.back() != u'\n') joined += u"\r\n";
  return joined;
}

std::u16string LinkOfReply(const std::u16string& text, bool& parsed, std::u16string& deleteUrl) {
  deleteUrl.clear();
  TXMLFile document;
  document.Source = ToAnsi(text);
  parsed = document.Parse();
  if (!parsed || !document.Root) return {};
  const TXMLElement& root = *document.Root;
  if (root.Name != "picture" || root.Attributes.empty() || root.Attributes[0].Name != "link")
    return {};
  for (size_t i = 1; i < root.Attributes.size(); ++i) {
    if (root.Attributes[i].Name != "delete") continue;
    std::optional<std::u16string> url = DecodeReferences(FromAnsi(root.Attributes[i].Value));
    if (url && IsDeleteAddress(*url)) deleteUrl = std::move(*url);
    break;
  }
  return FromAnsi(root.Attributes[0].Value);
}

std::u16string HandOutLink(Desktop& desktop, const std::u16string& link) noexcept {
  try {
    // A clipboard that refuses the link does not make the upload a failure, and the
    // link is still opened and shown, so it is never lost.
    bool copied = true;
    try {
      desktop.SetClipboardText(link);
    } catch (...) {
      copied = false;
    }
    if (IsWebLink(link) && !HasHiddenControls(link)) desktop.OpenLink(link);
    if (!copied) return kLinkNotCopied + link;
    return {};
  } catch (...) {
    return kNoConnection;
  }
}

void RecordUpload(HistoryFile* history, const UploadVerdict& verdict, uint64_t bytes,
                  int32_t width, int32_t height, HistorySource source) noexcept {
  if (!history || verdict.Link.empty()) return;
  try {
    HistoryEntry entry;
    entry.Time = HistoryTime(LocalTimeNow());
    entry.Link = verdict.Link;
    entry.DeleteUrl = verdict.DeleteUrl;
    entry.Width = width;
    entry.Height = height;
    entry.Bytes = bytes;
    entry.Source = source;
    AddToHistory(*history, entry);
  } catch (...) {
    // Nothing else changes, and nothing is shown.
  }
}

DeleteOutcome DeleteUpload(http::HttpClient& client, const TConfig& config,
                           ProxyDiscovery& discovery, HistoryFile& history,
                           std::u16string_view link) noexcept {
  try {
    std::optional<HistoryEntry> entry;
    try {
      entry = FindInHistory(history, link);
    } catch (...) {
      return {DeleteResult::NoHistory, kNoHistory};
    }
    if (!entry) return {DeleteResult::NotInHistory, kNotInHistory};
    if (entry->Deleted) return {DeleteResult::AlreadyDeleted, kAlreadyDeleted};
    if (!IsDeleteAddress(entry->DeleteUrl)) return {DeleteResult::NoAddress, kNoDeleteAddress};

    // The site's credentials go only where the user sent the picture: a deletion
    // address on another origin (a server's word alone) gets none.
    const std::optional<http::Url> site = http::ParseUrl(Utf16ToUtf8(config.SendURL));
    const std::optional<http::Url> target = http::ParseUrl(Utf16ToUtf8(entry->DeleteUrl));
    const bool ownSite = site && target && site->SameOrigin(*target);
    if (!ownSite) client.OnAuthorization = nullptr;
    http::Reply reply;
    try {
      // No address asked at once: the deletion address itself is, when it is posted to.
      ApplyProxySettings(client, config, discovery, {});
      http::RequestBody form;
      form.ContentType = "application/x-www-form-urlencoded";
      reply = client.Post(entry->DeleteUrl, form);
    } catch (...) {
      return {DeleteResult::NoConnection, kNoConnection};
    }
    if (reply.StatusCode != 200) {
      return {DeleteResult::Refused, kDeleteRefused + DecimalText(reply.StatusCode) + u" " +
                                         FromAnsi(reply.StatusLine)};
    }
    try {
      if (!MarkDeleted(history, link)) return {DeleteResult::NotMarked, kNotMarked};
    } catch (...) {
      return {DeleteResult::NotMarked, kNotMarked};
    }
    return {DeleteResult::Deleted, {}};
  } catch (...) {
    return {DeleteResult::NoConnection, kNoConnection};
  }
}

}  // namespace kadrix
