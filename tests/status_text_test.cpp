#include "status_text.h"

#include <gtest/gtest.h>

namespace github {
namespace {

TEST(StatusText, IsTheCodeLibcurlReadAndTheReasonPhraseOfTheStatusLine) {
    struct Case {
        long code;
        const char* line;
        const char* text;
    };
    const Case cases[] = {
        {403, "HTTP/1.1 403 Forbidden\r\n", "403 Forbidden"},
        {422, "HTTP/1.1 422 Unprocessable Entity\r\n", "422 Unprocessable Entity"},
        {403, "HTTP/1.1 403 Go Away Now\r\n", "403 Go Away Now"},  // as sent, not as registered
        {500, "HTTP/1.0 500 Oops\n", "500 Oops"},
        {403, "HTTP/1.1 403  Two Blanks\r\n", "403  Two Blanks"},
        {403, " HTTP/1.1   403 Forbidden\r\n", "403 Forbidden"},  // blanks libcurl passes over
        {403, "HTTP/1.1 403 Forbidden \t\r\n", "403 Forbidden"},  // and blanks that show nothing
        {599, "HTTP/1.1 599 \xff\r\n", "599 \xEF\xBF\xBD"},       // a byte that is no UTF-8 is not passed on
        // An empty phrase, with its blank or without, or blanks alone: the customary one stands in, and for a
        // code that has none, the code alone.
        {403, "HTTP/1.1 403 \r\n", "403 Forbidden"},
        {403, "HTTP/1.1 403\r\n", "403 Forbidden"},
        {429, "HTTP/1.1 429  \t \r\n", "429 Too Many Requests"},
        {599, "HTTP/1.1 599 \r\n", "599"},
        {599, "HTTP/1.0 599\n", "599"},
        // HTTP/2 and 3 carry no reason phrase: the customary one stands in.
        {403, "HTTP/2 403 \r\n", "403 Forbidden"},
        {200, "HTTP/2 200 \r\n", "200 OK"},
        {308, "HTTP/3 308 \r\n", "308 Permanent Redirect"},
        {599, "HTTP/2 599 \r\n", "599"},
        {418, "HTTP/2 418 \r\n", "418"},  // listed as unused
        // The long-established phrases where RFC 9110 renamed one.
        {413, "HTTP/2 413 \r\n", "413 Request Entity Too Large"},
        {414, "HTTP/2 414 \r\n", "414 Request URI Too Long"},
        {416, "HTTP/2 416 \r\n", "416 Requested Range Not Satisfiable"},
        {422, "HTTP/2 422 \r\n", "422 Unprocessable Entity"},
        // A line that does not carry the code libcurl read says nothing about its reason.
        {404, "HTTP/1.1 403 Forbidden\r\n", "404 Not Found"},
        {404, "http/1.1 404 Lower Case\r\n", "404 Not Found"},
        {404, "Location: /x\r\n", "404 Not Found"},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusText(c.code, c.line), c.text) << c.line;
}

}  // namespace
}  // namespace github
