#include "learning/AnalysisTasks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE__)
 #include <xmmintrin.h>
#else
 #include <cfenv>
#endif
#if defined(__linux__)
 #include <cerrno>
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace vesk::detail
{
namespace
{
/** How far below the calling thread the helpers run: the analysis is background work, and the
    host's own threads (its GUI, its disk streaming) come first. */
constexpr int helperNiceSteps = 5;

/** The thread's floating-point mode, denormal flushing included. */
struct FloatingPointMode
{
#if defined(__SSE__)
    unsigned int csr = _mm_getcsr();
    void apply() const { _mm_setcsr (csr); }
#else
    std::fenv_t env {};
    FloatingPointMode() { std::fegetenv (&env); }
    void apply() const { std::fesetenv (&env); }
#endif
};

void lowerThisThreadsPriority()
{
#if defined(__linux__)
    // On Linux the nice value belongs to the thread; a thread may always raise its own.
    const auto tid = (id_t) syscall (SYS_gettid);
    errno = 0;
    const int nice = getpriority (PRIO_PROCESS, tid);
    if (errno == 0)
        setpriority (PRIO_PROCESS, tid, std::min (19, nice + helperNiceSteps));
#endif
}
} // namespace

void runIndependentTasks (int count, int maxThreads, const std::function<void (int)>& task)
{
    if (count <= 0)
        return;
    std::atomic<int> next { 0 };
    std::atomic<bool> failed { false };
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&]
    {
        for (int k = next.fetch_add (1); k < count && ! failed.load(); k = next.fetch_add (1))
        {
            try
            {
                task (k);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> lock (failureLock);
                if (failure == nullptr)
                    failure = std::current_exception();
                failed.store (true);
            }
        }
    };

    const auto cores = (int) std::max (1u, std::thread::hardware_concurrency());
    const int helpers = std::min (count, maxThreads > 0 ? maxThreads : cores) - 1;
    const FloatingPointMode fpMode;
    std::vector<std::thread> threads;
    threads.reserve ((size_t) std::max (0, helpers));
    for (int h = 0; h < helpers; ++h)
    {
        try
        {
            threads.emplace_back ([&work, &fpMode]
                                  {
                                      fpMode.apply();
                                      lowerThisThreadsPriority();
                                      work();
                                  });
        }
        catch (const std::system_error&)
        {
            break; // no more threads to be had: the ones there are take the rest
        }
    }
    work();
    for (auto& t : threads)
        t.join();
    if (failure != nullptr)
        std::rethrow_exception (failure);
}
} // namespace vesk::detail
