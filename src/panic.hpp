#pragma once
// Fatal errors. Each one is handed to the process-wide panic hook with the place it came from;
// what ends with it is up to the thread that catches the `Panic` exception.

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace qor::shell {

inline constexpr int kPanicExitCode = 101;

struct PanicReport {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::optional<std::string> message;
};

// "panicked at FILE:LINE:COLUMN", then ":", a line feed and the message when there is one.
std::string format_panic_report(const PanicReport& report);

// The panic hook of the running program: replaces the panic log with "Panic: ", the report and a
// line feed. Never fails.
void write_panic_log(const PanicReport& report);

using PanicHook = void (*)(const PanicReport&);

// Replaces the hook; until then reports go to standard error.
void set_panic_hook(PanicHook hook);

// Records the fatal error with the hook and throws `Panic`.
[[noreturn]] void panic(std::string message,
                        std::source_location loc = std::source_location::current());
[[noreturn]] void panic_without_message(std::source_location loc = std::source_location::current());

// Thrown by panic() after the hook has seen the report.
class Panic : public std::exception {
 public:
  explicit Panic(std::string report) : report_(std::move(report)) {}
  const char* what() const noexcept override { return report_.c_str(); }

 private:
  std::string report_;
};

// Hands a caught exception to the hook as a fatal error at `loc`, unless it is a `Panic`, which
// the hook has already seen. An exception with no text of its own gets a report without message.
void record_fatal(std::exception_ptr error, std::source_location loc);

// Makes an exception that escapes everything a fatal error: recorded, then exit code 101.
void install_terminate_handler();

}  // namespace qor::shell
