// libFuzzer target for what the device tools read from adb and logcat: the text of a run, the
// device list of `devices -l`, the model from getprop, the background loop's device test and
// the log answer.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "device/adb.hpp"
#include "device/handlers.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The input holds stdout, stderr and a device target, split at the first two NUL bytes.
  std::size_t a = input.find('\0');
  std::string_view out = input.substr(0, a);
  std::string_view rest = a == std::string_view::npos ? "" : input.substr(a + 1);
  std::size_t b = rest.find('\0');
  std::string_view err = rest.substr(0, b);
  std::string_view target = b == std::string_view::npos ? "100.64.0.2:5555" : rest.substr(b + 1);

  std::string text = qor::device::combine_output(out, err);
  check(qor::is_valid_utf8(text));

  auto list = qor::device::read_device_list(text, target);
  for (const auto& line : list.devices) {
    check(!line.empty() && qor::is_valid_utf8(line) && line.find('\n') == std::string::npos);
  }
  if (list.wireless_connected) check(!list.devices.empty());
  (void)qor::device::lists_target(text, target);

  std::string model = qor::device::read_model(size % 2 == 0, text);
  check(!model.empty() && qor::is_valid_utf8(model));

  const std::uint64_t lines = size % 7;
  std::optional<std::string> filter;
  if (size % 3 != 0) filter = std::string(target);
  std::string log = qor::utf8_lossy(out);
  auto resp = qor::device::build_logcat_resp(log, filter, lines);
  check(resp["count"].get<std::uint64_t>() <= lines);
  check(resp["success"] == true);
  // The answer is sent as JSON text; it must serialise.
  (void)resp.dump();
  return 0;
}
