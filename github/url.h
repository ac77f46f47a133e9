// Addresses as a redirect gives them and as messages show them.
#pragma once

#include <optional>
#include <string>

namespace github {

// Resolves a redirect's Location against the URL that answered with it, its path escaped as libcurl sends it.
// Refuses anything but http and https, and says why in `why`. Throws std::bad_alloc when memory runs out,
// libcurl's parser's included.
std::optional<std::string> ResolveRedirect(const std::string& base, const std::string& location, std::string& why);

// The URL as messages show it: a password in it, which a redirect can put there, reads xxxxx. Throws
// std::bad_alloc when memory runs out, rather than return a URL that may still hold its password.
std::string WithoutPassword(const std::string& address);

}  // namespace github
