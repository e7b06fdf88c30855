// The listing reader: a peer's /api/list answer as a ListResp.

#include <gtest/gtest.h>

#include "wire/json_read.hpp"
#include "wire/json_write.hpp"

namespace qor::wire {
namespace {

std::string outcome(std::string_view body) {
  auto r = read_listing(body);
  return r ? "OK" : r.error();
}

TEST(WireListingReader, ReadsWhatTheWriterWrites) {
  ListResp list{"C:\\Users",
                {Entry{"a b", "C:\\Users\\a b", true, 0, 1700000000},
                 Entry{"파일.txt", "C:\\Users\\파일.txt", false, 18446744073709551615ULL, 0}}};
  auto r = read_listing(to_json(list));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, list);
  auto empty = read_listing(R"({"path":"","entries":[]})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ListResp{});
}

TEST(WireListingReader, ArrayFormsAndUnknownMembers) {
  auto r = read_listing(
      R"(["/x",[["n","/x/n",false,5,6],{"extra":[1,{}],"name":"m","path":"/x/m","is_dir":true,"size":0,"modified":7}]])");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->entries.size(), 2u);
  EXPECT_EQ(r->entries[0], (Entry{"n", "/x/n", false, 5, 6}));
  EXPECT_EQ(r->entries[1], (Entry{"m", "/x/m", true, 0, 7}));
  EXPECT_EQ(outcome(" \n{\"path\":\"\",\"entries\":[]} \r\n\t"), "OK");
}

TEST(WireListingReader, Rejections) {
  // No key prefix, ever.
  EXPECT_EQ(outcome(R"({"path":"","entries":[]} x)"), "trailing characters at line 1 column 26");
  EXPECT_EQ(outcome(R"({"path":"","entries":[]}{})"), "trailing characters at line 1 column 25");
  EXPECT_EQ(outcome(R"({"path":""})"), "missing field `entries` at line 1 column 11");
  EXPECT_EQ(outcome(R"({"entries":[]})"), "missing field `path` at line 1 column 14");
  EXPECT_EQ(outcome(R"({"path":"","entries":{}})"),
            "invalid type: map, expected a sequence at line 1 column 21");
  EXPECT_EQ(outcome(R"({"path":"","entries":null})"),
            "invalid type: null, expected a sequence at line 1 column 25");
  EXPECT_EQ(outcome(R"({"path":"","entries":[{"name":"a"}]})"),
            "missing field `path` at line 1 column 34");
  EXPECT_EQ(outcome(R"({"path":"","entries":[["a","b",false,1]]})"),
            "invalid length 4, expected struct Entry with 5 elements at line 1 column 39");
  EXPECT_EQ(outcome(R"({"path":"","entries":[["a","b",false,-1,0]]})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 39");
  EXPECT_EQ(outcome(R"({"path":"","entries":[["a","b",false,1.5,0]]})"),
            "invalid type: floating point `1.5`, expected u64 at line 1 column 40");
  EXPECT_EQ(outcome(R"({"path":"","entries":[["a","b",false,18446744073709551616,0]]})"),
            "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column "
            "57");
  EXPECT_EQ(outcome(R"({"path":"","entries":[["a","b",0,1,0]]})"),
            "invalid type: integer `0`, expected a boolean at line 1 column 32");
  EXPECT_EQ(outcome(R"({"path":"","entries":[5]})"),
            "invalid type: integer `5`, expected struct Entry at line 1 column 23");
  EXPECT_EQ(outcome("[\"\"]"),
            "invalid length 1, expected struct ListResp with 2 elements at line 1 column 4");
  EXPECT_EQ(outcome("\"x\""),
            "invalid type: string \"x\", expected struct ListResp at line 1 column 3");
  EXPECT_EQ(outcome(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(outcome(R"({"path":"","entries":[)"), "EOF while parsing a list at line 1 column 22");
  EXPECT_EQ(outcome(R"({"path":"","path":"","entries":[]})"),
            "duplicate field `path` at line 1 column 17");
  EXPECT_EQ(outcome(R"({"path":"","entries":[{"name":"a","name":"b"}]})"),
            "duplicate field `name` at line 1 column 40");
  EXPECT_EQ(outcome(R"({"path":1})"),
            "invalid type: integer `1`, expected a string at line 1 column 9");
}

}  // namespace
}  // namespace qor::wire
