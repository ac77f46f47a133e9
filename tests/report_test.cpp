#include "report.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "output_buffer.h"
#include "terminal_text.h"

namespace {

using namespace std::chrono;

// What a buffer handed on: the pieces joined, and the largest of them.
struct Capture {
    std::string text;
    size_t largestPiece = 0;

    OutputBuffer::Sink Sink() {
        return [this](std::string_view piece) {
            text += piece;
            largestPiece = std::max(largestPiece, piece.size());
            return true;
        };
    }
};

// Equal texts, or where they part, rather than both printed whole when they run to megabytes.
testing::AssertionResult SameText(std::string_view got, std::string_view want) {
    if (got == want) return testing::AssertionSuccess();
    size_t at = std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin()).first -
                got.begin();
    return testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", parting at byte "
                                       << at << ": got \"" << got.substr(at, 12) << "\", want \""
                                       << want.substr(at, 12) << "\"";
}

const char* Name(AgeGroup group) {
    switch (group) {
    case AgeGroup::Month: return "month";
    case AgeGroup::Year: return "year";
    case AgeGroup::Older: return "older";
    }
    return "?";
}

TEST(AgeGroupOf, ComparesCalendarDates) {
    struct Case {
        const char* what;
        year_month_day today, created;
        AgeGroup want;
    };
    const Case cases[] = {
        {"today", 2026y / 12 / 15, 2026y / 12 / 15, AgeGroup::Month},
        {"earlier this month", 2026y / 12 / 15, 2026y / 12 / 1, AgeGroup::Month},
        {"the same day last month", 2026y / 5 / 20, 2026y / 4 / 20, AgeGroup::Month},
        {"the day before it", 2026y / 5 / 20, 2026y / 4 / 19, AgeGroup::Year},
        {"two months back, whatever the day", 2026y / 5 / 1, 2026y / 3 / 31, AgeGroup::Year},
        {"the start of this year", 2026y / 12 / 15, 2026y / 1 / 1, AgeGroup::Year},
        // Across the new year, which a plain field-by-field test would send to the older group.
        {"20 December seen on 5 January", 2027y / 1 / 5, 2026y / 12 / 20, AgeGroup::Month},
        {"5 December seen on 5 January", 2027y / 1 / 5, 2026y / 12 / 5, AgeGroup::Month},
        {"4 December seen on 5 January", 2027y / 1 / 5, 2026y / 12 / 4, AgeGroup::Year},
        {"31 December seen on 1 January", 2027y / 1 / 1, 2026y / 12 / 31, AgeGroup::Month},
        {"the same day last year", 2026y / 12 / 15, 2025y / 12 / 15, AgeGroup::Year},
        {"the day before it last year", 2026y / 12 / 15, 2025y / 12 / 14, AgeGroup::Older},
        {"29 February seen on 1 March next year", 2025y / 3 / 1, 2024y / 2 / 29, AgeGroup::Older},
        // A month before 30 March is 30 February, a day no calendar has but a point in the order all the same.
        {"28 February seen on 30 March", 2026y / 3 / 30, 2026y / 2 / 28, AgeGroup::Year},
        {"1 March seen on 30 March", 2026y / 3 / 30, 2026y / 3 / 1, AgeGroup::Month},
        {"long ago", 2026y / 12 / 15, 2008y / 1 / 1, AgeGroup::Older},
        {"an absent date (year 1)", 2026y / 12 / 15, 1y / 1 / 1, AgeGroup::Older},
        // Dates after today are as recent as can be.
        {"later this month", 2026y / 12 / 15, 2026y / 12 / 31, AgeGroup::Month},
        {"a later month", 2026y / 5 / 15, 2026y / 9 / 1, AgeGroup::Month},
        {"a later year", 2026y / 12 / 15, 2027y / 1 / 1, AgeGroup::Month},
        // West of UTC, an issue opened minutes ago can carry tomorrow's date in UTC.
        {"tomorrow", 2026y / 12 / 15, 2026y / 12 / 16, AgeGroup::Month},
        {"tomorrow across the month", 2026y / 11 / 30, 2026y / 12 / 1, AgeGroup::Month},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Name(AgeGroupOf(c.today, c.created)), Name(c.want)) << c.what;
    }
}

std::string ReportRow(const github::Issue& issue, size_t capacity = OutputBuffer::kDefaultCapacity) {
    Capture capture;
    OutputBuffer out(capture.Sink(), capacity);
    WriteReportRow(out, issue);
    out.Flush();
    return capture.text;
}

