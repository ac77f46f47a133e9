// Why a transfer stopped, in the words of the code that stopped it: a limit the watchdog met, a certificate a TLS
// check refused, the multi interface's failure, or a callback that threw. Only the first reason is kept; what
// libcurl alone can tell comes after the fact, where none of these was recorded.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace github {

class TransferFailure {
public:
    bool Happened() const noexcept { return kind_ != Kind::None; }

    // A line composed where the failure was found.
    void Record(std::string line) noexcept {
        if (Happened()) return;
        kind_ = Kind::Line;
        line_ = std::move(line);
    }

    // A shortage of memory, recorded without allocating, since the likeliest reason to record one is that memory
    // ran out.
    void RecordOutOfMemory() noexcept {
        if (!Happened()) kind_ = Kind::OutOfMemory;
    }

    // The exception being handled, recorded without allocating. Only from a handler.
    void RecordCurrentException() noexcept {
        if (Happened()) return;
        try {
            throw;  // rethrowing the exception in flight allocates nothing
        } catch (const std::bad_alloc&) {
            kind_ = Kind::OutOfMemory;
        } catch (const std::exception& exception) {
            RecordException(exception.what());
        } catch (...) {
            RecordException("an exception of unknown type");
        }
    }

    // What the run's line says.
    std::string Text() const {
        switch (kind_) {
        case Kind::OutOfMemory: return "out of memory";
        case Kind::Line: return line_;
        default: return "internal error: " + std::string(what_.data());
        }
    }

private:
    enum class Kind : std::uint8_t { None, OutOfMemory, Line, Exception };

    void RecordException(std::string_view what) noexcept {
        kind_ = Kind::Exception;
        size_t length = std::min(what.size(), what_.size() - 1);  // cut, and still ended by a NUL
        what.copy(what_.data(), length);
        what_[length] = '\0';
    }

    Kind kind_ = Kind::None;
    std::string line_;
    std::array<char, 160> what_{};
};

}  // namespace github
