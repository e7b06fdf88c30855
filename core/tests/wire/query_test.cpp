// The query reader and the application/x-www-form-urlencoded parser and serializer.

#include "wire/query.hpp"

#include <gtest/gtest.h>

namespace qor::wire {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(WireFormUrlencoded, Parse) {
  EXPECT_EQ(parse_form_urlencoded(""), Pairs{});
  EXPECT_EQ(parse_form_urlencoded("&&"), Pairs{});
  EXPECT_EQ(parse_form_urlencoded("a=1&b=2"), (Pairs{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(parse_form_urlencoded("a&=x&b="), (Pairs{{"a", ""}, {"", "x"}, {"b", ""}}));
  EXPECT_EQ(parse_form_urlencoded("a=b=c"), (Pairs{{"a", "b=c"}}));
  EXPECT_EQ(parse_form_urlencoded("a+b=c+d%2B%20"), (Pairs{{"a b", "c d+ "}}));
  EXPECT_EQ(parse_form_urlencoded("%41%4a%4A=%"), (Pairs{{"AJJ", "%"}}));
  EXPECT_EQ(parse_form_urlencoded("x=%2&y=%zz&z=%+1"),
            (Pairs{{"x", "%2"}, {"y", "%zz"}, {"z", "% 1"}}));
  EXPECT_EQ(parse_form_urlencoded("p=%ED%95%9C"), (Pairs{{"p", "한"}}));
  EXPECT_EQ(parse_form_urlencoded("p=%FF%C3(%E2%82"),
            (Pairs{{"p", "\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd"}}));
  EXPECT_EQ(parse_form_urlencoded("p=%ED%A0%80"),
            (Pairs{{"p", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}));
  EXPECT_EQ(parse_form_urlencoded("p=a;b"), (Pairs{{"p", "a;b"}}));
  EXPECT_EQ(parse_form_urlencoded("p=%00"), (Pairs{{"p", std::string("\0", 1)}}));
}

TEST(WireFormUrlencoded, Serialize) {
  EXPECT_EQ(form_urlencode(""), "");
  EXPECT_EQ(form_urlencode("azAZ09*-._"), "azAZ09*-._");
  EXPECT_EQ(form_urlencode("a b+c"), "a+b%2Bc");
  EXPECT_EQ(form_urlencode("C:\\Users\\x/y~!"), "C%3A%5CUsers%5Cx%2Fy%7E%21");
  EXPECT_EQ(form_urlencode("한"), "%ED%95%9C");
  EXPECT_EQ(form_urlencode(std::string("\0\xff", 2)), "%00%FF");
  for (std::string s : {"a b", "x+y&z=%", "C:\\한 글", "~!@#$^&*()"}) {
    auto pairs = parse_form_urlencoded("k=" + form_urlencode(s));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].second, s);
  }
}

TEST(WireQueryReader, PathQuery) {
  auto none = read_query<PathQuery>("");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->path);
  auto empty = read_query<PathQuery>("path=");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->path, std::optional<std::string>(""));
  auto bare = read_query<PathQuery>("path");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, std::optional<std::string>(""));
  auto plus = read_query<PathQuery>("path=a+b%2Bc&token=x&token=y");
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->path, std::optional<std::string>("a b+c"));
  auto dup = read_query<PathQuery>("path=a&path=b");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `path`");
  auto dup_empty = read_query<PathQuery>("path&path=");
  ASSERT_FALSE(dup_empty);
  EXPECT_EQ(dup_empty.error(), "duplicate field `path`");
  auto cased = read_query<PathQuery>("Path=a&PATH=b");
  ASSERT_TRUE(cased);
  EXPECT_FALSE(cased->path);
  auto encoded_key = read_query<PathQuery>("p%61th=x");
  ASSERT_TRUE(encoded_key);
  EXPECT_EQ(encoded_key->path, std::optional<std::string>("x"));
  auto windows = read_query<PathQuery>("path=C%3A%5CUsers");
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->path, std::optional<std::string>("C:\\Users"));
}

struct LinesCase {
  std::string value;
  std::optional<uint64_t> lines;
  std::string error;
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << "lines=" << c.value; }

