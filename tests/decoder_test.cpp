#include "decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "decode_whole.h"
#include "search_limits.h"

namespace github {
namespace {

// The records in one line: the total, then each item's number, login, title, state and creation date.
std::string Summary(const IssuesSearchResult& result) {
    std::string out = "total " + std::to_string(result.TotalCount);
    for (const Issue& issue : result.Items) {
        const Timestamp& t = issue.CreatedAt;
        out.append(" | #").append(std::to_string(issue.Number)).append(" ").append(issue.User.Login);
        out.append(" ").append(issue.Title).append(" ").append(issue.State).append(" ");
        out.append(std::to_string(t.Year)).append("-").append(std::to_string(t.Month));
        out.append("-").append(std::to_string(t.Day));
        if (t.OffsetSeconds != 0) out.append("@").append(std::to_string(t.OffsetSeconds));
    }
    return out;
}

std::string Decoded(std::string_view body, const Limits& limits = {}) {
    auto result = DecodeIssuesSearchResult(body, limits);
    return result ? Summary(*result) : "error: " + result.error().Text;
}

TEST(Decoder, FillsTheRecords) {
    struct Case {
        const char* what;
        std::string body, want;
    };
    const Case cases[] = {
        {"a typical answer",
         R"({"total_count": 2, "incomplete_results": false, "items": [
              {"number": 7, "html_url": "https://x/7", "title": "Crash", "state": "open",
               "user": {"login": "ann", "html_url": "https://x/ann", "id": 1},
               "created_at": "2024-05-06T07:08:09Z", "body": "text", "labels": [{"name": "bug"}]},
              {"number": 8, "title": "Slow", "user": {"login": "bob"}, "created_at": "2023-01-02T03:04:05-08:00"}]})",
         "total 2 | #7 ann Crash open 2024-5-6 | #8 bob Slow  2023-1-2@-28800"},
        {"nothing found", R"({"total_count":0,"items":[]})", "total 0"},
        {"no items key", R"({"total_count":5})", "total 5"},
        {"no total_count key", R"({"items":[{"number":1}]})", "total 0 | #1    1-1-1"},
        {"a bare null", "null", "total 0"},
        {"whitespace around", " \r\n\t{\"total_count\":1} \n", "total 1"},
        {"what follows the value is not looked at", R"({"total_count":1} {"total_count":2} not json)", "total 1"},
        {"keys without regard to letter case", R"({"Total_Count":3,"ITEMS":[{"NUMBER":4,"User":{"LOGIN":"c"}}]})",
         "total 3 | #4 c   1-1-1"},
        {"the long s folds to s", "{\"item\xC5\xBF\":[{\"number\":1}],\"total_count\":2}", "total 2 | #1    1-1-1"},
        {"a near miss is another key", R"({"total count":3,"item":[1]})", "total 0"},
        {"an issue without a user", R"({"items":[{"number":1,"title":"t"}]})", "total 0 | #1  t  1-1-1"},
        {"unknown keys of every kind", R"({"a":{"b":[1,{"c":null}]},"d":[[[]]],"e":"s","f":1.5e300,"g":true,
             "total_count":1,"items":[{"x":{"number":99},"number":2,"y":[{"title":"no"}]}]})",
         "total 1 | #2    1-1-1"},
        {"null leaves a field as it was", R"({"total_count":4,"total_count":null,"items":[
             {"number":1,"number":null,"title":"t","title":null,"user":null,"created_at":null}],"items":null})",
         "total 4 | #1  t  1-1-1"},
        {"a repeated key: the later value wins", R"({"total_count":1,"total_count":2,
             "items":[{"number":1}],"items":[{"number":2,"user":{"login":"a"},"user":{"html_url":"u"}}]})",
         "total 2 | #2    1-1-1"},
        {"a null item is passed over", R"({"items":[null,{"number":5},null]})", "total 0 | #5    1-1-1"},
        {"integers at the edges of 64 bits",
         R"({"total_count":-9223372036854775808,"items":[{"number":9223372036854775807}]})",
         "total -9223372036854775808 | #9223372036854775807    1-1-1"},
        {"minus zero is zero", R"({"total_count":-0})", "total 0"},
        {"escapes are undone", R"({"items":[{"title":"a\"b\\c\/d\u00e9\ud83d\ude00\n"}]})",
         "total 0 | #0  a\"b\\c/dé😀\n  1-1-1"},
        {"an unpaired surrogate becomes U+FFFD", R"({"items":[{"title":"cut \ud83d","user":{"login":"\udc00"}}]})",
         "total 0 | #0 \xEF\xBF\xBD cut \xEF\xBF\xBD  1-1-1"},
        {"bytes that are no UTF-8 become U+FFFD", "{\"items\":[{\"title\":\"a\xFF\xC3\"}]}",
         "total 0 | #0  a\xEF\xBF\xBD\xEF\xBF\xBD  1-1-1"},
        {"invalid UTF-8 in an unknown key's value is fine", "{\"x\":\"\xFF\",\"total_count\":1}", "total 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Decoded(c.body), c.want) << c.what;
}

