// libFuzzer target for the JSON readers: the body reader for every request record, the generic
// value reader and the listing reader, with the writer's output read back where it must read.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wire/json_read.hpp"
#include "wire/json_write.hpp"
#include "wire/utf8.hpp"

namespace {

using qor::wire::BodyRejection;

void check(bool ok) {
  if (!ok) std::abort();
}

// Every message ends with the position suffix; column 0 only at the start of a line.
void check_message(const std::string& m) {
  auto at = m.rfind(" at line ");
  check(at != std::string::npos);
  auto col = m.find(" column ", at);
  check(col != std::string::npos);
  check(m.find_first_not_of("0123456789", col + 8) == std::string::npos);
  check(col + 8 < m.size());
}

template <class T>
void body(std::string_view input) {
  auto r = qor::wire::read_body<T>(input);
  if (!r) check_message(r.error().message);
}

bool has_float(const nlohmann::json& v) {
  if (v.is_number_float()) return true;
  if (v.is_array() || v.is_object()) {
    for (const auto& e : v) {
      if (has_float(e)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  body<qor::wire::PullReq>(input);
  body<qor::wire::PushReq>(input);
  body<qor::wire::CopyReq>(input);
  body<qor::wire::DevConnectReq>(input);
  body<qor::wire::DevInstallReq>(input);
  body<qor::wire::DevRunReq>(input);
  body<qor::wire::AppRunReq>(input);

  if (auto v = qor::wire::read_json_value(input)) {
    // What the writer stores must read back, and the same when it holds no float.
    std::string text = qor::wire::write_free_json(*v);
    check(qor::wire::utf8_valid(text));
    auto again = qor::wire::read_json_value(text);
    check(again.has_value());
    if (!has_float(*v)) check(qor::wire::write_free_json(*again) == text);
  } else {
    check_message(v.error().message);
  }

  if (auto list = qor::wire::read_listing(input)) {
    std::string text = qor::wire::to_json(*list);
    auto again = qor::wire::read_listing(text);
    check(again.has_value() && *again == *list);
  } else {
    check_message(list.error());
  }

  (void)qor::wire::is_json_content_type(input);
  return 0;
}
