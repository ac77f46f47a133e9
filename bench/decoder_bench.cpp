// The decoder alone: throughput and peak heap on synthetic answers of 1, 10 and 60 MB, fed in 16 KiB chunks as
// libcurl hands them over. The heap is counted by heap_count, as the allocator takes it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "decoder.h"
#include "heap_count.h"
#include "search_limits.h"

namespace {

// A search answer of about `bytes` bytes: issues shaped like the service's, every tenth with a long body in
// several scripts, and the escapes and keys the decoder passes over.
std::string SyntheticAnswer(size_t bytes) {
    std::string longBody;
    while (longBody.size() < 20'000) {
        longBody += "### Steps\\n\\n1. Run `widget --search` \\u2192 crash. Ünïcödé, 日本語, emoji \\ud83d\\ude00.\\n";
    }
    std::string answer = R"({"total_count":123456,"incomplete_results":false,"items":[)";
    for (int n = 1; answer.size() < bytes; ++n) {
        if (n > 1) answer += ',';
        answer += R"({"url":"https://api.github.com/repos/acme/widget/issues/)" + std::to_string(n) +
                  R"(","html_url":"https://github.com/acme/widget/issues/)" + std::to_string(n) + R"(","id":)" +
                  std::to_string(2'000'000 + n) + R"(,"number":)" + std::to_string(n) +
                  R"(,"title":"Decoder stalls on large answers with nested \"labels\" arrays","user":{"login":"user)" +
                  std::to_string(n % 977) +
                  R"(","id":1234,"avatar_url":"https://avatars.githubusercontent.com/u/1234?v=4","type":"User",)"
                  R"("site_admin":false,"html_url":"https://github.com/user)" +
                  std::to_string(n % 977) +
                  R"("},"labels":[{"id":1,"name":"bug","color":"d73a4a","default":true,"description":null}],)"
                  R"("state":"open","locked":false,"assignee":null,"assignees":[],"milestone":null,"comments":4,)"
                  R"("created_at":"2024-05-06T07:08:09Z","updated_at":"2024-06-01T00:00:00Z","closed_at":null,)"
                  R"("author_association":"NONE","reactions":{"total_count":2,"+1":2,"-1":0},"score":1.0,"body":")" +
                  (n % 10 == 0 ? longBody : std::string("Short report.\\nSee logs.")) + R"("})";
    }
    return answer + "]}";
}

void DecodeAnswer(benchmark::State& state) {
    const std::string answer = SyntheticAnswer(static_cast<size_t>(state.range(0)) << 20);
    constexpr size_t kChunk = 16 * 1024;
    // Throughput is measured past the record budget too.
    github::Limits limits;
    limits.MaxRecordBytes = SIZE_MAX;
    size_t peak = 0;
    size_t items = 0;
    for (auto _ : state) {
        size_t before = heap_count::Now();
        heap_count::ResetPeak();
        github::Decoder decoder(limits);
        for (size_t pos = 0; pos < answer.size(); pos += kChunk) {
            decoder.Feed(std::string_view(answer).substr(pos, kChunk));
        }
        auto result = decoder.Finish();
        if (!result) state.SkipWithError(result.error().Text.c_str());
        items = result ? result->Items.size() : 0;
        peak = std::max(peak, heap_count::Peak() - before);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
    state.counters["body_MB"] = static_cast<double>(answer.size()) / 1e6;
    state.counters["issues"] = static_cast<double>(items);
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
}

BENCHMARK(DecodeAnswer)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
