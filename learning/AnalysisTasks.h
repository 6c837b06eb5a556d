#pragma once

#include <functional>

/** The analysis' independent pieces of work (its band groups, its tone measurement) spread over
    the machine's cores. [worker thread; never the audio thread: it starts and joins threads] */
namespace vesk::detail
{
/** Runs task (0) .. task (count - 1), each exactly once, on the calling thread and on up to
    count - 1 helper threads started for the call (no more threads in all than maxThreads, or
    than the machine has cores when maxThreads is 0 or less), and returns once every task has finished; the helpers are joined by then. Tasks are
    taken in index order, so the longest should come first. They must be independent, each writing
    only its own results: what they compute is then the same whatever thread runs which, and in
    whatever order. Helpers run below the calling thread's priority (a higher nice value; the
    calling thread's policy otherwise) with its floating-point mode (denormals flushed or not), so
    a task computes the same numbers on any of them. When a thread cannot be started the tasks
    run on the threads there are. An exception thrown by a task is thrown again here, after the
    join; tasks not yet started are then skipped. */
void runIndependentTasks (int count, int maxThreads, const std::function<void (int)>& task);
} // namespace vesk::detail
