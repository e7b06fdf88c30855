// Range and date headers come straight from the network: no input may crash their readers, and
// every range they accept must lie inside the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/http_date.hpp"
#include "common/http_date_parse.hpp"
#include "files/ranges.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the file size, small ones most often.
  const std::uint64_t sizes[] = {0, 1, 2, 10, 4096, UINT64_MAX / 2, UINT64_MAX};
  const std::uint64_t file_size = sizes[data[0] % 7];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto d = qor::files::decide_range(text, file_size);
  if (d.kind == qor::files::RangeDecision::Kind::Single) {
    if (d.first > d.last || d.last >= file_size) std::abort();
  }

  if (auto t = qor::parse_http_date(text, 2025)) {
    // A date that reads back must write out as a date that reads back the same.
    if (*t >= 0 && *t < 253402300800 &&
        qor::parse_http_date(qor::format_http_date(*t), 2025) != *t) {
      std::abort();
    }
  }
  return 0;
}
