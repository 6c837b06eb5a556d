#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace vesk
{
/** How much of the host's audio time all convolvers of the process together may spend on work
    that belongs to their background threads (late blocks computed, input kept from being
    overwritten). A host calls many instances within one period: a budget per call would let N
    of them take N times their share. This is one token bucket for the whole process, in
    nanoseconds of the audio thread's time: it fills at `share` of the wall clock and holds at
    most `share` of the caller's period, so in any one period all instances together spend at
    most about twice that share, whatever their number.

    Lock-free: a spend that meets another thread's spend at the same moment is refused (the
    caller then fades instead), never waited for. [any audio thread] */
class RescueBudget
{
public:
    static constexpr double share = 0.25;

    /** Takes costNs from the bucket at time nowNs (a steady clock) if it holds that much after
        filling up to now; periodNs is the caller's period. */
    bool trySpend (std::int64_t nowNs, std::int64_t costNs, std::int64_t periodNs) noexcept
    {
        if (costNs < 0 || busy.exchange (true, std::memory_order_acquire))
            return false;
        const auto capacity = (std::int64_t) (share * (double) std::max<std::int64_t> (periodNs, 0));
        const auto added = (std::int64_t) (share * (double) std::max<std::int64_t> (0, nowNs - lastNs));
        lastNs = std::max (lastNs, nowNs);
        bool granted = false;
        auto t = tokensNs.load (std::memory_order_relaxed);
        for (;;)
        {
            auto next = std::min (capacity, t + added);
            granted = costNs <= next;
            if (granted)
                next -= costNs;
            if (tokensNs.compare_exchange_weak (t, next, std::memory_order_relaxed))
                break;
        }
        busy.store (false, std::memory_order_release);
        return granted;
    }

    /** Settles a granted spend once its real cost is known (costNs was an estimate): the
        difference goes back or is taken too, so the bucket may go below zero and later spends
        wait until it has filled again. */
    void settle (std::int64_t estimatedNs, std::int64_t actualNs) noexcept
    {
        tokensNs.fetch_add (estimatedNs - actualNs, std::memory_order_relaxed);
    }

    /** [tests] What the bucket holds. */
    std::int64_t held() const noexcept { return tokensNs.load (std::memory_order_relaxed); }

    /** The one bucket of this process. */
    static RescueBudget& shared() noexcept
    {
        static RescueBudget budget;
        return budget;
    }

private:
    std::atomic<bool> busy { false };        // guards lastNs and the refill
    std::atomic<std::int64_t> tokensNs { 0 };
    std::int64_t lastNs = 0;
};
} // namespace vesk
