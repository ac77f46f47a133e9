// Settings the client takes from the environment.
#pragma once

#include <cstdlib>

namespace github {

// The value of the environment variable `name`, or null when it is unset or empty: every variable the client
// reads counts an empty value as unset.
inline const char* EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace github
