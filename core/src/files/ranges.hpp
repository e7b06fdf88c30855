#pragma once
// The byte ranges a download asks for, checked against the file's size.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qor::files {

struct RangeDecision {
  enum class Kind {
    Whole,          // no usable range header: the whole file
    Single,         // one satisfiable range: [first, last]
    Unsatisfiable,  // unparseable, or a range that cannot be served
    Overlapping,    // several ranges, two of them sharing a byte
    Multiple,       // several ranges without overlap
  };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// `header` is the value of the range header, when present.
RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace qor::files