TEST(Decoder, RefusesWhatTheRecordsCannotHoldAndSaysWhere) {
    struct Case {
        const char* what;
        std::string body, want;
    };
    const Case cases[] = {
        {"an empty body", "", "decoding the answer: the body ended before its JSON value did at byte 0"},
        {"a body cut short", R"({"total_count":1,"items":[{"num)",
         "decoding the answer: the body ended before its JSON value did at byte 31"},
        {"a syntax error", R"({"total_count" 1})", "decoding the answer: invalid JSON (syntax error) at byte 15"},
        {"an array at the top", "[]",
         "decoding the answer: the answer must be a JSON object or null, got an array at byte 0"},
        {"a string at the top", R"("x")",
         "decoding the answer: the answer must be a JSON object or null, got a string at byte 2"},
        {"a fraction", R"({"items":[{"number":12.5}]})",
         "decoding the answer: \"number\" of item 1 must be an integer within 64 bits, got 12.5 at byte 24"},
        {"an exponent", R"({"total_count":1e2})",
         "decoding the answer: \"total_count\" must be an integer within 64 bits, got 1e2 at byte 18"},
        {"a number past 64 bits", R"({"total_count":9223372036854775808})",
         "decoding the answer: \"total_count\" must be an integer within 64 bits, got 9223372036854775808 at byte 34"},
        {"a number as a string", R"({"items":[{},{"number":"7"}]})",
         "decoding the answer: \"number\" of item 2 must be an integer within 64 bits, got a string at byte 25"},
        {"a boolean count", R"({"total_count":true})",
         "decoding the answer: \"total_count\" must be an integer within 64 bits, got true at byte 15"},
        {"items as an object", R"({"items":{}})",
         "decoding the answer: \"items\" must be an array of objects, got an object at byte 9"},
        {"an item that is a number", R"({"items":[{},3]})",
         "decoding the answer: item 2 must be an object, got 3 at byte 14"},
        {"an item that is an array", R"({"items":[[]]})",
         "decoding the answer: item 1 must be an object, got an array at byte 10"},
        {"a title that is a number", R"({"items":[{"title":1}]})",
         "decoding the answer: \"title\" of item 1 must be a string, got 1 at byte 20"},
        {"a login that is an object", R"({"items":[{"user":{"login":{}}}]})",
         "decoding the answer: \"login\" of the user of item 1 must be a string, got an object at byte 27"},
        {"a user that is a string", R"({"items":[{"user":"ann"}]})",
         "decoding the answer: \"user\" of item 1 must be an object, got a string at byte 22"},
        {"a date that is no RFC 3339", R"({"items":[{"created_at":"2024-02-30T00:00:00Z"}]})",
         "decoding the answer: \"created_at\" of item 1 must be an RFC 3339 date-time, got \"2024-02-30T00:00:00Z\" at "
         "byte 45"},
        {"a hostile date is quoted safely", "{\"items\":[{\"created_at\":\"\\u001b]0;x\\u0007\"}]}",
         "decoding the answer: \"created_at\" of item 1 must be an RFC 3339 date-time, got \"\\x1b]0;x\\x07\" at byte "
         "41"},
        {"a raw control character", "{\"items\":[{\"title\":\"a\nb\"}]}",
         "decoding the answer: invalid JSON (syntax error) at byte 21"},
    };
    for (const Case& c : cases) EXPECT_EQ(Decoded(c.body), "error: " + c.want) << c.what;
}

