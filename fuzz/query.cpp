// libFuzzer target for the query reader and the form-urlencoded parser and serializer.

#include "wire/query.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wire/utf8.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  for (const auto& [key, value] : qor::wire::parse_form_urlencoded(input)) {
    check(qor::wire::utf8_valid(key) && qor::wire::utf8_valid(value));
  }
  (void)qor::wire::read_query<qor::wire::PathQuery>(input);
  (void)qor::wire::read_query<qor::wire::LogQuery>(input);
  (void)qor::wire::read_query<qor::wire::DevLogQuery>(input);

  // The serializer's output parses back to the value (made UTF-8 as the parser makes it).
  std::string encoded = qor::wire::form_urlencode(input);
  check(encoded.find_first_of("&= ") == std::string::npos);
  auto pairs = qor::wire::parse_form_urlencoded("k=" + encoded);
  check(pairs.size() == 1 && pairs[0].first == "k");
  check(pairs[0].second == qor::wire::utf8_lossy(input));

  auto n = qor::wire::parse_query_u64(input);
  if (n) check(!input.empty());
  return 0;
}
