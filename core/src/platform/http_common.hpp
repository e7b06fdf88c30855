#pragma once
// The system-independent half of the HTTP client: the checks a request passes before any
// system library sees it, and the shapes of the error texts. Both clients (libcurl, WinHTTP) use
// these, so that a request is refused, and a failure worded, the same way on every system.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "platform/http_texts.hpp"

// The certificate authorities both clients trust, built into the program (generated/ca_bundle.cpp).
extern const unsigned char qor_ca_bundle[];
extern const std::size_t qor_ca_bundle_size;

namespace qor::platform {

// A session's state, the same on every system: the client it belongs to, and the system client's
// handle that keeps the job's connection, with the closer of that handle.
struct HttpSession::Impl {
  std::shared_ptr<HttpClient> client;
  std::unique_ptr<void, void (*)(void*)> handle{nullptr, nullptr};
};

}  // namespace qor::platform

namespace qor::platform::http_common {

inline std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

inline bool is_token_char(unsigned char c) {
  return std::isalnum(c) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

inline bool valid_header_name(std::string_view n) {
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

// Visible bytes, spaces, tabs and bytes above 0x7F; never a line break, so that no value can
// add a header or a request of its own.
inline bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

// The scheme of an absolute URL (RFC 3986: a letter, then letters, digits, "+", "-", "."),
// lower-cased, or nothing.
inline std::optional<std::string> url_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto first = static_cast<unsigned char>(url[0]);
  if (std::isalpha(first) == 0) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return lower(url.substr(0, colon));
}

// Whether the port of an absolute URL, when it names one, is a number from 0 to 65535. Boost.URL
// takes any digits there, curl does not: the check is made before either sees the URL.
inline bool port_in_range(std::string_view url) {
  auto at = url.find("://");
  if (at == std::string_view::npos) return true;
  auto authority = url.substr(at + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto user = authority.rfind('@'); user != std::string_view::npos) {
    authority.remove_prefix(user + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return true;  // the parser refuses it
    authority.remove_prefix(close + 1);
  }
  auto colon = authority.find(':');
  if (colon == std::string_view::npos) return true;
  unsigned long port = 0;
  for (char c : authority.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<unsigned long>(c - '0');
    if (port > 65535) return false;
  }
  return true;
}

// "<text> for url (<url>)".
inline std::string for_url(std::string_view text, std::string_view url) {
  std::string out(text);
  out += http_texts::kForUrl;
  out += url;
  out += ")";
  return out;
}

inline bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The next piece of a streamed body from the request's reader: at most `want` bytes, and never
// none, as a body shorter than announced would leave the peer waiting for bytes that never come.
// The error is the text of the failure.
inline Expected<std::size_t, std::string> read_body_piece(const HttpRequest& req, char* buf,
                                                          std::size_t want) {
  auto got = req.reader(buf, want);
  if (got && (*got == 0 || *got > want)) return unexpected(std::string(http_texts::kBodyShort));
  return got;
}

// Whether the system's client takes these settings; HttpClient::create falls back to the
// defaults when it does not. Each client has its own.
bool settings_usable(const HttpClientOptions& options);

}  // namespace qor::platform::http_common
