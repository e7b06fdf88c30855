// Implements platform/http_client.hpp with libcurl; the system-independent half is
// platform/http_common.hpp.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "platform/http_client.hpp"
#include "platform/http_common.hpp"
#include "platform/http_texts.hpp"
#include "platform/system.hpp"

namespace qor::platform {

namespace texts = http_texts;

namespace {

// Idle handles kept for `fetch`; each keeps its own live connections.
constexpr std::size_t kPoolSize = 8;
// Larger pieces than curl's 16 KiB default cut the system calls of a big file by a lot.
constexpr long kBufferSize = 256 * 1024;
// Bounds how many bytes curl asks `on_read` for at a time when a body is streamed.
constexpr long kUploadBufferSize = 256 * 1024;
// A peer that vanishes from the network without closing its connections is noticed within a
// couple of minutes instead of holding a transfer open forever.
constexpr long kKeepIdle = 30;
// Both are seconds: the first probe follows 30 s of silence, then one every 10 s; how many
// unanswered probes end the connection is left to the system.
constexpr long kKeepInterval = 10;

// curl_global_init must finish before any other curl call and must not run twice at once; the
// constructor and `settings_usable` both go through here.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// DNS answers and TLS sessions pooled across every handle of one client, so a new connection can
// skip the lookup and resume a TLS session. One mutex per kind of curl data, indexed by
// `curl_lock_data`, so different kinds never block each other.
struct Share {
  CURLSH* handle = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  Share() {
    handle = curl_share_init();
    // A null handle is passed on as is; `apply_settings` then leaves the easy handle unshared.
    if (handle == nullptr) return;
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    // curl calls back with this address, so a Share must stay where it was built; declaring the
    // copy members deleted also leaves it with no move.
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() {
    if (handle != nullptr) curl_share_cleanup(handle);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  // The access mode is ignored: readers and writers alike take the lock exclusively.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->locks[data].unlock();
  }
};

// The built-in roots as a sealed in-memory file of this process, named by its descriptor. curl
// copies a CA blob into every request it prepares (about 200 KiB, even for plain http on a kept
// connection); a file name costs a few bytes, and the file is only read for a new TLS connection.
// Null where such a file cannot be made; the blob serves then.
const char* roots_file() {
  // Built once per process, on first use, under the language's guard for static locals; an empty
  // string marks any failure. On success the descriptor stays open for the life of the process,
  // because the path names it.
  static const std::string path = []() -> std::string {
    int fd = ::memfd_create("qor-roots", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return {};
    std::size_t done = 0;
    // Loops because write may take fewer bytes than offered; a return of 0 is handled like an
    // error, with no retry.
    while (done < qor_ca_bundle_size) {
      ssize_t n = ::write(fd, qor_ca_bundle + done, qor_ca_bundle_size - done);
      if (n <= 0) {
        ::close(fd);
        return {};
      }
      done += static_cast<std::size_t>(n);
    }
    // After these seals nobody can change the content or its size, nor lift the seals.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
      ::close(fd);
      return {};
    }
    std::string p = "/proc/self/fd/" + std::to_string(fd);
    // Confirms that curl will be able to open the file through /proc before its name is handed
    // out.
    if (::access(p.c_str(), R_OK) != 0) {
      ::close(fd);
      return {};
    }
    return p;
  }();
  return path.empty() ? nullptr : path.c_str();
}

// The client's settings on one handle. `strict` stops at the first setting that this libcurl
// refuses, so that `create` can fall back to the defaults.
CURLcode apply_settings(CURL* h, const HttpClientOptions& o, CURLSH* share, bool strict) {
  // Every setting is still tried after a failure; only the first error code is kept.
  CURLcode first = CURLE_OK;
  auto set = [&](CURLcode rc) {
    if (rc != CURLE_OK && first == CURLE_OK) first = rc;
  };
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  if (share != nullptr) set(curl_easy_setopt(h, CURLOPT_SHARE, share));
  // An empty proxy plus `*` for no-proxy also overrides proxy variables in the environment.
  if (!o.use_proxies) {
    set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
  }
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(o.connect_timeout ? o.connect_timeout->count() : 0)));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(o.total_timeout ? o.total_timeout->count() : 0)));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, o.max_redirects > 0 ? 1L : 0L));
  set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, o.max_redirects));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  // Clearing CAPATH keeps the system's certificate directory out of the check, so only the
  // built-in roots count.
  if (o.built_in_roots) {
    set(curl_easy_setopt(h, CURLOPT_CAINFO, roots_file()));
    set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
    if (roots_file() == nullptr) {
      // NOCOPY makes curl read `qor_ca_bundle` in place, so the bundle has to outlive the handle;
      // the cast only satisfies curl's non-const field.
      curl_blob blob{const_cast<unsigned char*>(qor_ca_bundle), qor_ca_bundle_size,
                     CURL_BLOB_NOCOPY};
      set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
    }
  }
  set(curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L));
  set(curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepIdle));
  set(curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepInterval));
  set(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize));
  set(curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize));
  // In the lenient mode refused settings are ignored, and the request runs with whatever did
  // apply.
  return strict ? first : CURLE_OK;
}

