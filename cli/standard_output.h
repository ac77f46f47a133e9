// Standard output under one policy for failed writes, whoever writes to it: the library's URL line, through C's
// `stdout`, and the report, through WriteTo. The exit status can then say whether the report went out whole. The
// failure's line goes to standard error under the same policy, its failure ignored.
#pragma once

#include <string_view>

// What became of standard output. Once it has ended, closed or failed, nothing more is written to it.
struct StandardOutput {
    bool Closed = false;  // its reader went away (EPIPE), as `issue-report x | head -1` does: not a failure
    int Failure = 0;      // the errno of any other failed write: the output is not whole, and the run fails

    bool Ended() const { return Closed || Failure != 0; }
};

// Writes all of `bytes` to file descriptor `fd` (standard output, or standard error for the failure's line)
// unless `output` has ended, and records in it how it ends. A descriptor that is not ready (EAGAIN: left
// non-blocking by a process that shares it) is waited for; its flags are left as they are, as they belong to
// everyone who shares it. Returns whether the output is still open.
bool WriteTo(int fd, StandardOutput& output, std::string_view bytes);

// Closes standard output, once everything has been written to it: some file systems (NFS, a quota) report a write
// that failed only then. A failure is recorded in `output` as a failed write is, unless the output had ended
// already.
void CloseStandardOutput(StandardOutput& output);

// Makes C's `stdout`, which glibc lets a program assign, an unbuffered stream that writes through WriteTo to
// `output`. The library prints its URL line through stdio, and glibc's own stream keeps neither what it held
// when a write meets EAGAIN nor the errno of a failure: through this one, the line meets the report's policy,
// and goes out before the report. False when there is no memory for the stream.
bool RouteStdoutThrough(StandardOutput& output);
