// libFuzzer target for the phone's answers that the device tools pass on: a 2xx status and a
// body that parses as JSON, written back with its object keys in byte order.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "device/phone.hpp"
#include "wire/json_write.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const long kStatuses[] = {200, 201, 204, 299, 300, 401, 404, 500};
  qor::platform::HttpResult res;
  res.status = kStatuses[data[0] % 8];
  res.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  qor::Expected<qor::platform::HttpResult, qor::platform::HttpError> answer(res);
  auto value = qor::device::taken_json(answer);
  if (!value) return 0;
  check(res.status >= 200 && res.status <= 299);
  std::string written = qor::wire::write_free_json(*value);
  check(qor::is_valid_utf8(written));
  // What is passed on reads back as the same value and is already in its written form.
  auto again = qor::device::parse_json_text(written);
  check(again.has_value() && *again == *value);
  check(qor::wire::write_free_json(*again) == written);
  return 0;
}
