// Runs the public JSON conformance corpus through the decoder, each file inside a value the records do not know,
// and each string of the implementation-defined files as an issue's title.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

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

// A file's content placed where any JSON value may stand and is passed over: after the first element of an
// array that is an unknown key's value, with keys the records take after it. The comma wants a value, so a file
// that holds none is refused; a file that closes one bracket more than it opens closes that array, and the
// bracket that follows it is left unmatched. Only a file that closed both the array and the answer could end the
// answer early and go unrefused, and the conformance test would then fail on it rather than pass it by.
constexpr std::string_view kBeforeTheFile = R"({"unknown":[0,)";
constexpr std::string_view kAfterTheFile = R"(],"total_count":1,"items":[{"number":2}]})";

std::string Embedded(const std::string& json) {
    return std::string(kBeforeTheFile).append(json).append(kAfterTheFile);
}

TEST(JSONSuite, DecodesEveryValidDocumentWhole) {
    auto files = SuiteFiles('y');
    ASSERT_GT(files.size(), 90u) << "corpus not found in " << JSON_SUITE_DIR;
    for (const fs::path& file : files) {
        // The answer is complete at its last byte, not before, and the keys after the file fill the records.
        const std::string body = Embedded(Contents(file));
        Decoder decoder(Limits{});
        EXPECT_EQ(decoder.Feed(std::string_view(body).substr(0, body.size() - 1)), Decoder::Progress::NeedMore)
            << file.filename();
        EXPECT_EQ(decoder.Feed(std::string_view(body).substr(body.size() - 1)), Decoder::Progress::Complete)
            << file.filename();
        auto result = decoder.Finish();
        EXPECT_TRUE(result && result->TotalCount == 1 && result->Items.size() == 1 && result->Items[0].Number == 2)
            << file.filename() << ": " << (result ? "" : result.error().Text);
    }
}

TEST(JSONSuite, RefusesEveryInvalidDocument) {
    auto files = SuiteFiles('n');
    ASSERT_GT(files.size(), 150u) << "corpus not found in " << JSON_SUITE_DIR;
    for (const fs::path& file : files) {
        auto result = DecodeIssuesSearchResult(Embedded(Contents(file)));
        EXPECT_FALSE(result) << file.filename() << " decoded";
    }
}

TEST(JSONSuite, ImplementationDefinedDocumentsEndCleanlyAndBadStringsBecomeReplacementCharacters) {
    for (const fs::path& file : SuiteFiles('i')) {
        std::string json = Contents(file);
        (void)DecodeIssuesSearchResult(Embedded(json));  // either outcome is fine; a crash is not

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
