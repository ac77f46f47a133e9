// Output on its way out through one buffer of fixed size, so that no output needs to exist whole in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

// Text gathered into a buffer of fixed capacity and handed to a sink once the buffer is full and more is to come,
// and on Flush: output of any length passes through `capacity` bytes of memory, in pieces of at most that many,
// as fwrite-based tools such as cat write theirs. Allocates only when made.
class OutputBuffer {
public:
    // Takes a piece of the output; returns false once the output has ended (its reader gone, or a write failed),
    // after which nothing more is handed on.
    using Sink = std::function<bool(std::string_view piece)>;

    static constexpr size_t kDefaultCapacity = size_t{64} << 10;
    // Any UTF-8 code point fits whole, for text formed in place a code point at a time.
    static constexpr size_t kSmallestCapacity = 4;

    explicit OutputBuffer(Sink sink, size_t capacity = kDefaultCapacity);
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer() = default;

    // Copies `text` in, handing on the buffer each time it fills.
    void Write(std::string_view text);

    // The free part of the buffer, for text formed in place: at least `atLeast` bytes, or the whole capacity when
    // that is less, as the buffer is handed on first when too little is free. Commit then says how much of it
    // was written.
    std::span<char> Room(size_t atLeast);
    void Commit(size_t bytes);

    // Hands on what the buffer holds, if anything.
    void Flush();

    // Whether the sink has said the output ended: what is still to be written can go unformed.
    bool Ended() const { return ended_; }

private:
    Sink sink_;
    size_t capacity_;
    std::unique_ptr<char[]> storage_;
    size_t used_ = 0;
    bool ended_ = false;
};