TEST(Decoder, TakesEachFieldOnlyInItsOwnKindOrNull) {
    struct Value {
        const char* json;
        const char* kind;
    };
    const Value values[] = {
        {"7", "integer"},
        {"-7", "integer"},
        {"7.5", "number"},
        {"7e0", "number"},
        {"18446744073709551615", "number"},
        {R"("2024-01-01T00:00:00Z")", "string"},
        {"true", "bool"},
        {"false", "bool"},
        {"null", "null"},
        {"{}", "object"},
        {"[]", "array"},
    };
    struct Field {
        const char* where;  // the body, with % where the value goes
        const char* kind;   // the one kind it takes besides null
    };
    const Field fields[] = {
        {R"({"total_count":%})", "integer"},
        {R"({"items":%})", "array"},
        {R"({"items":[{"number":%}]})", "integer"},
        {R"({"items":[{"html_url":%}]})", "string"},
        {R"({"items":[{"title":%}]})", "string"},
        {R"({"items":[{"state":%}]})", "string"},
        {R"({"items":[{"user":%}]})", "object"},
        {R"({"items":[{"created_at":%}]})", "string"},
        {R"({"items":[{"body":%}]})", "string"},
        {R"({"items":[{"user":{"login":%}}]})", "string"},
        {R"({"items":[{"user":{"html_url":%}}]})", "string"},
        {R"({"unknown":%})", "any"},
        {R"(%)", "object"},
    };
    for (const Field& field : fields) {
        for (const Value& value : values) {
            std::string body = field.where;
            body.replace(body.find('%'), 1, value.json);
            bool wanted = std::string_view(field.kind) == "any" || std::string_view(value.kind) == "null" ||
                          std::string_view(field.kind) == value.kind;
            EXPECT_EQ(Decoded(body).starts_with("error: "), !wanted) << body;
        }
    }
}

TEST(Decoder, GivesTheSameRecordsWhereverTheBodyIsSplit) {
    const std::string body =
        R"({"total_count":12345,"items":[{"number":-42,"title":"caf\u00e9 \ud83d\ude00 \ud83d",)"
        R"("user":{"login":"日本","x":[1,2,{"y":"z"}]},"created_at":"2024-05-06T07:08:09.123+05:30"}]} trailing)";
    const std::string want = Decoded(body);
    ASSERT_EQ(want, "total 12345 | #-42 日本 café 😀 \xEF\xBF\xBD  2024-5-6@19800");
    for (size_t cut = 0; cut <= body.size(); ++cut) {
        Decoder decoder(Limits{});
        decoder.Feed(std::string_view(body).substr(0, cut));
        decoder.Feed(std::string_view(body).substr(cut));
        auto result = decoder.Finish();
        EXPECT_EQ(result ? Summary(*result) : result.error().Text, want) << "cut at " << cut;
    }
}

TEST(Decoder, SaysWhenTheValueIsCompleteAndLooksNoFurther) {
    Decoder decoder(Limits{});
    EXPECT_EQ(decoder.Feed(R"({"total_count":)"), Decoder::Progress::NeedMore);
    EXPECT_EQ(decoder.Feed(R"(3} garbage)"), Decoder::Progress::Complete);
    EXPECT_EQ(decoder.Feed("more garbage"), Decoder::Progress::Complete);
    auto result = decoder.Finish();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->TotalCount, 3);

    Decoder failing(Limits{});
    EXPECT_EQ(failing.Feed(R"({"total_count":"x")"), Decoder::Progress::Failed);
    EXPECT_EQ(failing.Feed("}"), Decoder::Progress::Failed);
}

