#pragma once
// Host names of peer URLs, by the host rules of the WHATWG URL standard, and the check that an
// address can stand as the host of a URL made for the phone.

#include <optional>
#include <string>
#include <string_view>

namespace qor::device {

// The host of `url` read as an absolute URL, as the URL standard serialises it (a domain of a
// special scheme lower-cased and in ASCII, an IPv4 address in dotted form, an IPv6 address in
// brackets); nothing when the text is no absolute URL or the URL has no host.
std::optional<std::string> url_host(std::string_view url);

// Whether `ip` is a host and nothing else, so that a URL built around it reaches that host: no
// path, query, user or port can ride in with it.
bool is_plain_host(std::string_view ip);

}  // namespace qor::device
