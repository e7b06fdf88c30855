#pragma once
// URLs of peers by the WHATWG URL standard: the parser the device tools read hosts with and the
// pull and the push form their request URLs from, and the check that an address can stand as
// the host of a URL made for the phone.

#include <optional>
#include <string>
#include <string_view>

namespace qor::wire {

// An absolute URL as the standard parses it, each part in its serialised form. A fragment is
// dropped: nothing here sends one.
struct Url {
  std::string scheme;    // lower case
  bool special = false;  // http, https, ws, wss, ftp or file
  std::string username;
  std::string password;
  std::string host;  // empty for a URL without one
  std::string port;  // decimal; empty when absent or the scheme's default
  std::string path;  // for special schemes "/" and the segments, dot segments resolved
  std::optional<std::string> query;
};

// Reads `text` by the basic URL parser without a base: spaces and control characters around it
// trimmed, tabs and line breaks inside removed, a backslash taken as "/" in special URLs.
// Nothing when the text is no valid absolute URL.
std::optional<Url> parse_url(std::string_view text);

// Scheme, credentials, host, port and path of `url`, without its query.
std::string url_without_query(const Url& url);

// The host of `url` read as an absolute URL, as the URL standard serialises it (a domain of a
// special scheme lower-cased and in ASCII, an IPv4 address in dotted form, an IPv6 address in
// brackets); nothing when the text is no absolute URL or the URL has no host.
std::optional<std::string> url_host(std::string_view url);

// Whether `ip` is a host and nothing else, so that a URL built around it reaches that host: no
// path, query, user or port can ride in with it.
bool is_plain_host(std::string_view ip);

}  // namespace qor::wire
