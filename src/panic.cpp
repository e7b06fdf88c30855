#include "panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/system.hpp"
#include "texts.hpp"

namespace qor::shell {

namespace {

void report_to_stderr(const PanicReport& report) {
  std::string text = format_panic_report(report) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::atomic<PanicHook> g_hook{report_to_stderr};

PanicReport report_at(const std::source_location& loc, std::optional<std::string> message) {
  return {loc.file_name(), static_cast<unsigned>(loc.line()), static_cast<unsigned>(loc.column()),
          std::move(message)};
}

[[noreturn]] void on_terminate() {
  if (auto error = std::current_exception()) {
    record_fatal(error, std::source_location::current());
  } else {
    g_hook.load()(report_at(std::source_location::current(), std::nullopt));
  }
  std::_Exit(kPanicExitCode);
}

}  // namespace

std::string format_panic_report(const PanicReport& report) {
  std::string out(texts::kPanickedAt);
  out += report.file + ":" + std::to_string(report.line) + ":" + std::to_string(report.column);
  if (report.message) out += ":\n" + *report.message;
  return out;
}

void write_panic_log(const PanicReport& report) {
  std::string text(texts::kPanicPrefix);
  text += format_panic_report(report);
  text += "\n";
  platform::write_log_file(texts::kPanicLog, text);
}

void set_panic_hook(PanicHook hook) { g_hook.store(hook); }

void panic(std::string message, std::source_location loc) {
  auto report = report_at(loc, std::move(message));
  g_hook.load()(report);
  throw Panic(format_panic_report(report));
}

void panic_without_message(std::source_location loc) {
  auto report = report_at(loc, std::nullopt);
  g_hook.load()(report);
  throw Panic(format_panic_report(report));
}

void record_fatal(std::exception_ptr error, std::source_location loc) {
  try {
    std::rethrow_exception(error);
  } catch (const Panic&) {
  } catch (const std::exception& e) {
    g_hook.load()(report_at(loc, std::string(e.what())));
  } catch (...) {
    g_hook.load()(report_at(loc, std::nullopt));
  }
}

void install_terminate_handler() { std::set_terminate(on_terminate); }

}  // namespace qor::shell
