// The content-type test before a JSON body is read.

#include <gtest/gtest.h>

#include "wire/json_read.hpp"

namespace qor::wire {
namespace {

TEST(WireContentType, Accepted) {
  for (std::string_view v :
       {"application/json", "Application/JSON", "application/json; charset=utf-8",
        "application/json;charset=UTF-8", "application/json; charset=\"utf-8\"",
        "application/json;", "application/json; ", "application/json;a=b;c=d",
        "application/json; a=\"x y\" ; b=c", "application/vnd.api+json",
        "application/ld+json; profile=x", "APPLICATION/PROBLEM+JSON", "application/a+b+json",
        "application/json+foo", "application/json+", "application/json;a="}) {
    EXPECT_TRUE(is_json_content_type(v)) << v;
  }
}

TEST(WireContentType, Refused) {
  for (std::string_view v : {"",
                             "text/plain",
                             "text/json",
                             "application/xml",
                             "application/jsonx",
                             "application/",
                             "application",
                             "/json",
                             "application/json ; charset=utf-8",
                             " application/json",
                             "application /json",
                             "application/json;charset",
                             "application/json;=x",
                             "application/json; charset=utf 8",
                             "application/json;a=\"x",
                             "application/+json",
                             "application/x-json",
                             "*/*",
                             "application/json;;",
                             "application/json; a=b ",
                             "application/js\"on",
                             "application\tjson"}) {
    EXPECT_FALSE(is_json_content_type(v)) << v;
  }
  EXPECT_FALSE(is_json_content_type(std::nullopt));
  EXPECT_FALSE(is_json_content_type("application/json; x=\xc3\xa9"));
  EXPECT_FALSE(is_json_content_type("application/json; x=\"\xc3\xa9\""));
  EXPECT_FALSE(is_json_content_type(std::string_view("application/json\0", 17)));
}

}  // namespace
}  // namespace qor::wire
