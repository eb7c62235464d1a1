// Two threads converting at once, each with its own context, get exactly
// what one thread alone gets: the library keeps nothing of its own between
// calls. Built to run under ThreadSanitizer too (the tsan preset).
#include "api_fixtures.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

namespace {

struct Job {
    bool to_pcx;
    Bytes input;
};

// Every sound fixture of both kinds, dealt to the two threads in turn so that
// each converts pictures the other does not.
std::vector<Job> jobs()
{
    std::vector<Job> all;
    for (Fixture& f : gif_fixtures()) all.push_back({true, std::move(f.file)});
    for (Fixture& f : pcx_fixtures()) all.push_back({false, std::move(f.file)});
    return all;
}

Converted run(gifpcx_context* context, const Job& job, gifpcx_topcx_state& topcx, gifpcx_togif_state& togif)
{
    return job.to_pcx ? gif_to_pcx(context, job.input, &topcx) : pcx_to_gif(context, job.input, &togif);
}

// The whole list once through one context and one pair of carried states:
// the statuses and bytes in order.
std::vector<Converted> convert_all(gifpcx_context* context, const std::vector<Job>& list)
{
    gifpcx_topcx_state topcx{};
    gifpcx_togif_state togif{};
    std::vector<Converted> out;
    for (const Job& job : list) out.push_back(run(context, job, topcx, togif));
    return out;
}

bool same(const std::vector<Converted>& a, const std::vector<Converted>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].status != b[i].status || a[i].bytes != b[i].bytes) return false;
    return true;
}

} // namespace

TEST(ApiThreads, TwoThreadsConvertDifferentPicturesAtOnce)
{
    const std::vector<Job> all = jobs();
    std::vector<Job> lists[2];
    for (std::size_t i = 0; i < all.size(); ++i) lists[i % 2].push_back(all[i]);
    std::vector<Converted> expected[2];
    {
        Context context;
        for (int t = 0; t < 2; ++t) expected[t] = convert_all(context, lists[t]);
    }
    constexpr int rounds = 20;
    int mismatches[2] = {0, 0};
    const auto work = [&](int t) {
        Context context;
        for (int round = 0; round < rounds; ++round) {
            // Every other round with a fresh context, the rest reusing one.
            if (round % 2 == 1) {
                Context fresh;
                if (!same(convert_all(fresh, lists[t]), expected[t])) ++mismatches[t];
            } else if (!same(convert_all(context, lists[t]), expected[t])) {
                ++mismatches[t];
            }
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
}

// Statuses and texts are static: both threads read them at once.
TEST(ApiThreads, StatusTextsFromTwoThreads)
{
    const char* seen[2][16] = {};
    const auto work = [&](int t) {
        for (int round = 0; round < 1000; ++round)
            for (int s = 0; s < 16; ++s) seen[t][s] = gifpcx_status_text(s);
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    for (int s = 0; s < 16; ++s) EXPECT_STREQ(seen[0][s], seen[1][s]) << s;
}
