// The proxy as the environment names it, and as libcurl is given it: never with the credentials in its URL, which
// libcurl may quote in a message.
#include "proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

namespace github {
namespace {

// The proxy read with the variables set as given (null: unset), as one line: "URL user password kind", a "-" for
// what is absent, or the refusal, or "direct".
std::string Read(const char* upper, const char* lower) {
    auto set = [](const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    set("HTTPS_PROXY", upper);
    set("https_proxy", lower);
    auto proxy = ProxyFromEnvironment();
    set("HTTPS_PROXY", nullptr);
    set("https_proxy", nullptr);
    if (std::holds_alternative<std::monostate>(proxy)) return "direct";
    if (const auto* refused = std::get_if<ProxyRefused>(&proxy)) return "refused: " + refused->Why;
    const Proxy& through = std::get<Proxy>(proxy);
    return through.URL + " " + through.User.value_or("-") + " " + through.Password.value_or("-") +
           (through.SOCKS ? " socks" : " http");
}

TEST(ProxyFromEnvironment, GivesLibcurlTheCredentialsApartFromTheURL) {
    struct Case {
        const char* what;
        const char* upper;
        const char* lower;
        std::string read;
    };
    const Case cases[] = {
        {"neither variable", nullptr, nullptr, "direct"},
        {"an empty variable counts as unset", "", nullptr, "direct"},
        {"the lower-case one where the upper-case one is empty", "", "proxy.test:3128",
         "http://proxy.test:3128/ - - http"},
        {"the upper-case one first", "http://upper.test", "http://lower.test", "http://upper.test/ - - http"},
        {"a user and a password, decoded", "http://ann:s3cr%3At@proxy.test:3128", nullptr,
         "http://proxy.test:3128/ ann s3cr:t http"},
        {"a user alone", "socks5h://ann@proxy.test:1080", nullptr, "socks5h://proxy.test:1080/ ann - socks"},
        {"an empty password", "https://ann:@proxy.test", nullptr, "https://proxy.test/ ann  http"},
        {"a scheme in capitals", "SOCKS5://proxy.test", nullptr, "socks5://proxy.test/ - - socks"},
        {"a scheme not supported", "socks4://ann:s3cret@proxy.test", nullptr,
         "refused: HTTPS_PROXY has the scheme socks4, which is not supported: use http, https, socks5 or socks5h"},
        {"no URL at all", nullptr, "http://ann:s3cret@[bad:3128",
         "refused: https_proxy is not a valid URL: Bad IPv6 address"},
        // A control character would break the header the credentials go into: libcurl decodes none, and neither
        // is sent without the other.
        {"a control character in the password", "http://ann:s3%0Acret@proxy.test", nullptr,
         "refused: HTTPS_PROXY is not a valid URL: " + std::string(curl_url_strerror(CURLUE_URLDECODE))},
        {"a control character in the user name", "http://a%0Dnn:s3cret@proxy.test", nullptr,
         "refused: HTTPS_PROXY is not a valid URL: " + std::string(curl_url_strerror(CURLUE_URLDECODE))},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.upper, c.lower), c.read) << c.what;
}

}  // namespace
}  // namespace github
