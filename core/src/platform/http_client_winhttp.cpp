// Implements platform/http_client.hpp with WinHTTP, to the contract and with the texts of the
// libcurl client (the shared half is platform/http_common.hpp). WinHTTP runs synchronously
// here, as curl's easy interface does: the callers already run requests on the blocking pool.
//
// Redirects are followed here, not by WinHTTP, so that a streamed body is re-sent through its
// rewind and the limit and the texts are the client's own. https is checked twice: by WinHTTP
// against the system's store during the handshake, and by this file against the roots compiled
// into the program; a server must pass both. Only WinHTTP's check is sure to come before the
// request leaves (Wine puts the request on the wire even when this file's check cuts it off), so
// a server that no store trusts never sees the request's headers, the peer token among them.
#include <mstcpip.h>
#include <wincrypt.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

#include "platform/http_client.hpp"
#include "platform/http_common.hpp"
#include "platform/http_texts.hpp"
#include "platform/system.hpp"
#include "platform/win32.hpp"

namespace qor::platform {

namespace texts = http_texts;
using http_common::for_url;
using http_common::lower;
using http_common::trim;

namespace {

constexpr DWORD kReadPiece = 256 * 1024;
// A peer that vanishes from the network without closing its connections is noticed within a
// couple of minutes instead of holding a transfer open forever.
constexpr ULONG kKeepIdleMs = 30'000;
constexpr ULONG kKeepIntervalMs = 10'000;
#ifndef WINHTTP_OPTION_TCP_KEEPALIVE
constexpr DWORD WINHTTP_OPTION_TCP_KEEPALIVE = 152;  // newer than mingw's winhttp.h
#endif

struct InternetCloser {
  void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

std::string sys_text(DWORD code) {
  return error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

// Bytes as the 8-bit characters WinHTTP writes back out unchanged (headers are Latin-1 on the
// wire to it); ASCII text is the same either way.
std::wstring latin1(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (char c : s) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

std::string from_latin1(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  for (wchar_t c : s) out.push_back(static_cast<char>(c <= 0xFF ? c : '?'));
  return out;
}

// The roots compiled into the program as a store of their own, and a chain engine that trusts
// those alone.
class BuiltInRoots {
 public:
  static BuiltInRoots& get() {
    static BuiltInRoots roots;
    return roots;
  }
  HCERTCHAINENGINE engine() const { return engine_; }
  // Why there is no engine: every https request is refused then, with this reason rather than a
  // certificate's fault.
  DWORD error() const { return error_; }

 private:
  BuiltInRoots() {
    store_ = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store_ == nullptr) {
      error_ = ::GetLastError();
      return;
    }
    std::string_view pem(reinterpret_cast<const char*>(qor_ca_bundle), qor_ca_bundle_size);
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    for (std::size_t at = pem.find(kBegin); at != std::string_view::npos;
         at = pem.find(kBegin, at)) {
      std::size_t end = pem.find(kEnd, at);
      if (end == std::string_view::npos) break;
      end += kEnd.size();
      std::string_view one = pem.substr(at, end - at);
      at = end;
      DWORD size = 0;
      if (!::CryptStringToBinaryA(one.data(), static_cast<DWORD>(one.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        continue;
      }
      std::string der(size, '\0');
      if (::CryptStringToBinaryA(one.data(), static_cast<DWORD>(one.size()),
                                 CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                 &size, nullptr, nullptr)) {
        ::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING,
                                           reinterpret_cast<const BYTE*>(der.data()), size,
                                           CERT_STORE_ADD_USE_EXISTING, nullptr);
      }
    }
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The layout of Windows 7, which ends after the exclusive stores: every later Windows takes
    // it, and Wine takes no other with an exclusive root (the newer size fails there with
    // E_INVALIDARG, and every https request would be refused).
    config.cbSize =
        offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE);
    config.hExclusiveRoot = store_;
    if (!::CertCreateCertificateChainEngine(&config, &engine_)) {
      error_ = ::GetLastError();
      engine_ = nullptr;
    }
  }
  ~BuiltInRoots() {
    if (engine_ != nullptr) ::CertFreeCertificateChainEngine(engine_);
    if (store_ != nullptr) ::CertCloseStore(store_, 0);
  }

  HCERTSTORE store_ = nullptr;
  HCERTCHAINENGINE engine_ = nullptr;
  DWORD error_ = 0;
};

// Whether the server's certificate chains to a built-in root and names `host`; 0, or the
// system's code for the failure.
DWORD check_server(HINTERNET request, const std::wstring& host) {
  const BuiltInRoots& roots = BuiltInRoots::get();
  HCERTCHAINENGINE engine = roots.engine();
  if (engine == nullptr) {
    return roots.error() != 0 ? roots.error() : static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  }
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) ||
      cert == nullptr) {
    return ::GetLastError() != 0 ? ::GetLastError() : static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  DWORD result = 0;
  if (!::CertGetCertificateChain(engine, cert, nullptr, cert->hCertStore, &para, 0, nullptr,
                                 &chain)) {
    result = ::GetLastError();
  } else {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
      result = ::GetLastError();
    } else {
      result = static_cast<DWORD>(status.dwError);
    }
    ::CertFreeCertificateChain(chain);
  }
  ::CertFreeCertificateContext(cert);
  return result;
}

// A whole-request limit. WinHTTP has time-outs per step only, and closing the handle does not
// stop a synchronous call in progress, so every blocking step gets the time that is left as its
// own time-out.
class Budget {
 public:
  Budget(std::optional<std::chrono::milliseconds> total,
         std::optional<std::chrono::milliseconds> connect)
      : connect_(connect ? static_cast<int>(connect->count()) : 0) {
    if (total) until_ = std::chrono::steady_clock::now() + *total;
  }

