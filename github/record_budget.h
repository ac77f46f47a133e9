// What the records of one answer may take from the heap. A body within its own limit can still ask for far more
// in records: each "{}" in "items" costs a whole Issue, each invalid byte of a text becomes three. So each
// allocation the records are about to make is paid for first, at what the heap takes for it, and past the
// budget decoding stops before it is made. A buffer that grows is paid for again in full, as the old one is held
// until its bytes are copied over; memory given back is never counted back, so the count never falls short of
// what is held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform.h"
#include "search_limits.h"

namespace github {

class RecordBudget {
public:
    explicit RecordBudget(size_t maxBytes) : max_(maxBytes) {}

    // Pays for an allocation of `bytes`; false, and nothing paid, past the budget.
    [[nodiscard]] bool Pay(size_t bytes) {
        size_t cost = platform::AllocationCost(bytes);
        if (cost > max_ - spent_) return false;
        spent_ += cost;
        return true;
    }

    // Makes room for `more` bytes in `text`, growing it as the string itself would (doubling), and paid for with
    // the byte of its terminating NUL.
    [[nodiscard]] bool MakeRoom(std::string& text, size_t more) {
        size_t needed = text.size() + more;
        if (needed <= text.capacity()) return true;
        size_t grown = std::max(needed, 2 * text.capacity());
        if (!Pay(grown + 1)) return false;
        text.reserve(grown);
        return true;
    }

    // Makes room for one more element at the end of `items`, growing the vector as it would itself.
    template <typename T>
    [[nodiscard]] bool MakeRoomForOneMore(std::vector<T>& items) {
        if (items.size() < items.capacity()) return true;
        size_t grown = std::max<size_t>(8, 2 * items.capacity());
        if (!Pay(grown * sizeof(T))) return false;
        items.reserve(grown);
        return true;
    }

    // What has been paid so far.
    size_t Spent() const { return spent_; }

    // Why decoding stopped, once a payment was refused.
    std::string Refusal() const { return "the answer's records are larger than " + SizeText(max_); }

private:
    size_t max_;
    size_t spent_ = 0;
};

}  // namespace github