// The state of one request while curl runs it.
struct Transfer {
  // Holds references only: the request and the sink must live until curl_easy_perform returns,
  // which `run` guarantees.
  Transfer(const HttpRequest& r, const BodySink& s) : req(r), sink(s) {}
  const HttpRequest& req;
  const BodySink& sink;
  bool follow = false;
  HttpResult result;
  bool in_head = false;
  bool final_head = false;        // the head whose body is delivered has fully arrived
  bool redirect_pending = false;  // a redirect's head arrived and curl goes on to its target
  bool sink_stopped = false;
  std::optional<std::string> reader_error;
  std::uint64_t sent = 0;

  // A 2xx head must be complete first. A followed 302 with a location only sets
  // `redirect_pending`, so its body lands in `result.body` and is wiped when the next status line
  // arrives; a 404 sets `final_head` but fails the range, so its error text stays in the result.
  bool to_sink() const {
    return sink && final_head && result.status >= 200 && result.status <= 299;
  }
};

// curl calls this for every header line, CRLF included, of every head in the exchange: 1xx interim
// answers, redirects and the final one. Returning anything other than the line's length would
// abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // Each new status line starts a fresh result, so only the last head survives.
    t.result = HttpResult{};
    t.in_head = true;
    t.final_head = false;
    t.redirect_pending = false;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      long code = 0;
      std::size_t i = 0;
      // Reads at most three leading digits: "HTTP/1.1 204 No Content\r\n" gives rest "204 No
      // Content\r\n", status 204 and, once trimmed, reason "No Content".
      for (; i < rest.size() && i < 3 && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) {
        code = code * 10 + (rest[i] - '0');
      }
      t.result.status = code;
      t.result.reason = std::string(http_common::trim(rest.substr(i)));
    }
    return line.size();
  }
  if (!t.in_head) return line.size();  // trailers of a chunked body
  // A blank line ends a head. A 1xx head sets neither flag, so the next status line simply
  // replaces it.
  if (line == "\r\n" || line == "\n") {
    t.in_head = false;
    if (t.result.status >= 200) {
      if (t.follow && http_common::is_followed_redirect(t.result.status) &&
          t.result.header("location")) {
        t.redirect_pending = true;
      } else {
        t.final_head = true;
      }
    }
    return line.size();
  }
  // A line opening with a space or tab continues the previous value: "X: a" followed by " b" gives
  // "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !t.result.headers.empty()) {
    auto& v = t.result.headers.back().second;
    v += ' ';
    v += http_common::trim(line);
    return line.size();
  }
  // Lines with no colon are skipped; otherwise the name is lower-cased and both parts are trimmed.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  t.result.headers.emplace_back(http_common::lower(http_common::trim(line.substr(0, colon))),
                                std::string(http_common::trim(line.substr(colon + 1))));
  return line.size();
}

// Returning 0 instead of the chunk's size makes curl abort with a write error; `sink_stopped` lets
// `classify` name the real cause.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  if (t.to_sink()) {
    if (!t.sink(chunk)) {
      t.sink_stopped = true;
      return 0;
    }
  } else {
    t.result.body.append(chunk);
  }
  return chunk.size();
}