TEST(Decoder, StopsWhereTheRecordsOutgrowTheirBudget) {
    Limits small;
    small.MaxRecordBytes = 64 << 10;
    auto items = [](size_t count, std::string_view item) {
        std::string body = R"({"total_count":1,"items":[)";
        for (size_t i = 0; i < count; ++i) body.append(i == 0 ? "" : ",").append(item);
        return body + "]}";
    };
    const std::string title(1000, 't');
    const std::string invalid(1000, '\xFF');
    struct Case {
        const char* what;
        std::string body;
        bool fits;
    };
    const Case cases[] = {
        {"a few issues", items(100, R"({"number":1})"), true},
        {"many empty issues", items(10'000, "{}"), false},
        {"a few long titles", items(20, R"({"title":")" + title + R"("})"), true},
        {"many long titles", items(100, R"({"title":")" + title + R"("})"), false},
        {"one title within the budget", items(1, R"({"title":")" + std::string(10'000, 't') + R"("})"), true},
        {"invalid bytes count as what they become", items(20, R"({"title":")" + invalid + R"("})"), false},
        {"unknown keys cost nothing", items(1, R"({"x":")" + std::string(1 << 20, 'x') + R"("})"), true},
    };
    for (const Case& c : cases) {
        std::string decoded = Decoded(c.body, small);
        if (c.fits) {
            EXPECT_TRUE(decoded.starts_with("total 1")) << c.what << ": " << decoded;
        } else {
            EXPECT_TRUE(
                decoded.starts_with("error: decoding the answer: the answer's records are larger than 64 KiB at byte "))
                << c.what << ": " << decoded;
        }
        // Where the body breaks changes nothing.
        Decoder decoder(small);
        for (size_t pos = 0; pos < c.body.size(); pos += 4096) decoder.Feed(std::string_view(c.body).substr(pos, 4096));
        EXPECT_EQ(decoder.Finish().has_value(), c.fits) << c.what << " in pieces";
    }
}

// The body fed in pieces of `piece` bytes; where a piece ends inside nested values, the parser resumes every level
// open when the next one comes.
std::string DecodedInPieces(std::string_view body, size_t piece) {
    Decoder decoder(Limits{});
    for (size_t pos = 0; pos < body.size(); pos += piece) decoder.Feed(body.substr(pos, piece));
    auto result = decoder.Finish();
    return result ? Summary(*result) : "error: " + result.error().Text;
}

TEST(Decoder, NestingIsRefusedPastItsLimitWhereverTheBodyBreaks) {
    // `levels` levels in all: the answer's object, then arrays and objects under a key no field has.
    auto nested = [](size_t levels, std::string_view open, std::string_view close) {
        std::string body = R"({"total_count":1,"x":)";
        for (size_t i = 1; i < levels; ++i) body += open;
        body += "0";
        for (size_t i = 1; i < levels; ++i) body += close;
        return body + "}";
    };
    // Refused at the byte that opens one level more than the limit: after the body's first `prefix` bytes, which
    // open one level, come the openings of `width` bytes each of the levels below it.
    auto refused = [](size_t prefix, size_t width) {
        return "error: decoding the answer: arrays and objects nested deeper than " + std::to_string(kMaxNesting) +
               " levels at byte " + std::to_string(prefix + (kMaxNesting - 1) * width);
    };
    struct Case {
        const char* what;
        std::string body;
        std::string want;
    };
    const Case cases[] = {
        {"arrays to the limit", nested(kMaxNesting, "[", "]"), "total 1"},
        {"objects to the limit", nested(kMaxNesting, R"({"a":)", "}"), "total 1"},
        {"arrays past it", nested(kMaxNesting + 1, "[", "]"), refused(21, 1)},
        {"objects past it", nested(kMaxNesting + 1, R"({"a":)", "}"), refused(21, 5)},
        {"an endless opening", R"({"x":)" + std::string(1'000'000, '['), refused(5, 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodedInPieces(c.body, SIZE_MAX), c.want) << c.what << ", whole";
        EXPECT_EQ(DecodedInPieces(c.body, 1), c.want) << c.what << ", a byte at a time";
    }
}

}  // namespace
}  // namespace github
