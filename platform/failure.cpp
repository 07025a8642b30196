#include "platform/failure.h"

#include <cstddef>

#include "platform/host.h"
#include "platform/sound.h"

namespace lilypads {

namespace {

// The module name the report gives for every failure.
constexpr const char* module_name = "LILYPADS";

// A source line or column as the report's four upper-case hexadecimal digits (only the low 16
// bits). Written out by hand: printf would be the largest thing in the web page's program.
std::string hex4(std::uint_least32_t value) {
  constexpr const char* digits = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = digits[value & 0xFu];
  return text;
}

}  // namespace

const char* failure_message(Failure failure) {
  switch (failure) {
    case Failure::illegal_function_call:
      return "Illegal function call";
    case Failure::overflow:
      return "Overflow";
    case Failure::out_of_memory:
      return "Out of memory";
  }
  return "Unknown failure";
}

std::string failure_report(Failure failure, CallSite site) {
  std::string report = "\r\n";
  report += failure_message(failure);
  report += " in module ";
  report += module_name;
  report += " at address ";
  report += hex4(site.line());
  report += ':';
  report += hex4(site.column());
  report += "\r\n";
  return report;
}

void fail(Failure failure, CallSite site) {
  silence_speaker();
  host::report_failure(failure_report(failure, site));
  host::end_program(failure_exit_status);
}

}  // namespace lilypads
