#include "status_text.h"

#include <gtest/gtest.h>

namespace github {
namespace {

TEST(StatusLine, IsReadAsAPersonSeesIt) {
    struct Case {
        const char* line;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"HTTP/1.1 403 Forbidden\r\n", 403, "403 Forbidden"},
        {"HTTP/1.1 422 Unprocessable Entity\r\n", 422, "422 Unprocessable Entity"},
        {"HTTP/1.1 403 Go Away Now\r\n", 403, "403 Go Away Now"},  // as sent, not as registered
        {"HTTP/1.1 403 \r\n", 403, "403 "},
        {"HTTP/1.1 403\r\n", 403, "403 "},
        {"HTTP/1.0 500 Oops\n", 500, "500 Oops"},
        {"HTTP/1.1 599 \xff\r\n", 599, "599 \xEF\xBF\xBD"},  // a byte that is no UTF-8 is not passed on
        // HTTP/2 and 3 carry no reason phrase: the registered one stands in.
        {"HTTP/2 403 \r\n", 403, "403 Forbidden"},
        {"HTTP/2 422 \r\n", 422, "422 Unprocessable Content"},
        {"HTTP/2 200 \r\n", 200, "200 OK"},
        {"HTTP/3 308 \r\n", 308, "308 Permanent Redirect"},
        {"HTTP/2 599 \r\n", 599, "599 "},
        {"HTTP/2 418 \r\n", 418, "418 "},  // listed as unused
    };
    for (const Case& c : cases) {
        auto status = ParseStatusLine(c.line);
        ASSERT_TRUE(status) << c.line;
        EXPECT_EQ(status->Code, c.code) << c.line;
        EXPECT_EQ(status->Text, c.text) << c.line;
    }
}

TEST(StatusLine, OtherHeaderLinesAreNotStatusLines) {
    for (const char* line : {"Location: /x\r\n", "\r\n", "HTTP/1.1\r\n", "HTTP/1.1 4x3 Bad\r\n", "HTTP/1.1 4033\r\n"}) {
        EXPECT_FALSE(ParseStatusLine(line)) << line;
    }
}

}  // namespace
}  // namespace github
