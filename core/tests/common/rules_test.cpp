// The HTTP dates, reason phrases and percent-coding shared by the server, the peer client and
// the desktop program.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "common/http_date.hpp"
#include "common/http_date_parse.hpp"
#include "common/http_reason.hpp"
#include "common/percent.hpp"

namespace qor {
namespace {

TEST(HttpDate, ThreeForms) {
  const std::int64_t t = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT", 2025), t);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT", 2025), t);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994", 2025), t);
  // Two-digit years: never more than 50 years ahead.
  EXPECT_EQ(parse_http_date("Thursday, 01-Jan-70 00:00:00 GMT", 2025), 3155760000);
  EXPECT_EQ(parse_http_date("Thursday, 01-Jan-70 00:00:00 GMT", 2019), 0);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT", 2030), t);
  EXPECT_EQ(parse_http_date(format_http_date(1700000000), 2025), 1700000000);
  EXPECT_EQ(parse_http_date("Sat, 29 Feb 2020 00:00:00 GMT", 2025), 1582934400);
  for (const char* bad :
       {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun, 31 Nov 1994 08:49:37 GMT",
        "Sun, 29 Feb 2021 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Xyz 1994 08:49:37 GMT", "Sun Nov 6 08:49:37 1994", "1700000000"}) {
    EXPECT_FALSE(parse_http_date(bad, 2025).has_value()) << bad;
  }
}

TEST(ReasonPhrase, NamesStandardCodesOnly) {
  EXPECT_EQ(reason_phrase(401), "Unauthorized");
  EXPECT_EQ(reason_phrase(413), "Payload Too Large");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(reason_phrase(299), "<unknown status code>");
  EXPECT_EQ(reason_phrase(499), "<unknown status code>");
  EXPECT_EQ(reason_phrase(1000), "<unknown status code>");
}

TEST(Percent, EncodingKeepsOnlyUnreservedAndDecodesBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"}, {"a b+c", "a%20b%2Bc"}, {"#%/?&=", "%23%25%2F%3F%26%3D"},
      {"\x7f\x01", "%7F%01"},       {"토", "%ED%86%A0"},    {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(percent_encode(plain), coded) << plain;
    EXPECT_EQ(percent_decode(coded), plain) << coded;
  }
  // What decoding leaves alone: "+", a "%" without two hexadecimal digits after it.
  EXPECT_EQ(percent_decode("a+b%zz%4"), "a+b%zz%4");
  EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
}

}  // namespace
}  // namespace qor
