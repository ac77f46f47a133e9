#include "case_fold.h"

#include <gtest/gtest.h>

namespace github {
namespace {

TEST(EqualFold, MatchesWithoutRegardToLetterCaseAsUnicodeFoldsIt) {
    struct Case {
        const char* key;
        const char* name;
        bool equal;
    };
    const Case cases[] = {
        {"items", "items", true},
        {"ITEMS", "items", true},
        {"Total_Count", "total_count", true},
        {"item\xC5\xBF", "items", true},  // the long s folds to s
        {"\xE2\x84\xAA"
         "ey",
         "key", true},             // the Kelvin sign folds to k
        {"\xC5\xBF", "k", false},  // each to its own letter only
        {"\xE2\x84\xAA", "s", false},
        {"\xC5\xBFtate", "state", true},
        {"\xC3\x9F", "ss", false},  // full folding (ß to ss) is not simple folding
        {"item", "items", false},
        {"itemss", "items", false},
        {"items\xC5", "items", false},  // a cut sequence is not a letter
        {"", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(EqualFold(c.key, c.name), c.equal) << c.key << " and " << c.name;
}

}  // namespace
}  // namespace github
