#include "files/ranges.hpp"

#include <algorithm>
#include <vector>

namespace qor::files {

namespace {

using Kind = RangeDecision::Kind;

bool is_visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7f) || u == '\t';
  });
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

struct Span {
  std::uint64_t first;
  std::uint64_t last;
};

// One range against the size; nullopt when it does not parse, `ok` false when it is
// unsatisfiable.
std::optional<Span> parse_one(std::string_view item, std::uint64_t size, bool& ok) {
  ok = true;
  std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = item.substr(0, dash);
  std::string_view b = item.substr(dash + 1);
  if (a.empty()) {
    auto suffix = parse_digits(b);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) {
      ok = false;
      return Span{0, 0};
    }
    std::uint64_t len = std::min(*suffix, size);
    return Span{size - len, size - 1};
  }
  auto first = parse_digits(a);
  if (!first) return std::nullopt;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = parse_digits(b);
    if (!l) return std::nullopt;
    if (*l < *first) {
      ok = false;
      return Span{0, 0};
    }
    last = std::min(*l, last);
  }
  if (size == 0 || *first >= size) {
    ok = false;
    return Span{0, 0};
  }
  return Span{*first, last};
}

}  // namespace

RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size) {
  RangeDecision out;
  if (!header || !is_visible_ascii(*header)) return out;
  std::string_view v = *header;
  std::size_t eq = v.find('=');
  if (eq == std::string_view::npos) {
    out.kind = Kind::Unsatisfiable;
    return out;
  }
  if (!ieq(v.substr(0, eq), "bytes")) return out;  // another unit: ignored
  std::string_view rest = v.substr(eq + 1);
  std::vector<Span> spans;
  bool unsatisfiable = false;
  bool first_item = true;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    if (!first_item) {
      while (!item.empty() && is_ows(item.front())) item.remove_prefix(1);
    }
    while (!item.empty() && is_ows(item.back())) item.remove_suffix(1);
    first_item = false;
    bool ok = true;
    auto span = parse_one(item, size, ok);
    if (!span) {
      out.kind = Kind::Unsatisfiable;
      return out;
    }
    if (!ok) unsatisfiable = true;
    spans.push_back(*span);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (unsatisfiable) {
    out.kind = Kind::Unsatisfiable;
    return out;
  }
  if (spans.size() == 1) {
    out.kind = Kind::Single;
    out.first = spans[0].first;
    out.last = spans[0].last;
    return out;
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first <= spans[i - 1].last) {
      out.kind = Kind::Overlapping;
      return out;
    }
  }
  out.kind = Kind::Multiple;
  return out;
}

}  // namespace qor::files
