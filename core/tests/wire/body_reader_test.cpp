// The JSON body reader: messages, key prefixes, positions and kinds.

#include <gtest/gtest.h>

#include <string>

#include "wire/json_read.hpp"
#include "wire/texts.hpp"

namespace qor::wire {
namespace {

// "OK", or "400 " / "422 " followed by the whole message.
template <class T>
std::string outcome(std::string_view body) {
  auto r = read_body<T>(body);
  if (r) return "OK";
  return (r.error().kind == BodyRejection::Kind::Data ? "422 " : "400 ") + r.error().message;
}

struct Case {
  std::string body;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.body; }

class CopyReqCases : public testing::TestWithParam<Case> {};

TEST_P(CopyReqCases, Outcome) { EXPECT_EQ(outcome<CopyReq>(GetParam().body), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Wire, CopyReqCases,
    testing::Values(
        // The Part's edge cases.
        Case{R"({"src":"a"})", "422 missing field `dst_dir` at line 1 column 11"},
        Case{R"({"src":"a","dst_dir":"b"})", "OK"}, Case{R"(["a","b"])", "OK"},
        Case{R"({"src":null,"dst_dir":"b"})",
             "422 src: invalid type: null, expected a string at line 1 column 11"},
        Case{R"({"src":"a","src":"b","dst_dir":"c"})",
             "422 duplicate field `src` at line 1 column 16"},
        Case{R"({"x":1,"x":2,"src":"a","dst_dir":"b"})", "OK"},
        Case{"5", "422 invalid type: integer `5`, expected struct CopyReq at line 1 column 1"},
        Case{"-5", "422 invalid type: integer `-5`, expected struct CopyReq at line 1 column 2"},
        Case{"1.5",
             "422 invalid type: floating point `1.5`, expected struct CopyReq at line 1 column 3"},
        Case{R"("x")",
             "422 invalid type: string \"x\", expected struct CopyReq at line 1 column 3"},
        Case{"true",
             "422 invalid type: boolean `true`, expected struct CopyReq at line 1 column 4"},
        Case{"false",
             "422 invalid type: boolean `false`, expected struct CopyReq at line 1 column 5"},
        Case{"null", "422 invalid type: null, expected struct CopyReq at line 1 column 4"},
        Case{R"({"src":"a","dst_dir":"b"}{"more":1})", "OK"},
        Case{R"({"src":"a","dst_dir":"b"} garbage)", "OK"}, Case{R"(["a","b"] ])", "OK"},
        // Syntax rejections.
        Case{"", "400 EOF while parsing a value at line 1 column 0"},
        Case{"   ", "400 EOF while parsing a value at line 1 column 3"},
        Case{"\n\n", "400 EOF while parsing a value at line 3 column 0"},
        Case{"{", "400 EOF while parsing an object at line 1 column 1"},
        Case{"[", "400 EOF while parsing a list at line 1 column 1"},
        Case{R"({"src":"a)", "400 src: EOF while parsing a string at line 1 column 9"},
        Case{R"({"src)", "400 EOF while parsing a string at line 1 column 5"},
        Case{R"({"src")", "400 src: EOF while parsing an object at line 1 column 6"},
        Case{R"({"src":)", "400 src: EOF while parsing a value at line 1 column 7"},
        Case{R"({"src":"a",)", "400 EOF while parsing a value at line 1 column 11"},
        Case{R"({"src":"a")", "400 EOF while parsing an object at line 1 column 10"},
        Case{R"(["a")", "400 EOF while parsing a list at line 1 column 4"},
        Case{R"(["a",)", "400 EOF while parsing a value at line 1 column 5"},
        Case{R"({"src" "a"})", "400 src: expected `:` at line 1 column 8"},
        Case{R"({"src":"a" "dst_dir":"b"})", "400 expected `,` or `}` at line 1 column 12"},
        Case{R"(["a" "b"])", "400 expected `,` or `]` at line 1 column 6"},
        Case{R"({src:"a"})", "400 key must be a string at line 1 column 2"},
        Case{R"({"src":"a",1:2})", "400 key must be a string at line 1 column 12"},
        Case{R"({"src":"a",})", "400 trailing comma at line 1 column 12"},
        Case{R"(["a","b",])", "400 trailing comma at line 1 column 10"},
        Case{R"(["a",])", "400 trailing comma at line 1 column 6"},
        Case{R"(["a","b","c"])", "400 trailing characters at line 1 column 10"},
        Case{R"(["a","b" x])", "400 trailing characters at line 1 column 10"},
        Case{"[,]", "400 [0]: expected value at line 1 column 2"},
        Case{"x", "400 expected value at line 1 column 1"},
        Case{"tru", "400 EOF while parsing a value at line 1 column 3"},
        Case{"trUe", "400 expected ident at line 1 column 3"},
        Case{"nul", "400 EOF while parsing a value at line 1 column 3"},
        Case{"-", "400 EOF while parsing a value at line 1 column 1"},
        Case{"-x", "400 invalid number at line 1 column 2"},
        Case{"01", "400 invalid number at line 1 column 2"},
        Case{"1.", "400 EOF while parsing a value at line 1 column 2"},
        Case{"1.x", "400 invalid number at line 1 column 3"},
        Case{"1e", "400 EOF while parsing a value at line 1 column 2"},
        Case{"1e+", "400 EOF while parsing a value at line 1 column 3"},
        Case{"1ex", "400 invalid number at line 1 column 3"},
        Case{"1e400", "400 number out of range at line 1 column 5"},
        Case{R"({"src":"a\x"})", "400 src: invalid escape at line 1 column 11"},
        // Four bytes follow "\u" here, and they are read as the escape's digits.
        Case{R"({"src":"\u12"})", "400 src: invalid escape at line 1 column 14"},
        Case{R"({"src":"\u12)", "400 src: EOF while parsing a string at line 1 column 12"},
        Case{R"({"src":"\u12G4"})", "400 src: invalid escape at line 1 column 14"},
        Case{R"({"src":"\ud800"})", "400 src: unexpected end of hex escape at line 1 column 15"},
        Case{R"({"src":"\ud800\n"})", "400 src: unexpected end of hex escape at line 1 column 16"},
        Case{R"({"src":"\ud800\)", "400 src: EOF while parsing a string at line 1 column 15"},
        Case{R"({"src":"\ud800\u0041"})",
             "400 src: lone leading surrogate in hex escape at line 1 column 20"},
        Case{R"({"src":"\udc00"})",
             "400 src: lone leading surrogate in hex escape at line 1 column 14"},
        Case{"{\"src\":\"a\tb\"}",
             "400 src: control character (\\u0000-\\u001F) found while parsing a string at line "
             "1 column 10"},
        // A raw line feed: the position is the start of the next line.
        Case{"{\"src\":\"a\nb\"}",
             "400 src: control character (\\u0000-\\u001F) found while parsing a string at line "
             "2 column 0"},
        Case{"{\"src\":\"\xff\"}", "400 src: invalid unicode code point at line 1 column 10"},
        Case{"{\"s\xffrc\":1}", "400 invalid unicode code point at line 1 column 7"},
        // Lines and columns.
        Case{"{\n  \"src\": \"a\"\n}", "422 missing field `dst_dir` at line 3 column 1"},
        Case{"{\n  \"src\": 1\n}",
             "422 src: invalid type: integer `1`, expected a string at line 2 column 10"},
        Case{"\r\n{\"src\":[]}",
             "422 src: invalid type: sequence, expected a string at line 2 column 7"},
        Case{R"({"src": {"a":1}})",
             "422 src: invalid type: map, expected a string at line 1 column 8"},
        Case{R"({"src":"a","src" :"b"})", "422 duplicate field `src` at line 1 column 17"},
        Case{R"({"src":"a","src"})", "422 duplicate field `src` at line 1 column 17"},
        Case{R"(["a"])",
             "422 invalid length 1, expected struct CopyReq with 2 elements at line 1 "
             "column 5"},
        Case{R"(["a" ])",
             "422 invalid length 1, expected struct CopyReq with 2 elements at line 1 "
             "column 6"},
        Case{R"([1,"b"])",
             "422 [0]: invalid type: integer `1`, expected a string at line 1 column 2"},
        Case{R"(["a",null])", "422 [1]: invalid type: null, expected a string at line 1 column 9"},
        // Unknown members are skipped whatever they hold, but must be well-formed.
        Case{R"({"x":{"a":[1,2.5e3,-0,"s\"\u0000",true,false,null,{}]},"src":"a","dst_dir":"b"})",
             "OK"},
        Case{R"({"x":1e999,"src":"a","dst_dir":"b"})", "OK"},
        Case{R"({"x":[1,],"src":"a","dst_dir":"b"})", "400 x: expected value at line 1 column 9"},
        Case{R"({"x":{"a":1,},"src":"a","dst_dir":"b"})",
             "400 x: key must be a string at line 1 column 13"},
        Case{R"({"x":[1 2]})", "400 x: expected `,` or `]` at line 1 column 9"},
        Case{R"({"x":{"a" 1}})", "400 x: expected `:` at line 1 column 11"},
        Case{R"({"x":{"a":1 "b":2}})", "400 x: expected `,` or `}` at line 1 column 13"},
        Case{R"({"x":[1})", "400 x: expected `,` or `]` at line 1 column 8"},
        Case{R"({"x":[)", "400 x: EOF while parsing a list at line 1 column 6"},
        Case{R"({"x":)", "400 x: EOF while parsing a value at line 1 column 5"},
        Case{R"({"x":[1)", "400 x: EOF while parsing a list at line 1 column 7"},
        Case{R"({"x":{"a":1)", "400 x: EOF while parsing an object at line 1 column 11"},
        Case{R"({"x":-})", "400 x: invalid number at line 1 column 7"},
        Case{R"({"x":1.})", "400 x: invalid number at line 1 column 8"},
        Case{R"({"x":01})", "400 x: invalid number at line 1 column 7"},
        Case{R"({"x":"\q"})", "400 x: invalid escape at line 1 column 8"},
        Case{R"({"x":"\uZZZZ","src":"a","dst_dir":"b"})",
             "400 x: invalid escape at line 1 column 12"},
        Case{R"({"x":"\ud800","src":"a","dst_dir":"b"})", "OK"},
        Case{"{\"x\":\"\xff\",\"src\":\"a\",\"dst_dir\":\"b\"}", "OK"},
        // The control character of a skipped text is not consumed before the error.
        Case{"{\"x\":\"a\tb\"}",
             "400 x: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
             "column 7"},
        Case{R"({"x":tru})", "400 x: expected ident at line 1 column 9"}));

