// The forms of a comparison: text for a person, one JSON object, CSV with one
// node a row, and Markdown. Each prints the Comparison's figures as they are;
// none computes one. Names, models and reasons hold outside text: text shows
// it visibly, Markdown escapes it, JSON and CSV keep it exact (as valid
// UTF-8).
#ifndef SPEEDGAUGE_FLEET_COMPAREFORMATS_HPP
#define SPEEDGAUGE_FLEET_COMPAREFORMATS_HPP

#include <string>

#include "fleet/compare.hpp"
#include "fleet/formats.hpp"

namespace speedgauge::fleet {

std::string comparetext(const Comparison &c);
std::string comparejson(const Comparison &c);
std::string comparecsv(const Comparison &c);
std::string comparemarkdown(const Comparison &c);

std::string format(const Comparison &c, Format f);

// signedchange is a change in percent with its sign and one decimal:
// "+15.2 %", "-3.0 %", "+0.0 %" (never "-0.0 %").
std::string signedchange(double percent);

}  // namespace speedgauge::fleet

#endif
