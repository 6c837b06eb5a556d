#include "learning/AnalysisTasks.h"
#include "learning/SpaceAnalysis.h"
#include "unit/AnalysisSignals.h"
#include "unit/SameRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

// Every task runs exactly once whatever the number of threads; a task's exception reaches the
// caller once all threads are joined (the sanitizer build sees a thread left running).
TEST (AnalysisTasks, EachTaskRunsOnceAndFailuresReachTheCaller)
{
    for (const int threads : { 1, 2, 3, 0 })
        for (const int count : { 0, 1, 5, 17 })
        {
            SCOPED_TRACE (testing::Message() << count << " tasks on " << threads << " threads");
            std::vector<std::atomic<int>> runs ((size_t) count);
            vesk::detail::runIndependentTasks (count, threads, [&runs] (int k) { runs[(size_t) k].fetch_add (1); });
            for (const auto& r : runs)
                EXPECT_EQ (r.load(), 1);
        }

    std::atomic<int> finished { 0 };
    EXPECT_THROW (vesk::detail::runIndependentTasks (8, 4,
                                                     [&finished] (int k)
                                                     {
                                                         if (k == 2)
                                                             throw std::runtime_error ("task failed");
                                                         finished.fetch_add (1);
                                                     }),
                  std::runtime_error);
    EXPECT_LE (finished.load(), 7);
}

// The record of a sound is the same on one thread, on several, and on all cores while other
// analyses compete for them: the bands and the tone are measured apart and combined in order.
TEST (AnalysisTasks, TheRecordIsTheSameWhateverTheThreads)
{
    using namespace vesk::test;
    struct Case
    {
        const char* label;
        juce::AudioBuffer<float> audio;
        double rate;
    };
    const Case cases[] = {
        { "stereo room at 48 kHz", decayingBandNoise (knownDecayTimes(), 2, 1.0, 21), analysisRate },
        { "clapped room at 44.1 kHz", clappedRoom (2, 2.0, 1.0, 0.6, -60.0, 22), 44100.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        vesk::AnalysisOptions one;
        one.maxThreads = 1;
        const auto alone = vesk::analyzeSpace (c.audio, c.rate, one);
        ASSERT_TRUE (alone.valid);
        ASSERT_FALSE (alone.steady);
        for (const int threads : { 2, 5 })
        {
            SCOPED_TRACE (testing::Message() << threads << " threads");
            vesk::AnalysisOptions some;
            some.maxThreads = threads;
            expectSameRecord (vesk::analyzeSpace (c.audio, c.rate, some), alone);
        }

        std::vector<VeskAnalysis> together (2);
        std::vector<std::thread> callers;
        for (auto& record : together)
            callers.emplace_back ([&record, &c] { record = vesk::analyzeSpace (c.audio, c.rate, {}); });
        for (auto& t : callers)
            t.join();
        for (const auto& record : together)
            expectSameRecord (record, alone);
    }
}
