// The generic JSON value reader (PUT /api/peer, /api/settings) and the free-form writer.

#include <gtest/gtest.h>

#include <string>

#include "wire/json_read.hpp"
#include "wire/json_write.hpp"

namespace qor::wire {
namespace {

// The stored text of a body, or "400 " / "422 " and the message.
std::string stored(std::string_view body) {
  auto r = read_json_value(body);
  if (!r)
    return (r.error().kind == BodyRejection::Kind::Data ? "422 " : "400 ") + r.error().message;
  return write_free_json(*r);
}

TEST(WireValueReader, StoresCompactSortedText) {
  EXPECT_EQ(stored("{\n  \"url\": \"http://100.64.0.2:8765/\",\n  \"token\": \"abc\"\n}\n"),
            R"({"token":"abc","url":"http://100.64.0.2:8765/"})");
  EXPECT_EQ(stored(R"({"b":1,"B":2,"a":{"z":1,"A":[{"y":0,"x":0}]},"_":3})"),
            R"({"B":2,"_":3,"a":{"A":[{"x":0,"y":0}],"z":1},"b":1})");
  EXPECT_EQ(stored(R"({"é":1,"z":2,"Z":3})"), R"({"Z":3,"z":2,"é":1})");
  EXPECT_EQ(stored(R"({"start":{"left":"C:\\Users","rightRemote":"/sdcard"}})"),
            R"({"start":{"left":"C:\\Users","rightRemote":"/sdcard"}})");
}

TEST(WireValueReader, ScalarsAndArraysAreStoredUnchanged) {
  EXPECT_EQ(stored("[1, 2 ,3]"), "[1,2,3]");
  EXPECT_EQ(stored(R"("text")"), R"("text")");
  EXPECT_EQ(stored("42"), "42");
  EXPECT_EQ(stored("-42"), "-42");
  EXPECT_EQ(stored("true"), "true");
  EXPECT_EQ(stored("false"), "false");
  EXPECT_EQ(stored("null"), "null");
  EXPECT_EQ(stored("{}"), "{}");
  EXPECT_EQ(stored("[]"), "[]");
  EXPECT_EQ(stored(" [ ] "), "[]");
}

TEST(WireValueReader, Numbers) {
  EXPECT_EQ(stored("18446744073709551615"), "18446744073709551615");
  EXPECT_EQ(stored("18446744073709551616"), "1.8446744073709552e19");
  EXPECT_EQ(stored("-9223372036854775808"), "-9223372036854775808");
  EXPECT_EQ(stored("-9223372036854775809"), "-9.223372036854776e18");
  EXPECT_EQ(stored("-0"), "-0.0");
  EXPECT_EQ(stored("0"), "0");
  EXPECT_EQ(stored("1.0"), "1.0");
  EXPECT_EQ(stored("1.5"), "1.5");
  EXPECT_EQ(stored("0.1"), "0.1");
  EXPECT_EQ(stored("1e20"), "1e20");
  EXPECT_EQ(stored("1E+2"), "100.0");
  EXPECT_EQ(stored("1e-7"), "1e-7");
  EXPECT_EQ(stored("123.456e-2"), "1.23456");
  EXPECT_EQ(stored("1e308"), "1e308");
  EXPECT_EQ(stored("1e-400"), "0.0");
  EXPECT_EQ(stored("0e999999999999"), "0.0");
  EXPECT_EQ(stored("1e-99999999999"), "0.0");
  EXPECT_EQ(stored("1e309"), "400 number out of range at line 1 column 5");
  EXPECT_EQ(stored("1e99999999999"), "400 number out of range at line 1 column 12");
  EXPECT_EQ(stored("123456789012345678901234567890"), "1.2345678901234568e29");

  auto v = read_json_value("[5,-5,5.0]");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_integer() && !(*v)[1].is_number_unsigned());
  EXPECT_TRUE((*v)[2].is_number_float());
}

TEST(WireValueReader, LaterDuplicateWins) {
  EXPECT_EQ(stored(R"({"a":1,"b":2,"a":{"c":3}})"), R"({"a":{"c":3},"b":2})");
}

TEST(WireValueReader, WhatFollowsTheValueIsIgnored) {
  EXPECT_EQ(stored(R"({"a":1} {"b":2})"), R"({"a":1})");
  EXPECT_EQ(stored("1 2"), "1");
  EXPECT_EQ(stored("[1]]"), "[1]");
}

TEST(WireValueReader, Rejections) {
  EXPECT_EQ(stored(""), "400 EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(stored("{"), "400 EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(stored(R"({"url":"x",)"), "400 EOF while parsing a value at line 1 column 11");
  EXPECT_EQ(stored(R"({"url":)"), "400 url: EOF while parsing a value at line 1 column 7");
  EXPECT_EQ(stored(R"({"a":{"b":[1,x]}})"), "400 a.b[1]: expected value at line 1 column 14");
  // A comma before "}" in an array: an element was expected.
  EXPECT_EQ(stored(R"({"a":[1,2,}})"), "400 a[2]: expected value at line 1 column 11");
  EXPECT_EQ(stored(R"({"a":[1,2,]})"), "400 a: trailing comma at line 1 column 11");
  EXPECT_EQ(stored(R"([{"a":1,}])"), "400 [0]: trailing comma at line 1 column 9");
  EXPECT_EQ(stored(R"([0,[1,[2,"\q"]]])"), "400 [1][1][1]: invalid escape at line 1 column 12");
  EXPECT_EQ(stored(R"({"a" 1})"), "400 a: expected `:` at line 1 column 6");
  EXPECT_EQ(stored("{1:2}"), "400 key must be a string at line 1 column 2");
  EXPECT_EQ(stored("[1 2]"), "400 expected `,` or `]` at line 1 column 4");
  EXPECT_EQ(stored(R"({"a":1 "b":2})"), "400 expected `,` or `}` at line 1 column 8");
  EXPECT_EQ(stored("nulL"), "400 expected ident at line 1 column 4");
  EXPECT_EQ(stored("]"), "400 expected value at line 1 column 1");
  EXPECT_EQ(stored("\xef\xbb\xbf{}"), "400 expected value at line 1 column 1");
}

TEST(WireValueReader, RecursionLimit) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(stored(ok), ok);
  auto r = read_json_value(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BodyRejection::Kind::Syntax);
  std::string prefix;
  for (int i = 0; i < 127; ++i) prefix += "[0]";
  EXPECT_EQ(r.error().message, prefix + ": recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  auto o = read_json_value(objects);
  ASSERT_FALSE(o);
  std::string keys = "a";
  for (int i = 1; i < 127; ++i) keys += ".a";
  EXPECT_EQ(o.error().message, keys + ": recursion limit exceeded at line 1 column 636");
}

TEST(WireFreeWriter, Escaping) {
  nlohmann::json v = {{"k", std::string("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f é")}};
  EXPECT_EQ(write_free_json(v), "{\"k\":\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"}");
  nlohmann::json nul = std::string("a\0b", 3);
  EXPECT_EQ(write_free_json(nul), "\"a\\u0000b\"");
}

TEST(WireFreeWriter, InvalidUtf8IsReplacedNotThrown) {
  nlohmann::json v = {{"bad\xff", std::string("x\xc3(\xe2\x82")}};
  EXPECT_EQ(write_free_json(v), "{\"bad\xef\xbf\xbd\":\"x\xef\xbf\xbd(\xef\xbf\xbd\"}");
}

TEST(WireFreeWriter, NumbersAndSpecials) {
  nlohmann::json v = nlohmann::json::array(
      {1, -1, 0.5, 1e21, -0.0, std::numeric_limits<double>::infinity(),
       std::numeric_limits<double>::quiet_NaN(), nullptr, true, uint64_t{18446744073709551615ULL},
       int64_t{-9223372036854775807LL - 1}, 100.0, 1e-5, 0.001});
  EXPECT_EQ(write_free_json(v),
            "[1,-1,0.5,1e21,-0.0,null,null,null,true,18446744073709551615,-9223372036854775808,"
            "100.0,0.00001,0.001]");
  EXPECT_EQ(write_free_json(nlohmann::json::binary({1, 2})), "[1,2]");
}

TEST(WireFreeWriter, DeepValuesDoNotRecurse) {
  nlohmann::json v = nlohmann::json::array();
  nlohmann::json* cur = &v;
  for (int i = 0; i < 10000; ++i) {
    cur->push_back(nlohmann::json::array());
    cur = &(*cur)[0];
  }
  std::string out = write_free_json(v);
  EXPECT_EQ(out, std::string(10001, '[') + std::string(10001, ']'));
}

TEST(WireFormatDouble, Layouts) {
  EXPECT_EQ(format_double(0.0), "0.0");
  EXPECT_EQ(format_double(-0.0), "-0.0");
  EXPECT_EQ(format_double(1.0), "1.0");
  EXPECT_EQ(format_double(12.34), "12.34");
  EXPECT_EQ(format_double(12340000000.0), "12340000000.0");
  EXPECT_EQ(format_double(1e15), "1000000000000000.0");
  EXPECT_EQ(format_double(1e16), "1e16");
  EXPECT_EQ(format_double(1.5e16), "1.5e16");
  EXPECT_EQ(format_double(1234567890123456.0), "1234567890123456.0");
  EXPECT_EQ(format_double(0.001234), "0.001234");
  EXPECT_EQ(format_double(0.0001), "0.0001");
  EXPECT_EQ(format_double(0.00001), "0.00001");
  EXPECT_EQ(format_double(0.000001), "1e-6");
  EXPECT_EQ(format_double(1.234e-5), "0.00001234");
  EXPECT_EQ(format_double(1.234e-6), "1.234e-6");
  EXPECT_EQ(format_double(1e30), "1e30");
  EXPECT_EQ(format_double(1.234e33), "1.234e33");
  EXPECT_EQ(format_double(5e-324), "5e-324");
  EXPECT_EQ(format_double(1.7976931348623157e308), "1.7976931348623157e308");
  EXPECT_EQ(format_double(-2.5), "-2.5");
}

}  // namespace
}  // namespace qor::wire

namespace qor::wire {
namespace {

TEST(WireFreeWriter, CleanedKeysStaySortedAndUnique) {
  nlohmann::json v = nlohmann::json::object();
  v["b"] = 1;
  v["a\xff"] = 2;
  v["a\xfe"] = 3;
  v["a\xef\xbf\xbc"] = 4;  // U+FFFC, which sorts before U+FFFD
  EXPECT_EQ(write_free_json(v), "{\"a\xef\xbf\xbc\":4,\"a\xef\xbf\xbd\":2,\"b\":1}");
}

}  // namespace
}  // namespace qor::wire