  // Gives the request's next steps the time that is left; false when none is.
  bool arm(HINTERNET request) const {
    if (!until_) {
      // Waiting for the head has a limit of its own (90 seconds), which curl does not have.
      DWORD forever = INFINITE;
      ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &forever,
                         sizeof forever);
      return true;  // the session's time-outs hold
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *until_ - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    const int step = static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
    const int connect = connect_ > 0 ? std::min(connect_, step) : step;
    ::WinHttpSetTimeouts(request, connect, connect, step, step);
    DWORD head = static_cast<DWORD>(step);
    ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head);
    return true;
  }
  bool expired() const { return until_ && std::chrono::steady_clock::now() >= *until_; }

 private:
  int connect_;
  std::optional<std::chrono::steady_clock::time_point> until_;
};

// The state of one request, shared with WinHTTP's status callback.
struct Transfer {
  Transfer(const HttpRequest& r, const BodySink& s) : req(r), sink(s) {}
  const HttpRequest& req;
  const BodySink& sink;
  HttpResult result;
  bool connected = false;
  bool final_head = false;
  bool redirect_pending = false;
  bool sink_stopped = false;
  std::optional<std::string> reader_error;
  std::optional<std::string> redirect_error;
  bool check_roots = false;
  std::wstring host;
  DWORD cert_error = 0;
  HINTERNET request = nullptr;  // closed by the certificate check when it fails
  const Budget* budget = nullptr;

  bool to_sink() const {
    return sink && final_head && result.status >= 200 && result.status <= 299;
  }
};

void CALLBACK on_status(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  auto* t = reinterpret_cast<Transfer*>(context);
  if (t == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER) t->connected = true;
  if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST && t->check_roots && t->cert_error == 0) {
    t->cert_error = check_server(request, t->host);
    // Cut the request off here, which fails the send in progress (though Wine has written the
    // request by then).
    if (t->cert_error != 0) {
      ::WinHttpCloseHandle(std::exchange(t->request, nullptr));
    }
  }
}

