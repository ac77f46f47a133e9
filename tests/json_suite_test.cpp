// Runs the public JSON conformance corpus through the decoder, each file as the value of a key the records do
// not know, and each string of the implementation-defined files as an issue's title.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "decode_whole.h"
#include "decoder.h"
#include "search_limits.h"
#include "utf8_repair.h"

namespace github {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> SuiteFiles(char kind) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(JSON_SUITE_DIR)) {
        if (entry.path().filename().string().starts_with(std::string(1, kind) + "_")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Result<IssuesSearchResult> AsUnknownValue(const std::string& json) {
    return DecodeIssuesSearchResult(R"({"unknown":)" + json + R"(,"total_count":1})");
}

TEST(JSONSuite, AcceptsEveryValidDocument) {
    auto files = SuiteFiles('y');
    ASSERT_GT(files.size(), 90u) << "corpus not found in " << JSON_SUITE_DIR;
    for (const fs::path& file : files) {
        auto result = AsUnknownValue(Contents(file));
        EXPECT_TRUE(result && result->TotalCount == 1)
            << file.filename() << ": " << (result ? "" : result.error().Text);
    }
}

TEST(JSONSuite, RefusesEveryInvalidDocument) {
    auto files = SuiteFiles('n');
    ASSERT_GT(files.size(), 150u) << "corpus not found in " << JSON_SUITE_DIR;
    for (const fs::path& file : files) {
        // Closing more than it opens ends the whole answer early, before "total_count": refused all the same.
        auto result = AsUnknownValue(Contents(file));
        EXPECT_TRUE(!result || result->TotalCount != 1) << file.filename();
    }
}

TEST(JSONSuite, ImplementationDefinedDocumentsEndCleanlyAndBadStringsBecomeReplacementCharacters) {
    for (const fs::path& file : SuiteFiles('i')) {
        std::string json = Contents(file);
        (void)AsUnknownValue(json);  // either outcome is fine; a crash is not

        // A one-string array in UTF-8, such as ["\uDFAA"]: its string must decode as a title, repaired.
        if (!file.filename().string().starts_with("i_string_") || !json.starts_with("[\"") || !json.ends_with("\"]")) {
            continue;
        }
        std::string title = json.substr(1, json.size() - 2);
        auto issues = DecodeIssuesSearchResult(R"({"items":[{"title":)" + title + "}]}");
        EXPECT_TRUE(issues) << file.filename() << ": " << (issues ? "" : issues.error().Text);
        if (!issues) continue;
        const std::string& decoded = issues->Items.at(0).Title;
        EXPECT_TRUE(IsValidUTF8(decoded)) << file.filename();
        EXPECT_NE(decoded.find("\xEF\xBF\xBD"), std::string::npos) << file.filename();
    }
}

}  // namespace
}  // namespace github
