// issue-report: searches GitHub's issues for the words on its command line and prints them by age.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "github/github.h"

namespace {

// Writes all of `text` to a file descriptor; a failure is ignored, as there is nowhere left to report it.
void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

// The one line a failed run leaves on standard error: local date and time, then the error.
void LogFatal(const std::string& text) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    std::string line = stamp + text;
    if (line.back() != '\n') line += '\n';
    WriteAll(STDERR_FILENO, line);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (`issue-report x | head -1`) must not change how the run ends.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> terms(argv + 1, argv + argc);
    auto [result, err] = github::SearchIssues(terms);
    if (err) {
        LogFatal(err->Text);
        return 1;
    }
    std::string out = std::to_string(result->TotalCount) + " issues:\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
