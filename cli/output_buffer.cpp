#include "output_buffer.h"

#include <algorithm>
#include <utility>

OutputBuffer::OutputBuffer(Sink sink, size_t capacity)
    : sink_(std::move(sink)),
      capacity_(std::max(capacity, kSmallestCapacity)),
      storage_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

void OutputBuffer::Write(std::string_view text) {
    while (!text.empty() && !ended_) {
        std::span<char> room = Room(1);
        size_t bytes = std::min(room.size(), text.size());
        text.copy(room.data(), bytes);
        Commit(bytes);
        text.remove_prefix(bytes);
    }
}

std::span<char> OutputBuffer::Room(size_t atLeast) {
    if (capacity_ - used_ < std::min(atLeast, capacity_)) Flush();
    return {storage_.get() + used_, capacity_ - used_};
}

void OutputBuffer::Commit(size_t bytes) {
    // Never past the end, whatever a caller claims: the buffer's size is its promise.
    used_ += std::min(bytes, capacity_ - used_);
}

void OutputBuffer::Flush() {
    if (used_ == 0) return;
    // Emptied before the sink runs, so that a sink that throws leaves nothing to hand on twice.
    size_t used = std::exchange(used_, 0);
    if (!ended_) ended_ = !sink_({storage_.get(), used});
}