github::Issue MakeIssue(int64_t number, std::string login, std::string title, year_month_day created = 1y / 1 / 1) {
    github::Issue issue;
    issue.Number = number;
    issue.User.Login = std::move(login);
    issue.Title = std::move(title);
    issue.CreatedAt.Year = int{created.year()};
    issue.CreatedAt.Month = static_cast<int>(unsigned{created.month()});
    issue.CreatedAt.Day = static_cast<int>(unsigned{created.day()});
    return issue;
}

std::string Blanks(size_t n) { return std::string(n, ' '); }

std::string Repeat(std::string_view text, size_t n) {
    std::string out;
    while (n-- > 0) out += text;
    return out;
}

TEST(ReportRow, AlignsColumnsInCodePoints) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        github::Issue issue;
        std::string want;
    };
    const Case cases[] = {
        {"ASCII, login cut to 9", MakeIssue(7, "abcdefghijk", "Title"), "7     abcdefghi " + Blanks(50) + "Title\n"},
        {"an empty login and title", MakeIssue(12, "", ""), "12    " + Blanks(9) + " " + Blanks(55) + "\n"},
        {"a number of six digits pushes the row", MakeIssue(123456, "ann", "t"),
         "123456       ann " + Blanks(54) + "t\n"},
        {"a negative number", MakeIssue(-1, "ann", "t"), "-1          ann " + Blanks(54) + "t\n"},
        {"nine non-ASCII letters fill the column", MakeIssue(1, "ÄÖÜäöüßéè", "t"),
         "1     ÄÖÜäöüßéè " + Blanks(54) + "t\n"},
        {"the cut never splits a character", MakeIssue(1, "日本語のユーザー名です", "t"),
         "1     日本語のユーザー名 " + Blanks(54) + "t\n"},
        {"a combining mark counts as a code point", MakeIssue(1, "e\xCC\x81", "t"),
         "1     " + Blanks(7) + "e\xCC\x81 " + Blanks(54) + "t\n"},
        {"a 55-code-point title gets no blanks", MakeIssue(1, "a", Repeat("é", 55)),
         "1             a " + Repeat("é", 55) + "\n"},
        {"a long title is written whole", MakeIssue(1, "a", std::string(70, 'x')),
         "1             a " + std::string(70, 'x') + "\n"},
        {"control characters become U+FFFD, one for one",
         MakeIssue(1, "a\x1b[2Jb", "\x1b]0;pwned\x07\tend\x7f\xC2\x9B"),
         "1     " + Blanks(3) + "a" + fffd + "[2Jb " + Blanks(39) + fffd + "]0;pwned" + fffd + fffd + "end" + fffd +
             fffd + "\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReportRow(c.issue), c.want) << c.what;
}

TEST(TerminalSafe, LetsNoControlCharacterThroughWhateverTheBytes) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string in, want;
    };
    const Case cases[] = {
        {"text of every length of sequence stays", "plain é 日本 😀 \xC2\xA0", "plain é 日本 😀 \xC2\xA0"},
        {"C0 controls, NUL included", std::string("a\0b\nc\x1f", 6), "a" + fffd + "b" + fffd + "c" + fffd},
        {"DEL", "a\x7F", "a" + fffd},
        {"C1 controls but not U+00A0", "\xC2\x80\xC2\x9F\xC2\xA0", fffd + fffd + "\xC2\xA0"},
        {"a stray byte and a cut sequence",
         "\xFF"
         "a\xE6\x97",
         fffd + "a" + fffd + fffd},
        // A lead byte must not carry the bytes after it through unchecked.
        {"a three-byte lead before ESC", "\xE6\x1B[2J", fffd + fffd + "[2J"},
        {"a two-byte lead before BEL", "\xC2\x07", fffd + fffd},
        {"a four-byte lead before CR", "\xF0\x9F\x0D", fffd + fffd + fffd},
        {"a two-byte lead before a C1 lead", "\xC3\xC2\x9B", fffd + fffd},
        {"an overlong newline", "\xC0\x8A", fffd + fffd},
        {"an encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalSafe(c.in), c.want) << c.what;
        EXPECT_EQ(CodePoints(c.in), CodePoints(c.want)) << c.what;
    }
}

TEST(OutputBuffer, HandsOnWholeBuffersThenTheRestWhenFlushed) {
    std::vector<std::string> pieces;
    OutputBuffer out(
        [&](std::string_view piece) {
            pieces.emplace_back(piece);
            return true;
        },
        4);
    out.Write("ab");
    out.Write("cdefghij");
    EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "efgh"}));
    out.Flush();
    out.Flush();  // nothing held, nothing handed on
    EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "efgh", "ij"}));

    // Room for text formed in place: what the buffer holds goes first only when too little is free.
    out.Write("k");
    EXPECT_EQ(out.Room(3).size(), 3U);
    std::span<char> room = out.Room(4);
    EXPECT_EQ(pieces.back(), "k");
    ASSERT_EQ(room.size(), 4U);
    room[0] = 'l';
    out.Commit(1);
    out.Flush();
    EXPECT_EQ(pieces.back(), "l");
}

