// Keys matched to field names without regard to letter case.
#pragma once

#include <string_view>

namespace github {

// Whether `key` equals `name`, a lower-case ASCII field name, without regard to letter case as Unicode's simple
// case folding has it: besides ASCII, only the long s (U+017F) and the Kelvin sign (U+212A) fold to such
// letters, to s and k.
bool EqualFold(std::string_view key, std::string_view name);

}  // namespace github
