// libFuzzer target for the URL parser that peer hosts and peer request URLs are read with.

#include "wire/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = qor::wire::parse_url(input);
  auto host = qor::wire::url_host(input);
  check(host.has_value() == (url && !url->host.empty()));
  (void)qor::wire::is_plain_host(input);
  if (!url) return 0;
  if (host && url->special) {
    // A host read from a web URL stands as the host of a URL made for the phone.
    check(qor::wire::is_plain_host(*host));
    check(host->find_first_of(" \t\r\n/?#@") == std::string::npos);
  }
  if (!url->special || url->scheme == "file") return 0;
  // What a peer request is built on reads back as itself.
  const std::string base = qor::wire::url_without_query(*url);
  check(base.find_first_of(" \t\r\n\\#?") == std::string::npos);
  auto again = qor::wire::parse_url(base);
  check(again.has_value());
  check(qor::wire::url_without_query(*again) == base);
  check(again->host == url->host && again->port == url->port && again->path == url->path);
  return 0;
}
