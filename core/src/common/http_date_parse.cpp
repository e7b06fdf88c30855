#include "common/http_date_parse.hpp"

#include <array>
#include <chrono>

namespace qor {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu",
                                                        "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool done() const { return pos_ == s_.size(); }
  bool lit(std::string_view l) {
    if (s_.substr(pos_, l.size()) != l) return false;
    pos_ += l.size();
    return true;
  }
  // Exactly `n` digits.
  bool digits(std::size_t n, int& out) {
    if (s_.size() - pos_ < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    out = v;
    return true;
  }
  template <std::size_t N>
  bool one_of(const std::array<std::string_view, N>& words, int* index = nullptr) {
    for (std::size_t i = 0; i < N; ++i) {
      if (lit(words[i])) {
        if (index != nullptr) *index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool time(int& h, int& m, int& sec) {
    return digits(2, h) && lit(":") && digits(2, m) && lit(":") && digits(2, sec);
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> to_seconds(int y, int month, int d, int h, int m, int s) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 0 || month > 11 || d < 1) return std::nullopt;
  int dim = kDaysIn[month] + (month == 1 && is_leap(y) ? 1 : 0);
  if (d > dim || h > 23 || m > 59 || s > 60) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(month + 1), static_cast<unsigned>(d)) * 86400 +
         h * 3600 + m * 60 + s;
}

std::optional<std::int64_t> imf_fixdate(std::string_view t) {
  Reader r(t);
  int day, month, year, h, m, s;
  if (r.one_of(kShortDays) && r.lit(", ") && r.digits(2, day) && r.lit(" ") &&
      r.one_of(kMonths, &month) && r.lit(" ") && r.digits(4, year) && r.lit(" ") &&
      r.time(h, m, s) && r.lit(" GMT") && r.done()) {
    return to_seconds(year, month, day, h, m, s);
  }
  return std::nullopt;
}

std::optional<std::int64_t> rfc850(std::string_view t, int now_year) {
  Reader r(t);
  int day, month, yy, h, m, s;
  if (r.one_of(kLongDays) && r.lit(", ") && r.digits(2, day) && r.lit("-") &&
      r.one_of(kMonths, &month) && r.lit("-") && r.digits(2, yy) && r.lit(" ") && r.time(h, m, s) &&
      r.lit(" GMT") && r.done()) {
    // A year that would lie more than 50 years ahead is the last one before with those digits.
    int year = now_year - now_year % 100 + yy;
    if (year > now_year + 50) year -= 100;
    return to_seconds(year, month, day, h, m, s);
  }
  return std::nullopt;
}

std::optional<std::int64_t> asctime_form(std::string_view t) {
  Reader r(t);
  int day, month, year, h, m, s;
  if (!(r.one_of(kShortDays) && r.lit(" ") && r.one_of(kMonths, &month) && r.lit(" "))) {
    return std::nullopt;
  }
  if (r.lit(" ")) {
    if (!r.digits(1, day)) return std::nullopt;
  } else if (!r.digits(2, day)) {
    return std::nullopt;
  }
  if (r.lit(" ") && r.time(h, m, s) && r.lit(" ") && r.digits(4, year) && r.done()) {
    return to_seconds(year, month, day, h, m, s);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_http_date(std::string_view text, int now_year) {
  if (auto v = imf_fixdate(text)) return v;
  if (auto v = rfc850(text, now_year)) return v;
  return asctime_form(text);
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  using namespace std::chrono;
  const year_month_day today{floor<days>(system_clock::now())};
  return parse_http_date(text, static_cast<int>(today.year()));
}

}  // namespace qor