TEST(OutputBuffer, HandsOnNothingOnceTheOutputHasEnded) {
    size_t handed = 0;
    OutputBuffer out([&](std::string_view) { return ++handed < 2; }, 4);
    out.Write("abcdefgh");
    EXPECT_FALSE(out.Ended());
    out.Write("ijkl");
    EXPECT_TRUE(out.Ended());
    out.Write("mnopqrst");
    out.Flush();
    EXPECT_EQ(handed, 2U);
}

// A title far larger than the buffer is made safe a roomful at a time. Its code points of every kind meet the
// end of the buffer somewhere, at every offset in the smallest buffers: the pieces joined must be the title
// made safe whole, and none may be larger than the buffer.
TEST(ReportRow, ALongTitlePassesThroughTheBufferInPieces) {
    struct Case {
        const char* what;
        std::string pattern;  // ends where a code point ends, whatever follows
    };
    const Case cases[] = {
        {"two-, three- and four-byte characters", "é日😀a"},
        {"four-byte characters back to back", "😀🎉"},
        {"stray bytes and a cut sequence",
         "\xFF"
         "b\xE6\x97"
         "c\x80"},
        {"C0, DEL and C1 controls",
         "\x1b[2J\x7F\xC2\x9B"
         "d"},
        {"a lead byte before a control, an overlong form, an encoded surrogate",
         "\xE6\x1B"
         "e\xC0\x8A\xED\xA0\x80"},
    };
    for (const Case& c : cases) {
        // Four buffers' worth and more.
        size_t repeats = 4 * OutputBuffer::kDefaultCapacity / TerminalSafe(c.pattern).size() + 1;
        std::string title = Repeat(c.pattern, repeats);
        std::string want = Repeat(TerminalSafe(c.pattern), repeats);
        for (size_t capacity : {size_t{4}, size_t{5}, size_t{6}, size_t{7}, OutputBuffer::kDefaultCapacity}) {
            Capture capture;
            OutputBuffer out(capture.Sink(), capacity);
            WriteReportRow(out, MakeIssue(1, "a", title));
            out.Flush();
            EXPECT_TRUE(SameText(capture.text, "1             a " + want + "\n")) << c.what << ", buffer " << capacity;
            EXPECT_LE(capture.largestPiece, capacity) << c.what;
        }
        EXPECT_TRUE(SameText(TerminalSafe(title), want)) << c.what;
    }
}

std::string ReportText(const std::vector<github::Issue>& items, year_month_day today, size_t capacity) {
    Capture capture;
    OutputBuffer out(capture.Sink(), capacity);
    WriteReport(out, {static_cast<int64_t>(items.size()), items}, today);
    return capture.text;
}

TEST(Report, GroupsInFixedOrderWithOneHeaderEach) {
    year_month_day today = 2026y / 12 / 15;
    std::vector<github::Issue> items = {
        MakeIssue(1, "old", "o1", 2020y / 1 / 1), MakeIssue(2, "new", "m1", 2026y / 12 / 14),
        MakeIssue(3, "mid", "y1", 2026y / 6 / 1), MakeIssue(4, "new", "m2", 2026y / 11 / 15),
        MakeIssue(5, "old", "o2", 1y / 1 / 1),    MakeIssue(6, "mid", "y2", 2025y / 12 / 15),
    };
    auto row = [](int n, const char* login, const char* title) { return ReportRow(MakeIssue(n, login, title)); };
    for (size_t capacity : {OutputBuffer::kSmallestCapacity, OutputBuffer::kDefaultCapacity}) {
        EXPECT_EQ(ReportText(items, today, capacity),
                  "6 issues:\n"
                  "\n#Created less than a month ago\n" +
                      row(2, "new", "m1") + row(4, "new", "m2") + "\n#Created less than a year ago\n" +
                      row(3, "mid", "y1") + row(6, "mid", "y2") + "\n#Created at least a year ago\n" +
                      row(1, "old", "o1") + row(5, "old", "o2"))
            << "buffer " << capacity;
        EXPECT_EQ(ReportText({}, today, capacity), "0 issues:\n");
        EXPECT_EQ(ReportText({items[0]}, today, capacity),
                  "1 issues:\n\n#Created at least a year ago\n" + row(1, "old", "o1"));
    }
}

}  // namespace
