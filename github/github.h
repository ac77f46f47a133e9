// Client for GitHub's issue-search endpoint: the records of a search answer and the one call that fills them.
//
// The library never prints an error and never ends the process: every failure comes back as an Error. All text it
// hands out, in records and errors alike, is valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace github {

// A failure, in words meant for the person who ran the search.
struct Error {
    std::string Text;
};

// A value or an error: exactly one of them, by construction. Its names are those of C++23's std::expected, which
// it can give way to once every compiler here has it. Asking for the alternative it does not hold throws
// std::bad_variant_access: a bug of the caller's, not a way to fail.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& operator*() & { return std::get<0>(state_); }
    const T& operator*() const& { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    const Error& error() const { return std::get<1>(state_); }

private:
    static_assert(!std::is_same_v<T, Error>);
    std::variant<T, Error> state_;
};

// An instant as written in an RFC 3339 text: its calendar fields are those of the offset it was written in.
// The zero value is midnight UTC at the start of 1 January of year 1.
struct Timestamp {
    int64_t Year = 1;
    int Month = 1;  // 1 to 12
    int Day = 1;    // 1 to 31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Nanosecond = 0;
    int OffsetSeconds = 0;  // east of UTC
};

struct User {
    std::string Login;
    std::string HTMLURL;  // "html_url"
};

struct Issue {
    int64_t Number = 0;
    std::string HTMLURL;  // "html_url"
    std::string Title;
    std::string State;
    github::User User;
    Timestamp CreatedAt;  // "created_at"
    std::string Body;
};

struct IssuesSearchResult {
    int64_t TotalCount = 0;  // "total_count"; what the service says matches, not the length of Items
    std::vector<Issue> Items;
};

// Searches GitHub's issues for the terms, joined with blanks. Writes the request URL and a newline to standard
// output before the request goes out.
Result<IssuesSearchResult> SearchIssues(const std::vector<std::string>& terms);

}  // namespace github