HINTERNET open_session(const HttpClientOptions& o) {
  const DWORD access =
      o.use_proxies ? WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY;
  // No agent name: requests carry no user-agent.
  HINTERNET s = ::WinHttpOpen(nullptr, access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (s == nullptr) return nullptr;
  const int connect = o.connect_timeout ? static_cast<int>(o.connect_timeout->count()) : 0;
  ::WinHttpSetTimeouts(s, connect, connect, 0, 0);
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(s, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  tcp_keepalive keep{1, kKeepIdleMs, kKeepIntervalMs};
  ::WinHttpSetOption(s, WINHTTP_OPTION_TCP_KEEPALIVE, &keep, sizeof keep);  // Windows 10 2004+
  ::WinHttpSetStatusCallback(
      s, &on_status, WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
      0);
  return s;
}

// The parts of an absolute http(s) URL that WinHTTP takes one by one.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query, as encoded in the URL
};

Expected<Target, std::string> target_of(const boost::urls::url_view& u) {
  Target t;
  t.secure = u.scheme() == "https";
  if (u.host_type() == boost::urls::host_type::name && u.encoded_host().empty()) {
    return unexpected(std::string("empty host"));
  }
  auto host = win32::widen(u.host_address());
  if (!host) return unexpected(std::string("invalid host"));
  t.host = std::move(*host);
  t.port = u.has_port() ? u.port_number() : (t.secure ? 443 : 80);
  std::string object(u.encoded_target());
  if (object.empty() || object.front() != '/') object.insert(0, "/");
  t.object = latin1(object);
  return t;
}

HttpError err(std::string_view top, const std::string& url, std::vector<std::string> causes) {
  return HttpError{for_url(top, url), std::move(causes)};
}

// The causes below the top-level text, from what WinHTTP reports; the same texts as the curl
// client gives for the same failure.
HttpError classify(DWORD code, const Transfer& t, bool timed_out, const std::string& url) {
  if (t.reader_error) return err(texts::kBody, url, {*t.reader_error});
  if (t.sink_stopped) return err(texts::kBody, url, {std::string(texts::kSinkStopped)});
  if (t.redirect_error) return err(texts::kRedirect, url, {*t.redirect_error});
  if (t.cert_error != 0) {
    return err(texts::kSend, url, {std::string(texts::kConnect), sys_text(t.cert_error)});
  }
  if (timed_out || code == ERROR_WINHTTP_TIMEOUT) {
    if (t.final_head) return err(texts::kBody, url, {std::string(texts::kTimedOut)});
    if (!t.connected) {
      return err(texts::kSend, url, {std::string(texts::kConnect), std::string(texts::kTimedOut)});
    }
    return err(texts::kSend, url, {std::string(texts::kTimedOut)});
  }
  const std::string sys = sys_text(code);
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return err(texts::kSend, url, {std::string(texts::kConnect), std::string(texts::kDns), sys});
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return err(texts::kSend, url,
                 {std::string(texts::kConnect), std::string(texts::kTcpConnect), sys});
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return err(texts::kSend, url, {std::string(texts::kConnect), sys});
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      if (t.final_head) return err(texts::kBody, url, {std::string(texts::kReadBody), sys});
      return err(texts::kSend, url,
                 {std::string(texts::kSendRequest), std::string(texts::kClosedEarly)});
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return err(t.final_head ? texts::kBody : texts::kSend, url,
                 {std::string(texts::kOutOfMemory)});
    case ERROR_WINHTTP_CONNECTION_ERROR:
      if (t.final_head) return err(texts::kBody, url, {std::string(texts::kReadBody), sys});
      // The server closed the connection before any answer came.
      return err(texts::kSend, url,
                 {std::string(texts::kSendRequest), std::string(texts::kConnection), sys});
    default:
      if (t.final_head) return err(texts::kBody, url, {sys});
      return err(texts::kSend, url, {sys});
  }
}

