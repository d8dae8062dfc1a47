/*
 * Spreads numbered work items over the calling thread and a set of helper threads that sleep
 * between jobs. run publishes a job under the mutex, raises the generation and wakes the helpers;
 * all of them, and the caller as worker 0, then draw item numbers from one atomic counter until it
 * reaches the count. The team holds one job at a time, so calls of run must not overlap.
 */
#include "threads.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

namespace plumegrid::threads {

unsigned available() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can allow fewer processors than the machine has, so it is asked first.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

Team::Team(unsigned wanted) {
    if (wanted <= 1) return;
    try {
        threads_.reserve(wanted - 1);
        for (unsigned w = 1; w < wanted; ++w) {
            threads_.emplace_back([this, w] { serve(w); });
            ++size_;
        }
    } catch (...) {
        // No memory or no thread: the team goes on with the workers it has.
    }
}

Team::~Team() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void Team::claim(unsigned worker) {
    for (;;) {
        const std::size_t item = next_.fetch_add(1, std::memory_order_relaxed);
        if (item >= count_) return;
        try {
            step_(work_, worker, item);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            // Moving the counter to the end stops further items from being handed out; those
            // already started still finish.
            next_.store(count_, std::memory_order_relaxed);
            return;
        }
    }
}

void Team::serve(unsigned worker) {
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Comparing generations ignores spurious wakeups and keeps a helper from serving one
            // job twice.
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
        }
        claim(worker);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }
}

void Team::run(std::size_t count, void* work, Step step) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = work;
        step_ = step;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        busy_ = static_cast<unsigned>(threads_.size());
        failure_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    claim(0);
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Even a helper that got no item must check out, so none still reads this job's fields
        // when the next run overwrites them.
        done_.wait(lock, [&] { return busy_ == 0; });
        failure = failure_;
        failure_ = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace plumegrid::threads
