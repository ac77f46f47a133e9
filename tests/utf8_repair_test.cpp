#include "utf8_repair.h"

#include <gtest/gtest.h>

namespace github {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

struct RepairCase {
    const char* what;
    std::string in, want;
};

const RepairCase kRepairCases[] = {
    {"ASCII", "plain text", "plain text"},
    {"two, three and four bytes", "é日😀", "é日😀"},
    {"a stray continuation byte", "a\x80z", "a" + kFFFD + "z"},
    {"a sequence cut at the end", "a\xE6\x97", "a" + kFFFD + kFFFD},
    {"an emoji cut in the middle", "\xF0\x9F\x98 ok", kFFFD + kFFFD + kFFFD + " ok"},
    {"overlong slash", "\xC0\xAF", kFFFD + kFFFD},
    {"overlong three bytes", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
    {"an encoded surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
    {"past U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
    {"bytes never used", "\xFE\xFF", kFFFD + kFFFD},
    {"NUL stays a character", std::string("a\0b", 3), std::string("a\0b", 3)},
    {"U+FFFD itself", kFFFD, kFFFD},
    {"a sequence broken by ASCII",
     "\xE6\x97"
     "a\xF0\x9F",
     kFFFD + kFFFD + "a" + kFFFD + kFFFD},
    {"a lead byte after a lead byte", "\xE6\xE6\x97\xA5", kFFFD + "日"},
};

TEST(RepairedUTF8, ReplacesEachByteOutsideAWellFormedSequence) {
    for (const RepairCase& c : kRepairCases) {
        std::string out = ">";
        AppendRepairedUTF8(out, c.in);
        EXPECT_EQ(out, ">" + c.want) << c.what;
        EXPECT_EQ(IsValidUTF8(c.in), c.in == c.want) << c.what;
        EXPECT_EQ(RepairedUTF8Size(c.in), c.want.size()) << c.what;
    }
}

TEST(SurrogateEscapeRepair, ReplacesUnpairedSurrogatesWhereverTheChunksBreak) {
    struct Case {
        const char* what;
        std::string in, want;
    };
    const Case cases[] = {
        {"a pair stays", R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
        {"a lone high one", R"(["x\uD83D"])", R"(["x\uFFFD"])"},
        {"a lone low one", R"(["\uDE00x"])", R"(["\uFFFDx"])"},
        {"high then a non-surrogate", R"(["\uD83D\u0041"])", R"(["\uFFFD\u0041"])"},
        {"two highs then a low", R"(["\uD83D\uD83D\uDE00"])", R"(["\uFFFD\uD83D\uDE00"])"},
        {"high then another escape", R"(["\uD83D\n"])", R"(["\uFFFD\n"])"},
        {"an escaped backslash is no escape", R"(["\\uD83D"])", R"(["\\uD83D"])"},
        {"keys too", R"({"\uDC00":1})", R"({"\uFFFD":1})"},
        {"outside strings nothing changes", R"([1, "\"", "\uD800"])", R"([1, "\"", "\uFFFD"])"},
        {"bad hex is the parser's to refuse", R"(["\uD8Z0"])", R"(["\uD8Z0"])"},
        {"cut short at the end", R"(["\uD83D)", R"(["\uFFFD)"},
    };
    for (const Case& c : cases) {
        for (size_t cut = 0; cut <= c.in.size(); ++cut) {
            SurrogateEscapeRepair repair;
            std::string out(repair.Push(std::string_view(c.in).substr(0, cut)));
            out += repair.Push(std::string_view(c.in).substr(cut));
            out += repair.Finish();
            EXPECT_EQ(out, c.want) << c.what << ", cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace github
