// issue-report: searches GitHub's issues for the words on its command line and prints them by age.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "github/github.h"
#include "output_buffer.h"
#include "report.h"
#include "terminal_text.h"

namespace {

// Writes all of `text` to a file descriptor; a failure is ignored, as there is nowhere left to report it.
void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// The one line a failed run leaves on standard error: local date and time, then the error. Errors can quote
// what a server sent, so they are made as safe for the terminal as the report is.
void LogFatal(std::string_view text) {
    std::tm local = LocalNow();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    if (text.ends_with('\n')) text.remove_suffix(1);
    WriteAll(STDERR_FILENO, stamp + TerminalSafe(text) + "\n");
}

// Ends the process once its output is out. Without sanitizers, at once: OpenSSL's own clean-up at exit takes
// apart what it and libcurl built, at the cost of about a millisecond, and the kernel takes all of it back
// anyway. With them, through the usual exit, so that LeakSanitizer still looks at what was left.
[[noreturn]] void Exit(int status) {
    std::fflush(stdout);
#ifdef CHECK_LEAKS_AT_EXIT
    std::exit(status);
#else
    std::_Exit(status);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (`issue-report x | head -1`) must not change how the run ends.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        std::vector<std::string> terms(argv + 1, argv + argc);
        auto result = github::SearchIssues(terms);
        if (!result) {
            LogFatal(result.error().Text);
            Exit(1);
        }
        std::tm local = LocalNow();
        std::chrono::year_month_day today{std::chrono::year{local.tm_year + 1900},
                                          std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                          std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
        // Written as it is formed, through one buffer of fixed size, so that a run takes the memory of its
        // records and little more whatever the titles hold. A failed write changes nothing about how it ends.
        OutputBuffer out([](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
        WriteReport(out, *result, today);
        Exit(0);
    } catch (const std::bad_alloc&) {
        // By now the unwinding has given back what the search and the report held.
        LogFatal("out of memory for the report");
        Exit(1);
    }
}