std::size_t on_read(char* buf, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  // Counts against the announced length, so the reader is never asked past `reader_length` bytes,
  // even if it holds more.
  std::uint64_t left = t.req.reader_length - t.sent;
  if (left == 0) return 0;
  auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
  auto got = http_common::read_body_piece(t.req, buf, want);
  if (!got) {
    // The text is kept for `classify`, since curl itself only reports an abort by the callback.
    t.reader_error = std::move(got).error();
    return CURL_READFUNC_ABORT;
  }
  t.sent += *got;
  return *got;
}

// Only a rewind to byte 0 is supported; anything else, or a missing or failing `rewind`, makes
// curl fail rather than resend.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET || !t.req.rewind || !t.req.rewind()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  // Restarts the count so `on_read` again offers the full `reader_length`.
  t.sent = 0;
  return CURL_SEEKFUNC_OK;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The causes below the top-level text, from what curl reports.
HttpError classify(CURLcode rc, const Transfer& t, long os_errno, const std::string& curl_text,
                   bool connected, const std::string& url) {
  // Prefers curl's own message for this transfer and falls back to the generic text for the code;
  // `sys` likewise prefers the OS error text when there is one.
  std::string detail = curl_text.empty() ? std::string(curl_easy_strerror(rc)) : curl_text;
  std::string sys =
      os_errno != 0
          ? error_text(std::error_code(static_cast<int>(os_errno), std::system_category()))
          : detail;
  auto err = [&](std::string_view top, std::vector<std::string> causes) {
    return HttpError{http_common::for_url(top, url), std::move(causes)};
  };
  const std::string connect(texts::kConnect);
  const std::string send_req(texts::kSendRequest);

  // Failures caused by the callbacks come first: curl reports them as generic abort or write codes
  // that the switch would mislabel.
  if (t.reader_error) return err(texts::kBody, {*t.reader_error});
  if (t.sink_stopped) return err(texts::kBody, {std::string(texts::kSinkStopped)});
  switch (rc) {
    case CURLE_TOO_MANY_REDIRECTS:
      return err(texts::kRedirect, {std::string(texts::kTooManyRedirects)});
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      // A malformed or unsupported URL is the redirect target's fault while a redirect is pending,
      // the request's own if nothing connected, and otherwise a send failure.
      if (t.redirect_pending) return err(texts::kRedirect, {detail});
      if (!connected) return err(texts::kBuilder, {detail});
      return err(texts::kSend, {send_req, detail});
    case CURLE_COULDNT_RESOLVE_HOST:
      return err(texts::kSend, {connect, std::string(texts::kDns), detail});
    case CURLE_COULDNT_CONNECT:
      // A refused connection reads as kSend with causes kConnect, kTcpConnect and the OS text,
      // outermost first.
      return err(texts::kSend, {connect, std::string(texts::kTcpConnect), sys});
    case CURLE_OPERATION_TIMEDOUT:
      // A time-out after the final head is a body failure; before it, whether a connection existed
      // decides whether kConnect leads the causes.
      if (t.final_head) return err(texts::kBody, {std::string(texts::kTimedOut)});
      if (!connected) return err(texts::kSend, {connect, std::string(texts::kTimedOut)});
      return err(texts::kSend, {std::string(texts::kTimedOut)});
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return err(texts::kSend, {connect, detail});
    case CURLE_GOT_NOTHING:
      return err(texts::kSend, {send_req, std::string(texts::kClosedEarly)});
    case CURLE_PARTIAL_FILE:
      return err(texts::kBody, {std::string(texts::kReadBody), detail});
    case CURLE_BAD_CONTENT_ENCODING:
      return err(texts::kDecode, {detail});
    case CURLE_OUT_OF_MEMORY:
      return err(t.final_head ? texts::kBody : texts::kSend, {std::string(texts::kOutOfMemory)});
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      if (t.final_head) return err(texts::kBody, {std::string(texts::kReadBody), sys});
      return err(texts::kSend, {send_req, std::string(texts::kConnection), sys});
    default:
      if (t.final_head) return err(texts::kBody, {detail});
      return err(texts::kSend, {detail});
  }
}

// The top text names the URL only when one is given.
Unexpected<HttpError> builder_error(std::string_view cause, const std::string* url = nullptr) {
  return unexpected(HttpError{
      url != nullptr ? http_common::for_url(texts::kBuilder, *url) : std::string(texts::kBuilder),
      {std::string(cause)}});
}

// The request's URL: absolute, http or https, and `sent` exactly what curl will send.
struct CheckedUrl {
  std::unique_ptr<CURLU, UrlDeleter> handle;
  std::string sent;
};

