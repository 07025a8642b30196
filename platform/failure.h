// Failures of the platform services: a failing operation never returns to the show. It writes
// the error report, silences the speaker and ends the program with status 1.
#pragma once

#include <cstdint>
#include <string>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace lilypads {

// Where a failing call was made. The report shows it as "LLLL:CCCC": the call's source line and
// column, each as four upper-case hexadecimal digits.
#if defined(__cpp_lib_source_location)
using CallSite = std::source_location;
#else
// The standard library's source_location needs a builtin that clang 14 (the fuzz build's
// compiler) lacks, and emscripten's library has no such header; clang's line and column
// builtins, taken in a default argument, give the caller's.
struct CallSite {
  static constexpr CallSite current(std::uint_least32_t line = __builtin_LINE(),
                                    std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    return CallSite{line, column};
  }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};
#endif

enum class Failure {
  illegal_function_call = 5,
  overflow = 6,
  out_of_memory = 7,
};

// The message the report names for a failure, e.g. "Illegal function call".
const char* failure_message(Failure failure);

// The report's bytes: CR LF, the message, " in module LILYPADS at address LLLL:CCCC", CR LF.
std::string failure_report(Failure failure, CallSite site);

// Ends the program through the error report: how every service fails.
[[noreturn]] void fail(Failure failure, CallSite site);

// The exit status after the error report: a failure is never reported as success.
inline constexpr int failure_exit_status = 1;

}  // namespace lilypads