// Reads the head of the answer into `t.result`.
bool read_head(HINTERNET h, Transfer& t) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  t.result = HttpResult{};
  t.result.status = static_cast<long>(status);
  size = 0;
  ::WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  raw.resize(size / sizeof(wchar_t));
  std::string head = from_latin1(raw);
  std::string_view rest(head);
  bool first = true;
  while (!rest.empty()) {
    std::size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    if (first) {
      // "HTTP/1.1 200 OK": the reason is what follows the code, possibly nothing.
      first = false;
      std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view after = line.substr(sp + 1);
        std::size_t i = 0;
        while (i < after.size() && i < 3 && std::isdigit(static_cast<unsigned char>(after[i]))) {
          ++i;
        }
        t.result.reason = std::string(trim(after.substr(i)));
      }
      continue;
    }
    if (line.empty()) continue;
    if ((line.front() == ' ' || line.front() == '\t') && !t.result.headers.empty()) {
      auto& v = t.result.headers.back().second;
      v += ' ';
      v += trim(line);
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    t.result.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                  std::string(trim(line.substr(colon + 1))));
  }
  return true;
}

// Sends the body after the head: the streamed one through its reader, exactly as long as
// announced.
bool send_streamed(HINTERNET h, Transfer& t) {
  std::string buf(kReadPiece, '\0');
  std::uint64_t sent = 0;
  while (sent < t.req.reader_length) {
    auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, t.req.reader_length - sent));
    auto got = http_common::read_body_piece(t.req, buf.data(), want);
    if (!got) {
      t.reader_error = std::move(got).error();
      return false;
    }
    std::size_t off = 0;
    while (off < *got) {
      if (!t.budget->arm(h)) {
        ::SetLastError(ERROR_WINHTTP_TIMEOUT);
        return false;
      }
      DWORD wrote = 0;
      if (!::WinHttpWriteData(h, buf.data() + off, static_cast<DWORD>(*got - off), &wrote)) {
        return false;
      }
      off += wrote;
    }
    sent += *got;
  }
  return true;
}