class LinesCases : public testing::TestWithParam<LinesCase> {};

TEST_P(LinesCases, LogQuery) {
  const auto& c = GetParam();
  // The value as decoded: the query carries it form-encoded (a "+" as %2B).
  auto r = read_query<LogQuery>("lines=" + form_urlencode(c.value));
  if (c.error.empty()) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->lines, c.lines);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  auto d = read_query<DevLogQuery>("ip=1.2.3.4&lines=" + form_urlencode(c.value));
  EXPECT_EQ(d.has_value(), c.error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Wire, LinesCases,
    testing::Values(
        LinesCase{"5", 5, ""}, LinesCase{"+5", 5, ""}, LinesCase{"007", 7, ""},
        LinesCase{"0", 0, ""}, LinesCase{"18446744073709551615", 18446744073709551615ULL, ""},
        LinesCase{"00000000000000000000018446744073709551615", 18446744073709551615ULL, ""},
        LinesCase{"", std::nullopt, "cannot parse integer from empty string"},
        LinesCase{"-1", std::nullopt, "invalid digit found in string"},
        LinesCase{"-0", std::nullopt, "invalid digit found in string"},
        LinesCase{"5x", std::nullopt, "invalid digit found in string"},
        LinesCase{"1.5", std::nullopt, "invalid digit found in string"},
        LinesCase{"+", std::nullopt, "invalid digit found in string"},
        LinesCase{"-", std::nullopt, "invalid digit found in string"},
        LinesCase{"++5", std::nullopt, "invalid digit found in string"},
        LinesCase{"5+", std::nullopt, "invalid digit found in string"},
        LinesCase{" 5", std::nullopt, "invalid digit found in string"},
        LinesCase{"١", std::nullopt, "invalid digit found in string"},
        LinesCase{"18446744073709551616", std::nullopt, "number too large to fit in target type"},
        LinesCase{"99999999999999999999x", std::nullopt, "number too large to fit in target type"},
        LinesCase{"x99999999999999999999", std::nullopt, "invalid digit found in string"}));

TEST(WireQueryReader, PlusInTheQueryIsASpace) {
  auto escaped = read_query<LogQuery>("lines=%2B5");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->lines, std::optional<uint64_t>(5));
  auto raw = read_query<LogQuery>("lines=+5");
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), "invalid digit found in string");
  auto lone = read_query<LogQuery>("lines=%2B");
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error(), "invalid digit found in string");
  EXPECT_EQ(parse_query_u64("+5").value(), 5u);
}

TEST(WireQueryReader, LogQueries) {
  auto all = read_query<DevLogQuery>("lines=200&filter=ActivityManager%3AI+*%3AS&ip=10.0.0.5");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->lines, std::optional<uint64_t>(200));
  EXPECT_EQ(all->filter, std::optional<std::string>("ActivityManager:I *:S"));
  EXPECT_EQ(all->ip, std::optional<std::string>("10.0.0.5"));
  auto log = read_query<LogQuery>("ip=ignored&filter=");
  ASSERT_TRUE(log);
  EXPECT_FALSE(log->lines);
  EXPECT_EQ(log->filter, std::optional<std::string>(""));
  // Pairs are read in order: the first failure decides.
  auto first_bad = read_query<LogQuery>("lines=x&lines=5");
  ASSERT_FALSE(first_bad);
  EXPECT_EQ(first_bad.error(), "invalid digit found in string");
  auto dup_first = read_query<LogQuery>("lines=5&lines=x");
  ASSERT_FALSE(dup_first);
  EXPECT_EQ(dup_first.error(), "duplicate field `lines`");
  auto dup_filter = read_query<DevLogQuery>("filter=a&ip=b&filter=c");
  ASSERT_FALSE(dup_filter);
  EXPECT_EQ(dup_filter.error(), "duplicate field `filter`");
  auto dup_ip = read_query<DevLogQuery>("ip=a&ip=b");
  ASSERT_FALSE(dup_ip);
  EXPECT_EQ(dup_ip.error(), "duplicate field `ip`");
}

}  // namespace
}  // namespace qor::wire
