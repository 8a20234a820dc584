#pragma once

// Times as the programs write and read them: a report says when it was
// measured as a UTC time of ISO 8601 to the second, "2027-01-04T08:40:12Z",
// and the fleet reads that one form back, whatever the locale or time zone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace speedgauge {

// isoutc is a time, in seconds since 1970, as "YYYY-MM-DDTHH:MM:SSZ".
std::string isoutc(std::int64_t seconds);

// readisoutc reads that form back; none for anything else: another length,
// a zone but Z, a field out of its range, a day the month lacks.
std::optional<std::int64_t> readisoutc(std::string_view text);

// minuteutc is a time as people read it, to the minute: "2027-01-04 08:40 UTC".
std::string minuteutc(std::int64_t seconds);

}  // namespace speedgauge