Expected<HttpResult, HttpError> run(HINTERNET session, const HttpClientOptions& opts,
                                    const HttpRequest& req, const BodySink& sink) {
  if (session == nullptr) {
    return unexpected(HttpError{std::string(texts::kBuilder), {std::string(texts::kOutOfMemory)}});
  }
  auto scheme = http_common::url_scheme(req.url);
  if (!scheme || req.url.find('\0') != std::string::npos) {
    return unexpected(HttpError{std::string(texts::kBuilder), {std::string(texts::kNoBase)}});
  }
  if (*scheme != "http" && *scheme != "https") {
    return unexpected(
        HttpError{for_url(texts::kBuilder, req.url), {std::string(texts::kBadScheme)}});
  }
  if (!http_common::port_in_range(req.url)) {
    return unexpected(HttpError{std::string(texts::kBuilder), {std::string(texts::kBadPort)}});
  }
  auto parsed = boost::urls::parse_uri(req.url);
  if (!parsed) {
    return unexpected(HttpError{std::string(texts::kBuilder), {parsed.error().message()}});
  }
  boost::urls::url current(*parsed);
  std::string sent_url(current.buffer());

  std::wstring extra;
  // The credentials of the request, kept apart: a redirect to another origin goes without them.
  std::wstring credentials;
  bool has_accept = false;
  for (const auto& [name, value] : req.headers) {
    if (!http_common::valid_header_name(name)) {
      return unexpected(
          HttpError{for_url(texts::kBuilder, sent_url), {std::string(texts::kBadHeaderName)}});
    }
    // The value is left out of the error: it is often a secret.
    if (!http_common::valid_header_value(value)) {
      return unexpected(
          HttpError{for_url(texts::kBuilder, sent_url), {std::string(texts::kBadHeaderValue)}});
    }
    const std::string key = lower(name);
    if (key == "accept") has_accept = true;
    const bool secret = key == "authorization" || key == "cookie" || key == "proxy-authorization";
    (secret ? credentials : extra) += latin1(name) + L": " + latin1(value) + L"\r\n";
  }
  if (!has_accept) extra += L"Accept: */*\r\n";

  const auto first = target_of(current);
  const auto same_origin = [&first](const Target& next) {
    return first && next.secure == first->secure && next.port == first->port &&
           lower(win32::narrow(next.host)) == lower(win32::narrow(first->host));
  };

  Transfer t(req, sink);
  const Budget budget(opts.total_timeout, opts.connect_timeout);
  t.budget = &budget;
  std::string method = req.method;
  bool with_body = true;  // dropped when a redirect turns the request into a GET
  long redirects = 0;
  int resends = 0;
  for (;;) {
    auto target = target_of(current);
    if (!target) {
      if (redirects > 0) return unexpected(err(texts::kRedirect, sent_url, {target.error()}));
      return unexpected(HttpError{for_url(texts::kBuilder, sent_url), {target.error()}});
    }
    Internet conn(::WinHttpConnect(session, target->host.c_str(), target->port, 0));
    if (!conn) return unexpected(classify(::GetLastError(), t, false, sent_url));
    auto wmethod = win32::widen(method);
    if (!wmethod) {
      return unexpected(HttpError{for_url(texts::kBuilder, sent_url), {"invalid method"}});
    }
    const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                        (target->secure ? WINHTTP_FLAG_SECURE : 0);
    HINTERNET raw =
        ::WinHttpOpenRequest(conn.get(), wmethod->c_str(), target->object.c_str(), nullptr,
                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (raw == nullptr) return unexpected(classify(::GetLastError(), t, false, sent_url));
    t.request = raw;
    struct Release {
      Transfer& t;
      ~Release() {
        if (t.request != nullptr) ::WinHttpCloseHandle(std::exchange(t.request, nullptr));
      }
    } release{t};
    if (!budget.arm(raw)) return unexpected(classify(0, t, true, sent_url));

    t.host = target->host;
    t.check_roots = target->secure && opts.built_in_roots;
    DWORD off = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(raw, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);

    const bool carries = method == "POST" || method == "PUT" || method == "PATCH";
    const bool streamed = with_body && static_cast<bool>(req.reader);
    const bool inline_body = with_body && !streamed && (carries || !req.body.empty());
    std::wstring headers = extra;
    if (same_origin(*target)) headers += credentials;
    DWORD total = 0;
    if (streamed) {
      total = static_cast<DWORD>(std::min<std::uint64_t>(req.reader_length, 0xFFFFFFFEu));
      if (req.reader_length > 0xFFFFFFFEu) {
        // Beyond 4 GiB WinHTTP takes the length from the header instead.
        headers += L"Content-Length: " + std::to_wstring(req.reader_length) + L"\r\n";
        total = WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH;
      }
    } else if (inline_body) {
      total = static_cast<DWORD>(req.body.size());
    }
    const auto ctx = reinterpret_cast<DWORD_PTR>(&t);
    BOOL ok = ::WinHttpSendRequest(
        raw, headers.c_str(), static_cast<DWORD>(headers.size()),
        inline_body ? const_cast<char*>(req.body.data()) : WINHTTP_NO_REQUEST_DATA,
        inline_body ? total : 0, total, ctx);
    if (ok && streamed) ok = send_streamed(raw, t) ? TRUE : FALSE;
    if (ok && !budget.arm(raw)) return unexpected(classify(0, t, true, sent_url));
    if (ok) ok = ::WinHttpReceiveResponse(raw, nullptr);
    if (ok && !read_head(raw, t)) ok = FALSE;
    if (!ok) {
      const DWORD code = ::GetLastError();
      // A kept connection that the server had closed: the same request once more on a new one.
      if (code == ERROR_WINHTTP_RESEND_REQUEST && ++resends <= 2 && !t.reader_error &&
          (!streamed || (req.rewind && req.rewind()))) {
        continue;
      }
      return unexpected(classify(code, t, budget.expired(), sent_url));
    }

    auto location = t.result.header("location");
    if (opts.max_redirects > 0 && http_common::is_followed_redirect(t.result.status) && location) {
      t.redirect_pending = true;
      if (++redirects > opts.max_redirects) {
        return unexpected(err(texts::kRedirect, sent_url, {std::string(texts::kTooManyRedirects)}));
      }
      auto ref = boost::urls::parse_uri_reference(*location);
      boost::urls::url next;
      if (!ref || !boost::urls::resolve(current, *ref, next)) {
        t.redirect_error = ref ? std::string(texts::kNoBase) : ref.error().message();
        return unexpected(classify(0, t, false, sent_url));
      }
      auto next_scheme = next.scheme();
      if (next_scheme != "http" && next_scheme != "https") {
        t.redirect_error = std::string(texts::kBadScheme);
        return unexpected(classify(0, t, false, sent_url));
      }
      // As curl does: 303 turns everything but HEAD into GET, 301 and 302 turn POST into GET;
      // 307 and 308 send the same request again, a streamed body from its start.
      const long st = t.result.status;
      if ((st == 303 && method != "HEAD") || ((st == 301 || st == 302) && method == "POST")) {
        method = "GET";
        with_body = false;
      } else if (with_body && req.reader && (!req.rewind || !req.rewind())) {
        return unexpected(err(texts::kSend, sent_url, {"necessary data rewind wasn't possible"}));
      }
      current = std::move(next);
      sent_url = std::string(current.buffer());
      t.redirect_pending = false;
      continue;
    }

    t.final_head = true;
    if (method == "HEAD") return std::move(t.result);
    std::string buf(kReadPiece, '\0');
    std::uint64_t received = 0;
    for (;;) {
      if (!budget.arm(raw)) return unexpected(classify(0, t, true, sent_url));
      // A read waits until its buffer is full; asking what has arrived first hands every piece
      // on as it comes, so that a peer that stops midway leaves all it sent with the receiver.
      DWORD ready = 0;
      if (!::WinHttpQueryDataAvailable(raw, &ready)) {
        return unexpected(classify(::GetLastError(), t, budget.expired(), sent_url));
      }
      // At the end (none ready) the read is still made: it is what hands the connection back
      // for the next request.
      DWORD got = 0;
      if (!::WinHttpReadData(raw, buf.data(), ready == 0 ? kReadPiece : std::min(ready, kReadPiece),
                             &got)) {
        return unexpected(classify(::GetLastError(), t, budget.expired(), sent_url));
      }
      if (got == 0) break;
      received += got;
      std::string_view chunk(buf.data(), got);
      if (t.to_sink()) {
        if (!t.sink(chunk)) {
          t.sink_stopped = true;
          return unexpected(classify(0, t, false, sent_url));
        }
      } else {
        t.result.body.append(chunk);
      }
    }
    // A body that ends before its announced length is a broken transfer, not a short file.
    if (auto len = t.result.header("content-length");
        len && !t.result.header("transfer-encoding")) {
      std::uint64_t want = 0;
      bool number = !len->empty();
      for (char c : *len) {
        if (c < '0' || c > '9') number = false;
        want = want * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (number && received < want) {
        return unexpected(err(texts::kBody, sent_url,
                              {std::string(texts::kReadBody), "transfer closed with " +
                                                                  std::to_string(want - received) +
                                                                  " bytes remaining to read"}));
      }
    }
    return std::move(t.result);
  }
}

}  // namespace

struct HttpClient::Impl {
  // WinHTTP keeps the live connections of a session handle and is safe from many threads.
  Internet session;
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  impl_ = std::make_unique<Impl>();
  impl_->session.reset(open_session(options_));
}

HttpClient::~HttpClient() = default;

bool http_common::settings_usable(const HttpClientOptions& options) {
  HINTERNET probe = open_session(options);
  if (probe == nullptr) return false;
  ::WinHttpCloseHandle(probe);
  return true;
}

Expected<HttpResult, HttpError> HttpClient::fetch(const HttpRequest& req, const BodySink& sink) {
  return run(impl_->session.get(), options_, req, sink);
}

Expected<HttpResult, HttpError> HttpSession::perform(const HttpRequest& req, const BodySink& sink) {
  const auto& opts = impl_->client->options();
  // A session handle of its own: its connection serves this job's requests alone.
  if (!impl_->handle) {
    impl_->handle = {open_session(opts), [](void* h) { ::WinHttpCloseHandle(h); }};
  }
  return run(static_cast<HINTERNET>(impl_->handle.get()), opts, req, sink);
}

}  // namespace qor::platform
