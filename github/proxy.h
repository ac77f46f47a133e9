// The proxy a request goes through, from the environment.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

namespace github {

// Sets the proxy from HTTPS_PROXY (else https_proxy) and the hosts exempted from it from NO_PROXY (else
// no_proxy); an empty variable counts as unset, and no other variable is read. The proxy's scheme is http, https,
// socks5 or socks5h, none meaning http; any other is refused. Credentials in the proxy's URL are handed to
// libcurl apart from it, as libcurl quotes a proxy URL it cannot use in its messages and no message may show a
// password. Returns what is wrong with the variable, if anything; throws std::bad_alloc when memory runs out.
std::optional<std::string> SetProxy(CURL* easy);

}  // namespace github
