#include "platform/failure.h"

#include <cstdio>

#include "platform/host.h"
#include "platform/sound.h"

namespace lilypads {

namespace {

// The module name the report gives for every failure.
constexpr const char* module_name = "LILYPADS";

// A source line or column as the report's four hexadecimal digits (only the low 16 bits).
std::string hex4(std::uint_least32_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value & 0xFFFFu));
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