Expected<CheckedUrl, HttpError> check_url(const std::string& url) {
  auto scheme = http_common::url_scheme(url);
  // An embedded NUL is refused because curl takes a C string and would silently cut the URL short
  // there.
  if (!scheme || url.find('\0') != std::string::npos) return builder_error(texts::kNoBase);
  if (*scheme != "http" && *scheme != "https") return builder_error(texts::kBadScheme, &url);
  if (!http_common::port_in_range(url)) return builder_error(texts::kBadPort);
  CheckedUrl out{std::unique_ptr<CURLU, UrlDeleter>(curl_url()), url};
  if (!out.handle) return builder_error(texts::kOutOfMemory);
  // curl_url_set rejects what it cannot parse; its message becomes the cause.
  if (CURLUcode uc = curl_url_set(out.handle.get(), CURLUPART_URL, url.c_str(), 0);
      uc != CURLUE_OK) {
    return builder_error(curl_url_strerror(uc));
  }
  // If curl cannot render the URL back, `sent` keeps the caller's text.
  if (char* s = nullptr; curl_url_get(out.handle.get(), CURLUPART_URL, &s, 0) == CURLUE_OK) {
    out.sent = s;
    curl_free(s);
  }
  return out;
}

struct HeaderList {
  std::unique_ptr<curl_slist, SlistDeleter> list;
  bool has_content_type = false;

  // curl_slist_append leaves the old list intact on failure, so the owner is swapped only after
  // success; release before reset keeps the nodes now reachable from `n` from being freed.
  bool add(const std::string& line) {
    curl_slist* n = curl_slist_append(list.get(), line.c_str());
    if (n == nullptr) return false;
    (void)list.release();
    list.reset(n);
    return true;
  }
};

// The request's own headers, checked, then the removal of what curl would add by itself.
Expected<HeaderList, HttpError> build_headers(const HttpRequest& req, const std::string& url) {
  HeaderList out;
  for (const auto& [name, value] : req.headers) {
    if (!http_common::valid_header_name(name)) return builder_error(texts::kBadHeaderName, &url);
    // The value is left out of the error: it is often a secret.
    if (!http_common::valid_header_value(value)) return builder_error(texts::kBadHeaderValue, &url);
    if (http_common::lower(name) == "content-type") out.has_content_type = true;
    // curl sends "Name;" as a header with an empty value, whereas "Name:" would remove the header.
    if (!(value.empty() ? out.add(name + ";") : out.add(name + ": " + value))) {
      return builder_error(texts::kOutOfMemory);
    }
  }
  // A bare "Expect:" removes curl's own Expect header, so uploads never wait for a 100 Continue.
  // Its result is not checked, so on allocation failure curl keeps that header.
  out.add("Expect:");
  return out;
}

// The method and how the body goes out: streamed from `reader`, or from memory, where curl sends
// a small one in the same write as the head.
void set_method(CURL* h, const HttpRequest& req, Transfer& t, HeaderList& headers) {
  const std::string& m = req.method;
  bool carries_body = m == "POST" || m == "PUT" || m == "PATCH";
  // UPLOAD sends a PUT by default, hence the custom method for anything else; INFILESIZE announces
  // the length in advance.
  if (req.reader) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.reader_length));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &on_seek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
    if (m != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (carries_body || !req.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    // curl would name the body a form otherwise.
    if (!headers.has_content_type) headers.add("Content-Type:");
  } else if (m == "HEAD") {
    // curl then asks for no answer body.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (m != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
}

// `errbuf` must hold CURL_ERROR_SIZE bytes and outlive curl_easy_perform; both callbacks receive
// the same Transfer.
void set_callbacks(CURL* h, Transfer& t, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
}

// The answer, or the error named after what curl saw of the connection; then the handle is
// cleared of everything that points into the request's frame.
Expected<HttpResult, HttpError> collect(CURL* h, CURLcode rc, Transfer& t, const char* errbuf,
                                        std::string sent_url) {
  // After redirects the effective URL replaces the requested one in error texts.
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective != nullptr) {
    sent_url = effective;
  }
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  // A connect time or a local port each count as evidence of a connection, so one reported without
  // the other is still seen as connected.
  curl_off_t connect_time = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time);
  long last_port = 0;
  curl_easy_getinfo(h, CURLINFO_LOCAL_PORT, &last_port);
  // The text is copied out because the reset below detaches the error buffer.
  std::string curl_text = errbuf;
  // Drops every option pointing into this request (Transfer, error buffer, URL handle, headers,
  // body) before they go out of scope; the handle keeps its live connections and caches, which is
  // what lets the pool and a session reuse them.
  curl_easy_reset(h);

  if (rc != CURLE_OK) {
    return unexpected(
        classify(rc, t, os_errno, curl_text, connect_time > 0 || last_port > 0, sent_url));
  }
  return std::move(t.result);
}

