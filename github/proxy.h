// The proxy a request goes through, from the environment.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <variant>

namespace github {

struct Proxy {
    // Without the credentials, which go to libcurl apart from it: libcurl quotes a proxy URL it cannot use in its
    // messages, and no message may show a password.
    std::string URL;
    std::optional<std::string> User;
    std::optional<std::string> Password;
    bool SOCKS = false;  // socks5 or socks5h, rather than http or https
};

// What is wrong with the proxy variable.
struct ProxyRefused {
    std::string Why;
};

// The proxy from HTTPS_PROXY (else https_proxy), or std::monostate where neither is set: a direct connection. An
// empty variable counts as unset. The scheme is http, https, socks5 or socks5h, none meaning http; any other is
// refused. Throws std::bad_alloc when memory runs out.
std::variant<std::monostate, Proxy, ProxyRefused> ProxyFromEnvironment();

// Has `easy` go through `proxy` (or straight to the service), exempting the hosts NO_PROXY (else no_proxy) names.
// No other variable is read: libcurl would read ALL_PROXY and the rest on its own. Throws std::bad_alloc when
// libcurl cannot copy a setting, as it would then read those variables after all.
void UseProxy(CURL* easy, const Proxy* proxy);

}  // namespace github
