#include "standard_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Waits until file descriptor `fd` takes more, or its reader has gone: the write that follows says so. Returns
// 0, or the errno of a wait that failed.
int WaitUntilWritable(int fd) {
    pollfd ready{fd, POLLOUT, 0};
    while (poll(&ready, 1, -1) < 0) {
        if (errno != EINTR && errno != EAGAIN) return errno;
    }
    return 0;
}

}  // namespace

bool WriteTo(int fd, StandardOutput& output, std::string_view bytes) {
    while (!bytes.empty() && !output.Ended()) {
        ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
        } else if (written == 0) {
            output.Failure = ENOSPC;  // a device that takes nothing and names no error, as coreutils read it
        } else if (errno == EAGAIN) {
            output.Failure = WaitUntilWritable(fd);
        } else if (errno == EPIPE) {
            output.Closed = true;
        } else if (errno != EINTR) {
            output.Failure = errno;
        }
    }
    return !output.Ended();
}

void CloseStandardOutput(StandardOutput& output) {
    if (close(STDOUT_FILENO) != 0 && !output.Ended()) output.Failure = errno;
}

bool RouteStdoutThrough(StandardOutput& output) {
    cookie_io_functions_t functions{};
    // stdio is told every byte was taken: what became of them is recorded in `output`, and stdio has nothing to
    // hold back or retry.
    functions.write = [](void* cookie, const char* bytes, size_t size) -> ssize_t {
        WriteTo(STDOUT_FILENO, *static_cast<StandardOutput*>(cookie), {bytes, size});
        return static_cast<ssize_t>(size);
    };
    FILE* stream = fopencookie(&output, "w", functions);
    if (stream == nullptr) return false;
    // Unbuffered, each fputs or fwrite is one call of WriteTo; setvbuf allocates nothing for that.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    stdout = stream;
    return true;
}