// Settings are applied anew on each call because `collect` resets the handle; their errors are
// ignored here, `create` having checked them already.
Expected<HttpResult, HttpError> run(CURL* h, const HttpClientOptions& opts, CURLSH* share,
                                    const HttpRequest& req, const BodySink& sink) {
  if (h == nullptr) return builder_error(texts::kOutOfMemory);
  apply_settings(h, opts, share, false);
  auto url = check_url(req.url);
  if (!url) return unexpected(std::move(url).error());
  auto headers = build_headers(req, url->sent);
  if (!headers) return unexpected(std::move(headers).error());

  Transfer t(req, sink);
  t.follow = opts.max_redirects > 0;
  curl_easy_setopt(h, CURLOPT_CURLU, url->handle.get());
  set_method(h, req, t, *headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->list.get());
  char errbuf[CURL_ERROR_SIZE] = {0};
  set_callbacks(h, t, errbuf);
  CURLcode rc = curl_easy_perform(h);
  // `collect` resets the handle while the URL handle and header list it points to are still alive;
  // both are freed only when this function returns.
  return collect(h, rc, t, errbuf, std::move(url->sent));
}

}  // namespace

// The destructor body frees the idle handles before the members, so `share` outlives every handle
// that uses it; sessions keep the client, and with it the share, alive.
struct HttpClient::Impl {
  Share share;
  std::mutex pool_mu;
  std::vector<CURL*> idle;

  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
};

// Global init must precede Impl, whose Share calls curl_share_init.
HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  global_init();
  impl_ = std::make_unique<Impl>();
}

HttpClient::~HttpClient() = default;

// Tries the options strictly on a throwaway handle; if no handle can be made, the settings are
// reported unusable too, which sends `create` to the defaults.
bool http_common::settings_usable(const HttpClientOptions& options) {
  global_init();
  bool usable = false;
  if (CURL* probe = curl_easy_init(); probe != nullptr) {
    usable = apply_settings(probe, options, nullptr, true) == CURLE_OK;
    curl_easy_cleanup(probe);
  }
  return usable;
}

// Takes the most recently returned handle under the lock, but runs the request outside it, so
// concurrent fetches never wait on each other; a failed curl_easy_init reaches `run` as null and
// comes back as an out-of-memory error.
Expected<HttpResult, HttpError> HttpClient::fetch(const HttpRequest& req, const BodySink& sink) {
  CURL* h = nullptr;
  {
    std::lock_guard lock(impl_->pool_mu);
    if (!impl_->idle.empty()) {
      h = impl_->idle.back();
      impl_->idle.pop_back();
    }
  }
  if (h == nullptr) h = curl_easy_init();
  auto out = run(h, options_, impl_->share.handle, req, sink);
  if (h != nullptr) {
    std::lock_guard lock(impl_->pool_mu);
    // At most kPoolSize handles are kept: ten fetches at once create ten, the first eight returned
    // stay and the last two are freed.
    if (impl_->idle.size() < kPoolSize) {
      impl_->idle.push_back(h);
      h = nullptr;
    }
  }
  if (h != nullptr) curl_easy_cleanup(h);
  return out;
}

// The handle is made on first use and kept for the session's life, so its connection stays open
// between requests; a failed init leaves it empty, and the next call tries again.
Expected<HttpResult, HttpError> HttpSession::perform(const HttpRequest& req, const BodySink& sink) {
  if (!impl_->handle) impl_->handle = {curl_easy_init(), &curl_easy_cleanup};
  auto& c = *impl_->client;
  return run(static_cast<CURL*>(impl_->handle.get()), c.options_, c.impl_->share.handle, req, sink);
}

}  // namespace qor::platform
