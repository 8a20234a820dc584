// The text form of a report: one fact a line, "name: fact", ending with the
// allowance line exactly as speedgauge prints it.
#ifndef SPEEDGAUGE_REPORT_TEXT_HPP
#define SPEEDGAUGE_REPORT_TEXT_HPP

#include <string>

#include "report/report.hpp"

namespace speedgauge::report {

// formattext writes a concluded report: the machine, the build, the
// scheduler's task when there is one and the conditions; the opening, its
// value and work; a line a run; with several runs their statistics; the
// warnings; the allowance line.
std::string formattext(const Report &report);

}  // namespace speedgauge::report

#endif
