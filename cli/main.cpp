// issue-report: searches GitHub's issues for the words on its command line and prints them by age.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "github/github.h"
#include "github/utf8.h"
#include "output_buffer.h"
#include "report.h"
#include "standard_output.h"
#include "terminal_text.h"

namespace {

// Writes all of `text` to a file descriptor as standard output is written; a failure is ignored, as there is
// nowhere left to report it.
void WriteAll(int fd, std::string_view text) {
    StandardOutput ignored;
    WriteTo(fd, ignored, text);
}

std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// The start of the log line: local date and time, and a blank.
struct Stamp {
    char text[32];
};
Stamp StampNow() {
    std::tm local = LocalNow();
    Stamp stamp{};
    std::strftime(stamp.text, sizeof stamp.text, "%Y/%m/%d %H:%M:%S ", &local);
    return stamp;
}

// The one line a failed run leaves on standard error: local date and time, then the error. Errors can quote
// what a server sent, so they are made as safe for the terminal as the report is.
void LogFatal(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    WriteAll(STDERR_FILENO, StampNow().text + TerminalSafe(text) + "\n");
}

// The last wall, for std::terminate. The C++ runtime calls it with no exception in flight when it cannot
// allocate the one being thrown: memory ran out so early (the shared libraries' start-up can take the last of
// a tight address space) that not even its emergency reserve was set aside, and a later std::bad_alloc has
// nowhere to go. With one in flight, an exception escaped where none may. Either way the run ends with its one
// line, made without allocating, rather than a signal; in an exception's text, all but printable ASCII is U+FFFD.
[[noreturn]] void EndOnTerminate() noexcept {
    std::string_view cause = "out of memory";
    std::string_view detail;
    if (std::current_exception()) {
        try {
            throw;  // the exception in flight, to see its type; allocates nothing
        } catch (const std::bad_alloc&) {
            cause = "out of memory";
        } catch (const std::exception& exception) {
            cause = "internal error: ";
            detail = exception.what();
        } catch (...) {
            cause = "internal error: an exception of unknown type";
        }
    }
    Stamp stamp = StampNow();
    char line[256];
    size_t length = 0;
    auto put = [&](std::string_view bytes) {
        if (length + bytes.size() >= sizeof line) return;  // cut, with room left for the newline
        bytes.copy(line + length, bytes.size());
        length += bytes.size();
    };
    put(stamp.text);
    put(cause);
    for (char c : detail) put(c >= ' ' && c < '\x7f' ? std::string_view(&c, 1) : github::kReplacementCharacter);
    line[length++] = '\n';
    std::fflush(stdout);
    WriteAll(STDERR_FILENO, std::string_view(line, length));
    std::_Exit(1);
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

// Every run ends here but one that std::terminate ends: status 0 when nothing went wrong, else status 1 after
// the one line. Standard output that failed, as late as its closing, makes the run fail whatever else happened,
// and is its line: it went wrong first, as the URL line is written before the search can fail, and the report is
// only formed while the output is open. A reader that went away changes nothing.
[[noreturn]] void End(StandardOutput& output, std::string_view failure) {
    std::fflush(stdout);
    CloseStandardOutput(output);
    if (output.Failure != 0) {
        LogFatal(std::string("writing the report: ") + std::strerror(output.Failure));
        Exit(1);
    }
    if (!failure.empty()) {
        LogFatal(failure);
        Exit(1);
    }
    Exit(0);
}

// The search for the terms on the command line. Memory that runs out as they are copied, before the search
// can begin, is reported as the search reports its own shortage: it has nothing to do with the report.
github::Result<github::IssuesSearchResult> SearchTheTerms(int argc, char** argv) {
    try {
        return github::SearchIssues(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        return github::Error{"out of memory"};  // short enough to need no memory of its own
    }
}

// Writes the report of the records to standard output, formed as it goes out, unless the output has ended
// already. Returns the line of its failure, or nothing.
std::string_view WriteTheReport(StandardOutput& output, github::IssuesSearchResult& result) {
    if (output.Ended()) return {};
    try {
        // Moved in here, so that a report that runs out of memory gives the records back as it unwinds.
        github::IssuesSearchResult records = std::move(result);
        std::tm local = LocalNow();
        std::chrono::year_month_day today{std::chrono::year{local.tm_year + 1900},
                                          std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                          std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
        // Written as it is formed, through one buffer of fixed size, so that a run takes the memory of its
        // records and little more whatever the titles hold; no more of it is formed once the output has ended.
        OutputBuffer out([&output](std::string_view piece) { return WriteTo(STDOUT_FILENO, output, piece); });
        WriteReport(out, records, today);
        return {};
    } catch (const std::bad_alloc&) {
        // By now the unwinding has given back what the records and the report held.
        return "out of memory for the report";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(EndOnTerminate);
    // A reader that goes away (`issue-report x | head -1`), or a file that may grow no further (`ulimit -f`),
    // must not end the run by a signal: the writes fail instead, and StandardOutput tells one from the other.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Static, as stdio can reach it through `stdout` until the process is gone.
    static StandardOutput output;
    if (!RouteStdoutThrough(output)) End(output, "out of memory");
    auto result = SearchTheTerms(argc, argv);
    if (!result) End(output, result.error().Text);
    End(output, WriteTheReport(output, *result));
}
