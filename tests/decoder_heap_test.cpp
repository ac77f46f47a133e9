// The record budget bounds what decoding takes from the heap, as the allocator takes it. Each answer below is
// shaped to ask for the most heap from the fewest bytes of body. It is fed as libcurl hands a body over, until
// the decoder refuses, and the peak is measured with heap_count, which replaces operator new for this program.
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <string_view>
#include <vector>

#include "decoder.h"
#include "heap_count.h"
#include "record_budget.h"
#include "search_limits.h"

namespace github {
namespace {

constexpr size_t kChunk = 16 * 1024;  // what libcurl hands over at a time
constexpr size_t kBudget = size_t{4} << 20;
// What decoding holds outside the records: the decoder and the parser's stack, the key being read and the
// refusal's text. It does not grow with the answer.
constexpr size_t kOutsideTheRecords = 4 * 1024;

struct Shape {
    const char* what;
    std::string opening;
    std::string repeated;  // follows the opening over and over, until the decoder refuses
};

struct Outcome {
    size_t peak = 0;  // the most heap held at once above what was held before, the decoder included
    size_t fed = 0;   // bytes of the body fed before the refusal
    std::string error;
};

// Decodes the endless answer of `shape` in chunks of kChunk, the opening in the first; a body of 64 times the
// budget that still decodes ends the run.
Outcome Decode(const Shape& shape) {
    Outcome outcome;
    std::string chunk;
    chunk.reserve(kChunk);
    size_t offset = 0;  // into `repeated`
    size_t before = heap_count::Now();
    heap_count::ResetPeak();
    {
        Decoder decoder(Limits{.MaxRecordBytes = kBudget});
        Decoder::Progress progress = Decoder::Progress::NeedMore;
        while (progress == Decoder::Progress::NeedMore && outcome.fed < 64 * kBudget) {
            chunk.assign(outcome.fed == 0 ? std::string_view(shape.opening) : std::string_view());
            while (chunk.size() < kChunk) {
                std::string_view rest = std::string_view(shape.repeated).substr(offset, kChunk - chunk.size());
                chunk.append(rest);
                offset = (offset + rest.size()) % shape.repeated.size();
            }
            progress = decoder.Feed(chunk);
            outcome.fed += chunk.size();
        }
        auto result = decoder.Finish();
        if (!result) outcome.error = result.error().Text;
    }
    outcome.peak = heap_count::Peak() - before;
    return outcome;
}

TEST(DecoderHeap, StaysWithinTheRecordBudgetUpToTheRefusal) {
    const Shape shapes[] = {
        {"empty items, each a whole issue", R"({"items":[)", "{},"},
        {"every text field just too long to be held inside its string", R"({"items":[)",
         R"({"html_url":"https://x.test/1234","title":"sixteen bytes ok","state":"seventeen bytes!!",)"
         R"("body":"twenty-four bytes of bod","user":{"login":"a login of 18 byte","html_url":"https://x.test/u/12345"}},)"},
        {"one title in libcurl's pieces", R"({"items":[{"title":")", std::string(kChunk, 't')},
        {"titles of invalid bytes, each byte three in the record", R"({"items":[)",
         R"({"title":")" + std::string(100'000, '\xFF') + R"("},)"},
        {"short titles of invalid bytes", R"({"items":[)", R"({"title":")" + std::string(6, '\xFF') + R"("},)"},
        // 40 bytes grow a string to a capacity of 40, and its terminating NUL to the heap's next 16-byte chunk.
        {"text fields whose terminating NUL takes a chunk of its own", R"({"items":[)",
         R"({"title":")" + std::string(40, 't') + R"(","state":")" + std::string(40, 's') + R"(","body":")" +
             std::string(40, 'b') + R"(","user":{"login":")" + std::string(40, 'l') + R"("}},)"},
    };
    for (const Shape& shape : shapes) {
        Outcome outcome = Decode(shape);
        EXPECT_TRUE(
            outcome.error.starts_with("decoding the answer: the answer's records are larger than 4 MiB at byte"))
            << shape.what << ": " << outcome.error;
        EXPECT_LE(outcome.peak, kBudget + kOutsideTheRecords)
            << shape.what << ": refused after " << outcome.fed << " bytes of body";
    }
}

TEST(RecordBudget, PaysWhatTheHeapTakesForEachGrowth) {
    // A string grown to each size from empty, and a list of issues grown from full: what the budget paid against
    // what the heap holds more afterwards, for sizes either side of each of malloc's 16-byte steps and of its
    // whole pages for blocks it maps on their own (from 128 KiB, a threshold held there for the test: glibc raises
    // it as such blocks are freed). The heap may hold 16 bytes more than paid where glibc hands over a free chunk
    // rather than split off less than its smallest chunk, 32 bytes.
    constexpr size_t kUnsplit = 16;
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 128 << 10), 1);
    std::vector<size_t> sizes;
    for (size_t size = 1; size <= 1024; ++size) sizes.push_back(size);
    for (size_t page = 33; page <= 36; ++page) {
        for (size_t size = page * 4096 - 40; size <= page * 4096 + 8; ++size) sizes.push_back(size);
    }
    for (size_t size : sizes) {
        RecordBudget budget(SIZE_MAX);
        std::string text;
        size_t before = heap_count::Now();
        ASSERT_TRUE(budget.MakeRoom(text, size));
        EXPECT_LE(heap_count::Now() - before, budget.Spent() + kUnsplit) << "a string of " << size << " bytes";
    }
    // A text gathered from the network's pieces grows a byte at a time here: each growth, the old buffer held
    // until it is copied into the new one, is paid for at the most the two take at once.
    RecordBudget budget(SIZE_MAX);
    std::string gathered;
    for (size_t size = 1; size <= (300 << 10); ++size) {
        size_t before = heap_count::Now();
        size_t paid = budget.Spent();
        heap_count::ResetPeak();
        ASSERT_TRUE(budget.MakeRoom(gathered, 1));
        gathered.push_back('t');
        EXPECT_LE(heap_count::Peak() - before, budget.Spent() - paid + kUnsplit) << "grown to " << size << " bytes";
    }
    for (size_t count = 1; count <= 600; ++count) {
        RecordBudget budget(SIZE_MAX);
        std::vector<Issue> items(count - 1);  // full: one more makes it grow
        size_t before = heap_count::Now();
        ASSERT_TRUE(budget.MakeRoomForOneMore(items));
        EXPECT_LE(heap_count::Now() - before, budget.Spent() + kUnsplit) << count << " issues";
    }
}

}  // namespace
}  // namespace github
