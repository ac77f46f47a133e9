// RFC 3339 date-times, as the service writes "created_at".
#pragma once

#include <optional>
#include <string_view>

#include "github.h"

namespace github {

// Reads a date-time such as 2024-05-06T07:08:09.123+02:00: date, T, time, an optional fraction, then Z or a
// numeric offset, which the result keeps. Refuses anything else, including dates that no calendar has.
std::optional<Timestamp> ParseRFC3339(std::string_view text);

}  // namespace github
