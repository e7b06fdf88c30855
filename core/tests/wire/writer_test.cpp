// The JSON writer for the answer records.

#include <gtest/gtest.h>

#include "wire/json_write.hpp"

namespace qor::wire {
namespace {

TEST(WireWriter, Entry) {
  EXPECT_EQ(to_json(Entry{"a", "C:\\a", false, 12, 1700000000}),
            R"({"name":"a","path":"C:\\a","is_dir":false,"size":12,"modified":1700000000})");
  EXPECT_EQ(to_json(Entry{"C:\\", "C:\\", true, 0, 0}),
            R"({"name":"C:\\","path":"C:\\","is_dir":true,"size":0,"modified":0})");
  EXPECT_EQ(
      to_json(Entry{"", "", false, 18446744073709551615ULL, 18446744073709551615ULL}),
      R"({"name":"","path":"","is_dir":false,"size":18446744073709551615,"modified":18446744073709551615})");
}

TEST(WireWriter, Escaping) {
  EXPECT_EQ(to_json(Entry{"a\tb", "x", false, 0, 0}).substr(0, 15), R"({"name":"a\tb",)");
  std::string out;
  append_json_string(out, std::string("\x01\x1f", 2));
  EXPECT_EQ(out, R"("\u0001\u001f")");
  out.clear();
  append_json_string(out, std::string("\0\b\t\n\v\f\r\x0e\x7f", 9));
  EXPECT_EQ(out, "\"\\u0000\\b\\t\\n\\u000b\\f\\r\\u000e\x7f\"");
  out.clear();
  append_json_string(out, "\"q\" \\ / 한글 ü 😀");
  EXPECT_EQ(out, R"("\"q\" \\ / 한글 ü 😀")");
}

TEST(WireWriter, ListResp) {
  EXPECT_EQ(to_json(ListResp{"", {}}), R"({"path":"","entries":[]})");
  ListResp list{"/home/u",
                {Entry{"d", "/home/u/d", true, 0, 5}, Entry{"f", "/home/u/f", false, 3, 6}}};
  EXPECT_EQ(
      to_json(list),
      R"({"path":"/home/u","entries":[{"name":"d","path":"/home/u/d","is_dir":true,"size":0,"modified":5},{"name":"f","path":"/home/u/f","is_dir":false,"size":3,"modified":6}]})");
}

TEST(WireWriter, OtherRecords) {
  EXPECT_EQ(to_json(TransferStats{3, 1024}), R"({"files":3,"bytes":1024})");
  EXPECT_EQ(to_json(TransferStats{}), R"({"files":0,"bytes":0})");
  EXPECT_EQ(
      to_json(
          DevStatusResp{{"10.0.0.2:5555", "emulator-5554"}, true, "Pixel 7", "10.0.0.2", false}),
      R"({"devices":["10.0.0.2:5555","emulator-5554"],"wireless_connected":true,"model":"Pixel 7","target_ip":"10.0.0.2","is_pc":false})");
  EXPECT_EQ(to_json(DevStatusResp{}),
            R"({"devices":[],"wireless_connected":false,"model":"","target_ip":"","is_pc":false})");
  EXPECT_EQ(
      to_json(InfoResp{"DESKTOP-1", "windows", "\\", {"C:\\", "D:\\"}, {"100.64.0.1"}}),
      R"({"name":"DESKTOP-1","os":"windows","sep":"\\","roots":["C:\\","D:\\"],"tailscale":["100.64.0.1"]})");
  EXPECT_EQ(to_json(InfoResp{"h", "linux", "/", {"/"}, {}}),
            R"({"name":"h","os":"linux","sep":"/","roots":["/"],"tailscale":[]})");
}

}  // namespace
}  // namespace qor::wire