class DevConnectReqCases : public testing::TestWithParam<Case> {};

TEST_P(DevConnectReqCases, Outcome) {
  EXPECT_EQ(outcome<DevConnectReq>(GetParam().body), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Wire, DevConnectReqCases,
    testing::Values(
        Case{R"({"port":70000})",
             "422 port: invalid value: integer `70000`, expected u16 at line 1 column 13"},
        Case{"{}", "OK"}, Case{"[null,null]", "OK"}, Case{R"({"ip":null,"port":null})", "OK"},
        Case{"[]",
             "422 invalid length 0, expected struct DevConnectReq with 2 elements at line 1 "
             "column 2"},
        Case{"[null]",
             "422 invalid length 1, expected struct DevConnectReq with 2 elements at line "
             "1 column 6"},
        Case{"[null,null,null]", "400 trailing characters at line 1 column 12"},
        Case{R"({"port":65535})", "OK"},
        Case{R"({"port":65536})",
             "422 port: invalid value: integer `65536`, expected u16 at line 1 column 13"},
        Case{R"({"port":-1})",
             "422 port: invalid value: integer `-1`, expected u16 at line 1 column 10"},
        Case{R"({"port":-9223372036854775808})",
             "422 port: invalid value: integer `-9223372036854775808`, expected u16 at line 1 "
             "column 28"},
        Case{R"({"port":-9223372036854775809})",
             "422 port: invalid type: floating point `-9.223372036854776e18`, expected u16 at "
             "line 1 column 28"},
        Case{R"({"port":18446744073709551615})",
             "422 port: invalid value: integer `18446744073709551615`, expected u16 at line 1 "
             "column 28"},
        Case{R"({"port":18446744073709551616})",
             "422 port: invalid type: floating point `1.8446744073709552e19`, expected u16 at "
             "line 1 column 28"},
        Case{R"({"port":1.5})",
             "422 port: invalid type: floating point `1.5`, expected u16 at line 1 column 11"},
        Case{R"({"port":1e2})",
             "422 port: invalid type: floating point `100.0`, expected u16 at line 1 column 11"},
        Case{R"({"port":80.0})",
             "422 port: invalid type: floating point `80.0`, expected u16 at line 1 column 12"},
        Case{R"({"port":-0})",
             "422 port: invalid type: floating point `-0.0`, expected u16 at line 1 column 10"},
        Case{R"({"port":0.000001})",
             "422 port: invalid type: floating point `1e-6`, expected u16 at line 1 column 16"},
        Case{R"({"port":0.0001})",
             "422 port: invalid type: floating point `0.0001`, expected u16 at line 1 column 14"},
        Case{R"({"port":1e16})",
             "422 port: invalid type: floating point `1e16`, expected u16 at line 1 column 12"},
        Case{R"({"port":1e15})",
             "422 port: invalid type: floating point `1000000000000000.0`, expected u16 at line 1 "
             "column 12"},
        Case{R"({"port":"80"})",
             "422 port: invalid type: string \"80\", expected u16 at line 1 column 12"},
        Case{R"({"port":true})",
             "422 port: invalid type: boolean `true`, expected u16 at line 1 column 12"},
        Case{R"({"port":[80]})",
             "422 port: invalid type: sequence, expected u16 at line 1 column 8"},
        Case{R"({"port":nul})", "400 port: expected ident at line 1 column 12"},
        Case{R"({"port":null,"port":80})", "422 duplicate field `port` at line 1 column 19"},
        Case{R"({"ip":null,"ip":null})", "422 duplicate field `ip` at line 1 column 15"},
        Case{R"({"ip":5})",
             "422 ip: invalid type: integer `5`, expected a string at line 1 column 7"},
        Case{R"([5,null])",
             "422 [0]: invalid type: integer `5`, expected a string at line 1 column 2"},
        Case{R"([null,"x"])",
             "422 [1]: invalid type: string \"x\", expected u16 at line 1 column 9"},
        Case{"{\"port\":\n  99999}",
             "422 port: invalid value: integer `99999`, expected u16 at line 2 column 7"}));

TEST(WireBodyReader, DevConnectValues) {
  auto r = read_body<DevConnectReq>(R"({"ip":"10.0.0.2","port":5555})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ip, std::optional<std::string>("10.0.0.2"));
  EXPECT_EQ(r->port, std::optional<uint16_t>(5555));
  auto empty = read_body<DevConnectReq>("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->ip);
  EXPECT_FALSE(empty->port);
  auto present_empty = read_body<DevConnectReq>(R"({"ip":""})");
  ASSERT_TRUE(present_empty);
  EXPECT_EQ(present_empty->ip, std::optional<std::string>(""));
}

TEST(WireBodyReader, PullReq) {
  EXPECT_EQ(outcome<PullReq>(R"({"peer":"p","remote_path":"r","is_dir":true})"),
            "422 missing field `token` at line 1 column 44");
  EXPECT_EQ(outcome<PullReq>(R"({"token":"t","remote_path":"r","is_dir":true,"local_dir":"l"})"),
            "422 missing field `peer` at line 1 column 61");
  EXPECT_EQ(outcome<PullReq>(
                R"({"peer":"p","token":"t","remote_path":"r","is_dir":"true","local_dir":"l"})"),
            "422 is_dir: invalid type: string \"true\", expected a boolean at line 1 column 57");
  EXPECT_EQ(outcome<PullReq>(R"({"is_dir":1})"),
            "422 is_dir: invalid type: integer `1`, expected a boolean at line 1 column 11");
  EXPECT_EQ(outcome<PullReq>(R"({"is_dir":fals})"),
            "400 is_dir: expected ident at line 1 column 15");
  EXPECT_EQ(outcome<PullReq>(R"(["p","t","r",true])"),
            "422 invalid length 4, expected struct PullReq with 5 elements at line 1 column 18");
  EXPECT_EQ(outcome<PullReq>(R"(["p","t","r","true","l"])"),
            "422 [3]: invalid type: string \"true\", expected a boolean at line 1 column 19");

  auto r = read_body<PullReq>(
      R"({"peer":"http://100.64.0.2:8765","token":"T","remote_path":"C:\\a b","is_dir":false,"local_dir":"D:\\"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->peer, "http://100.64.0.2:8765");
  EXPECT_EQ(r->token, "T");
  EXPECT_EQ(r->remote_path, "C:\\a b");
  EXPECT_FALSE(r->is_dir);
  EXPECT_EQ(r->local_dir, "D:\\");

  auto arr = read_body<PullReq>(R"(["p","t","r",true,"l"])");
  ASSERT_TRUE(arr);
  EXPECT_TRUE(arr->is_dir);
  EXPECT_EQ(arr->local_dir, "l");
}

TEST(WireBodyReader, OtherRecords) {
  EXPECT_EQ(outcome<PushReq>(R"({"peer":"p","token":"t","local_path":"l"})"),
            "422 missing field `remote_dir` at line 1 column 41");
  EXPECT_EQ(outcome<PushReq>("[]"),
            "422 invalid length 0, expected struct PushReq with 4 elements at line 1 column 2");
  EXPECT_EQ(outcome<PushReq>("0"),
            "422 invalid type: integer `0`, expected struct PushReq at line 1 column 1");
  EXPECT_EQ(
      outcome<DevInstallReq>(R"(["a"])"),
      "422 invalid length 1, expected struct DevInstallReq with 2 elements at line 1 column 5");
  EXPECT_EQ(outcome<DevInstallReq>(R"(["a",null])"), "OK");
  EXPECT_EQ(outcome<DevInstallReq>(R"({"ip":"1.2.3.4"})"),
            "422 missing field `path` at line 1 column 16");
  EXPECT_EQ(outcome<DevRunReq>(R"({"package":"com.x"})"), "OK");
  EXPECT_EQ(outcome<DevRunReq>(R"(["com.x",null])"),
            "422 invalid length 2, expected struct DevRunReq with 3 elements at line 1 column 14");
  EXPECT_EQ(outcome<DevRunReq>(R"({"action":"stop"})"),
            "422 missing field `package` at line 1 column 17");
  EXPECT_EQ(outcome<AppRunReq>(R"({"package":"com.x","action":"start"})"), "OK");
  EXPECT_EQ(outcome<AppRunReq>("[1]"),
            "422 [0]: invalid type: integer `1`, expected a string at line 1 column 2");
  EXPECT_EQ(outcome<AppRunReq>("{}"), "422 missing field `package` at line 1 column 2");
  EXPECT_EQ(outcome<AppRunReq>("\"\""),
            "422 invalid type: string \"\", expected struct AppRunReq at line 1 column 2");

  auto run = read_body<DevRunReq>(R"({"ip":"1.1.1.1","action":"stop","package":"p"})");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->package, "p");
  EXPECT_EQ(run->action, std::optional<std::string>("stop"));
  EXPECT_EQ(run->ip, std::optional<std::string>("1.1.1.1"));
}

TEST(WireBodyReader, StringsNamedInMessages) {
  EXPECT_EQ(outcome<PullReq>(R"({"is_dir":"a\"b\\c\/d"})"),
            "422 is_dir: invalid type: string \"a\\\"b\\\\c/d\", expected a boolean at line 1 "
            "column 22");
  EXPECT_EQ(outcome<PullReq>(R"({"is_dir":"\u0000\t\r\n\u0001\u001f\u007f"})"),
            "422 is_dir: invalid type: string \"\\0\\t\\r\\n\\u{1}\\u{1f}\\u{7f}\", expected a "
            "boolean at line 1 column 42");
  EXPECT_EQ(outcome<PullReq>(R"({"is_dir":"\b\f"})"),
            "422 is_dir: invalid type: string \"\\u{8}\\u{c}\", expected a boolean at line 1 "
            "column 16");
  // Printable non-ASCII stays; combining marks, format characters and unusual spaces escape.
  EXPECT_EQ(outcome<PullReq>("{\"is_dir\":\"한글 é ü 日本\"}"),
            "422 is_dir: invalid type: string \"한글 é ü 日本\", expected a boolean at line 1 "
            "column 31");
  EXPECT_EQ(outcome<PullReq>(R"({"is_dir":"e\u0301\u00ad\u00a0\u200b\ud83d\ude00"})"),
            "422 is_dir: invalid type: string \"e\\u{301}\\u{ad}\\u{a0}\\u{200b}😀\", expected a "
            "boolean at line 1 column 49");
  // The single quote is not escaped.
  EXPECT_EQ(outcome<PullReq>(R"({"is_dir":"it's"})"),
            "422 is_dir: invalid type: string \"it's\", expected a boolean at line 1 column 16");
}

TEST(WireBodyReader, KeysAreComparedAfterUnescaping) {
  EXPECT_EQ(outcome<CopyReq>(R"({"\u0073rc":"a","dst\u005fdir":"b"})"), "OK");
  EXPECT_EQ(outcome<CopyReq>(R"({"src":"a","\u0073rc":"b"})"),
            "422 duplicate field `src` at line 1 column 21");
  EXPECT_EQ(outcome<CopyReq>(R"({"SRC":"a","src ":"b"})"),
            "422 missing field `src` at line 1 column 22");
  // An unknown key's prefix is the key as decoded.
  EXPECT_EQ(outcome<CopyReq>(R"({"a.b":[1,}})"), "400 a.b: expected value at line 1 column 11");
}

TEST(WireBodyReader, DeepSkippedValues) {
  for (std::string open : {"[", "{\"k\":"}) {
    std::string close = open == "[" ? "]" : "}";
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += open;
    deep += "1";
    for (int i = 0; i < 100000; ++i) deep += close;
    std::string body = R"({"x":)" + deep + R"(,"src":"a","dst_dir":"b"})";
    EXPECT_EQ(outcome<CopyReq>(body), "OK");
  }
  std::string thousand = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_EQ(outcome<CopyReq>(R"({"x":)" + thousand + R"(,"src":"a","dst_dir":"b"})"), "OK");
  // Still checked for form: one bracket short.
  std::string broken = std::string(1000, '[') + std::string(999, ']');
  EXPECT_EQ(outcome<CopyReq>(R"({"x":)" + broken + "}"),
            "400 x: expected `,` or `]` at line 1 column 2005");
}

TEST(WireBodyReader, PrefixesFitTheServerTexts) {
  // The server frame builds the answers from these; their texts are part of the API.
  EXPECT_EQ(kContentTypeRejection, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(std::string(kBufferPrefix) + std::string(kLengthLimitExceeded),
            "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(kParsePrefix, "Failed to parse the request body as JSON: ");
  EXPECT_EQ(kDeserializePrefix, "Failed to deserialize the JSON body into the target type: ");
  EXPECT_EQ(kQueryPrefix, "Failed to deserialize query string: ");
}

}  // namespace
}  // namespace qor::wire
