// The wall between C and C++. libcurl and OpenSSL call back into the client from C: an exception that crossed
// one of their frames would skip their clean-up and leave their state broken, and the run would end by a signal
// instead of a line. Every function handed to either runs its body through CallFromC, which lets nothing out,
// answers the library with its value for "stop", and records why, for the run's one line.
#pragma once

#include "transfer_failure.h"

namespace github {

// Runs `body` for a library written in C: its result, or `stop` with the failure recorded if it threw.
template <typename Result, typename Body>
Result CallFromC(TransferFailure& failure, Result stop, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        failure.RecordCurrentException();
        return stop;
    }
}

}  // namespace github
