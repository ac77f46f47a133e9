/*
 * Compares a key with a lower-case name in one pass, folding the key as it goes.
 */
#include "case_fold.h"

namespace github {

bool EqualFold(std::string_view key, std::string_view name) {
    size_t i = 0;
    for (char want : name) {
        if (i >= key.size()) return false;
        char c = key[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == want) {
            ++i;
        } else if (want == 's' && key.substr(i, 2) == "\xC5\xBF") {
            i += 2;
        } else if (want == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
            i += 3;
        } else {
            return false;
        }
    }
    // Key bytes left over fail the match: "items2" against "items" ends with i at 5 of 6.
    return i == key.size();
}

}  // namespace github
