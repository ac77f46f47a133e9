/*
 * Parses a date-time strictly from left to right with one cursor, which the small helpers advance
 * as they accept text. Each field is range-checked before the next is read, and the first mismatch
 * ends the parse with no result. The clock fields stay as written, with the offset stored beside
 * them rather than applied.
 */
#include "timestamp.h"

namespace github {
namespace {

// Reads exactly `width` decimal digits at `pos` and moves past them.
std::optional<int> Digits(std::string_view text, size_t& pos, size_t width) {
    // The cursor never passes the end of the text, so this unsigned subtraction cannot wrap.
    if (text.size() - pos < width) return std::nullopt;
    int value = 0;
    for (size_t end = pos + width; pos < end; ++pos) {
        char c = text[pos];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Moves the cursor only on a match, so it can also probe for an optional character.
bool Expect(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// The month must already be within 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is
// not.
int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<Timestamp> ParseRFC3339(std::string_view text) {
    size_t pos = 0;
    auto year = Digits(text, pos, 4);
    if (!year || !Expect(text, pos, '-')) return std::nullopt;
    auto month = Digits(text, pos, 2);
    if (!month || *month < 1 || *month > 12 || !Expect(text, pos, '-')) return std::nullopt;
    auto day = Digits(text, pos, 2);
    if (!day || *day < 1 || *day > DaysInMonth(*year, *month) || !Expect(text, pos, 'T')) return std::nullopt;
    auto hour = Digits(text, pos, 2);
    if (!hour || *hour > 23 || !Expect(text, pos, ':')) return std::nullopt;
    auto minute = Digits(text, pos, 2);
    if (!minute || *minute > 59 || !Expect(text, pos, ':')) return std::nullopt;
    // Leap seconds (60) are refused: the service does not write them and no clock here counts them.
    auto second = Digits(text, pos, 2);
    if (!second || *second > 59) return std::nullopt;

    Timestamp t;
    t.Year = *year;
    t.Month = *month;
    t.Day = *day;
    t.Hour = *hour;
    t.Minute = *minute;
    t.Second = *second;

    if (Expect(text, pos, '.')) {
        // Any number of digits; those past nanoseconds carry nothing a Timestamp can hold.
        size_t first = pos;
        // The first digit is worth 100,000,000 ns, so ".123" gives 123,000,000. After nine digits
        // the division brings the scale to 0, and further digits add nothing.
        int scale = 100'000'000;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, scale /= 10) {
            t.Nanosecond += (text[pos] - '0') * scale;
        }
        // A dot needs at least one digit after it.
        if (pos == first) return std::nullopt;
    }

    if (Expect(text, pos, 'Z')) return pos == text.size() ? std::optional(t) : std::nullopt;
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
    int sign = text[pos++] == '-' ? -1 : 1;
    auto offsetHour = Digits(text, pos, 2);
    if (!offsetHour || *offsetHour > 23 || !Expect(text, pos, ':')) return std::nullopt;
    auto offsetMinute = Digits(text, pos, 2);
    if (!offsetMinute || *offsetMinute > 59 || pos != text.size()) return std::nullopt;
    // "-05:30" gives -(18,000 + 1,800) = -19,800.
    t.OffsetSeconds = sign * (*offsetHour * 3600 + *offsetMinute * 60);
    return t;
}

}  // namespace github
