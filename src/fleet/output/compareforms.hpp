// The forms of a comparison: text for a person, one JSON object, CSV with one
// node a row, and Markdown. Each prints the Comparison's figures as they are;
// none computes one. Names, models and reasons hold outside text: text shows
// it visibly, Markdown escapes it, JSON and CSV keep it exact (as valid
// UTF-8).
#ifndef SPEEDGAUGE_FLEET_OUTPUT_COMPAREFORMS_HPP
#define SPEEDGAUGE_FLEET_OUTPUT_COMPAREFORMS_HPP

#include <string>

#include "fleet/output/forms.hpp"
#include "fleet/summary/comparison.hpp"

namespace speedgauge::fleet {

std::string comparetext(const Comparison &c);
std::string comparejson(const Comparison &c);
std::string comparecsv(const Comparison &c);
std::string comparemarkdown(const Comparison &c);
std::string comparehtml(const Comparison &c);

std::string format(const Comparison &c, Format f);

}  // namespace speedgauge::fleet

#endif
