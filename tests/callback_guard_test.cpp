#include "callback_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace github {
namespace {

TEST(CallFromC, AnswersStopAndRecordsWhatTheBodyThrew) {
    struct Case {
        const char* what;
        std::function<int()> body;
        int answer;
        std::string text;  // the run's line; empty when nothing failed
    };
    const std::string longWhat(500, 'w');
    const Case cases[] = {
        {"a body that returns", [] { return 7; }, 7, ""},
        {"running out of memory", []() -> int { throw std::bad_alloc(); }, -1, "out of memory"},
        {"any other exception says what it was", []() -> int { throw std::length_error("basic_string::append"); }, -1,
         "internal error: basic_string::append"},
        {"a long what() is cut, not allocated", [&]() -> int { throw std::runtime_error(longWhat); }, -1,
         "internal error: " + longWhat.substr(0, 159)},
        {"something that is no std::exception", []() -> int { throw 42; }, -1,
         "internal error: an exception of unknown type"},
    };
    for (const Case& c : cases) {
        TransferFailure failure;
        EXPECT_EQ(CallFromC(failure, -1, c.body), c.answer) << c.what;
        EXPECT_EQ(failure.Happened(), !c.text.empty()) << c.what;
        if (failure.Happened()) EXPECT_EQ(failure.Text(), c.text) << c.what;
    }
}

TEST(CallFromC, KeepsTheFirstFailure) {
    TransferFailure failure;
    CallFromC(failure, 0, []() -> int { throw std::runtime_error("first"); });
    CallFromC(failure, 0, []() -> int { throw std::bad_alloc(); });
    failure.RecordOutOfMemory();
    EXPECT_EQ(failure.Text(), "internal error: first");
}

}  // namespace
}  // namespace github
