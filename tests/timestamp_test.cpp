#include "timestamp.h"

#include <gtest/gtest.h>

namespace github {
namespace {

TEST(RFC3339, KeepsTheFieldsAndOffsetAsWritten) {
    struct Case {
        const char* text;
        Timestamp want;
    };
    const Case cases[] = {
        {"2024-05-06T07:08:09Z", {2024, 5, 6, 7, 8, 9, 0, 0}},
        {"2024-12-31T23:59:59.5+14:00", {2024, 12, 31, 23, 59, 59, 500'000'000, 14 * 3600}},
        {"2025-01-01T00:30:00-08:00", {2025, 1, 1, 0, 30, 0, 0, -8 * 3600}},
        {"2025-01-01T00:30:00-00:30", {2025, 1, 1, 0, 30, 0, 0, -30 * 60}},
        {"2024-02-29T00:00:00.123456789123Z", {2024, 2, 29, 0, 0, 0, 123'456'789, 0}},
        {"2000-02-29T00:00:00Z", {2000, 2, 29, 0, 0, 0, 0, 0}},
        {"0001-01-01T00:00:00Z", {1, 1, 1, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = ParseRFC3339(c.text);
        EXPECT_TRUE(t);
        if (!t) continue;
        EXPECT_EQ(std::tie(t->Year, t->Month, t->Day, t->Hour, t->Minute, t->Second, t->Nanosecond, t->OffsetSeconds),
                  std::tie(c.want.Year, c.want.Month, c.want.Day, c.want.Hour, c.want.Minute, c.want.Second,
                           c.want.Nanosecond, c.want.OffsetSeconds));
    }
}

TEST(RFC3339, RefusesEverythingElse) {
    const char* cases[] = {
        "",
        "2024-05-06",                // no time
        "2024-05-06 07:08:09Z",      // blank for T
        "2024-05-06t07:08:09z",      // lower-case letters
        "2024-05-06T07:08:09",       // no zone
        "2024-05-06T07:08:09+0200",  // offset without colon
        "2024-05-06T07:08:09.Z",     // empty fraction
        "2024-5-06T07:08:09Z",       // short month
        "2024-13-01T00:00:00Z",      // no such month
        "2023-02-29T00:00:00Z",      // not a leap year
        "1900-02-29T00:00:00Z",      // nor is a century
        "2024-04-31T00:00:00Z",      // April has 30 days
        "2024-01-00T00:00:00Z",
        "2024-01-01T24:00:00Z",
        "2024-01-01T00:60:00Z",
        "2024-01-01T00:00:60Z",  // leap seconds are not taken
        "2024-01-01T00:00:00+24:00",
        "2024-01-01T00:00:00Z ",  // anything after the zone
        "+2024-01-01T00:00:00Z",
        "2024-01-01T00:00:00\xEF\xBC\xBA",
    };
    for (const char* text : cases) EXPECT_FALSE(ParseRFC3339(text)) << text;
}

}  // namespace
}  // namespace github
