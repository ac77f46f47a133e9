// The wall between C and C++. libcurl and OpenSSL call back into the client from C: an exception that crossed
// one of their frames would skip their clean-up and leave their state broken, and the run would end by a signal
// instead of a line. Every function handed to either runs its body through CallFromC, which lets nothing out,
// answers the library with its value for "stop", and records why, for the run's one line.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace github {

// Why a callback stopped a transfer: the first failure, recorded without allocating, since the likeliest one
// is that memory ran out.
class CallbackFailure {
public:
    bool Happened() const noexcept { return kind_ != Kind::None; }

    // Records the exception being handled. Only from a handler.
    void RecordCurrentException() noexcept {
        if (Happened()) return;
        try {
            throw;  // rethrowing the exception in flight allocates nothing
        } catch (const std::bad_alloc&) {
            kind_ = Kind::OutOfMemory;
        } catch (const std::exception& exception) {
            Record(exception.what());
        } catch (...) {
            Record("an exception of unknown type");
        }
    }

    // A shortage of memory a library reported to a callback, without an exception.
    void RecordOutOfMemory() noexcept {
        if (!Happened()) kind_ = Kind::OutOfMemory;
    }

    // What the run's line says.
    std::string Text() const {
        if (kind_ == Kind::OutOfMemory) return "out of memory";
        return "internal error: " + std::string(what_.data());
    }

private:
    enum class Kind : std::uint8_t { None, OutOfMemory, Exception };

    void Record(std::string_view what) noexcept {
        kind_ = Kind::Exception;
        size_t length = std::min(what.size(), what_.size() - 1);  // cut, and still ended by a NUL
        what.copy(what_.data(), length);
        what_[length] = '\0';
    }

    Kind kind_ = Kind::None;
    std::array<char, 160> what_{};
};

// Runs `body` for a library written in C: its result, or `stop` with the failure recorded if it threw.
template <typename Result, typename Body>
Result CallFromC(CallbackFailure& failure, Result stop, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        failure.RecordCurrentException();
        return stop;
    }
}

}  // namespace github
