// The workers of one kernel call. A Team starts its threads when it is made,
// inside the call and after every host allocation, and joins them when it is
// destroyed, before the call returns: no thread outlives a call, so unloading
// a module, `clear` and fork are always safe. Workers call nothing of the
// host and allocate nothing.
//
// Work is handed out as numbered items claimed in turn from one counter, by
// the calling thread too; which thread runs an item never changes what it
// writes, so the results are the same for every thread count, and the same
// when the system refuses a thread (the team then runs with fewer). An
// exception in an item stops the items not yet claimed and is rethrown on the
// calling thread once every worker has finished the step.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace plumegrid::threads {

// The processors this process may run on: its affinity mask where the system
// has one (Linux), else the machine's count; at least 1.
unsigned available();

class Team {
  public:
    // Up to `wanted` workers, the calling thread being worker 0. The thread
    // objects' storage is the one allocation here; a failure to start one
    // leaves the team smaller.
    explicit Team(unsigned wanted);
    ~Team();
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    // Workers in the team (at least 1).
    unsigned size() const { return size_; }

    // work(worker, item) for items 0 .. count - 1, each once, claimed in
    // order by whichever worker is free; returns when all are done (or, after
    // an exception, abandoned), rethrowing that exception here.
    template <typename Work> void forEach(std::size_t count, Work&& work) {
        if (count == 0) return;
        if (size_ == 1 || count == 1) {
            for (std::size_t item = 0; item < count; ++item)
                work(0u, item);
            return;
        }
        using W = std::remove_reference_t<Work>;
        run(count, const_cast<void*>(static_cast<const void*>(&work)),
            [](void* w, unsigned worker, std::size_t item) {
                (*static_cast<W*>(w))(worker, item);
            });
    }

  private:
    using Step = void (*)(void*, unsigned, std::size_t);
    void run(std::size_t count, void* work, Step step);
    void claim(unsigned worker);
    void serve(unsigned worker);

    unsigned size_ = 1;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    // The step being run: published under the mutex with a new generation.
    void* work_ = nullptr;
    Step step_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    unsigned generation_ = 0, busy_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
};

} // namespace plumegrid::threads
