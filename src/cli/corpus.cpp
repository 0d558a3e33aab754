// The corpus commands' passes over many classes: one class at a time per
// worker, the workers' results printed in the corpus's order.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/cli.h"

namespace telmora::cli {

namespace {

void Write(const std::string& text, FILE* to) {
    std::fwrite(text.data(), 1, text.size(), to);
}

}  // namespace

bool ParseJobs(const ParsedArgs& parsed, unsigned& jobs) {
    const std::string* value = parsed.Option("-j");
    if (value == nullptr) {
        jobs = std::max(1u, std::thread::hardware_concurrency());
        return true;
    }
    if (value->empty() || value->size() > 4) {
        return false;
    }
    unsigned n = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > 1024) {
        return false;
    }
    jobs = n;
    return true;
}

void MemoryBudget::Acquire(std::size_t footprint) {
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned long long ticket = nextTicket_++;
    changed_.wait(lock, [&] {
        return ticket == serving_ && (held_ == 0 || held_ + footprint <= bytes_);
    });
    ++serving_;
    held_ += footprint;
    changed_.notify_all();
}

void MemoryBudget::Release(std::size_t footprint) {
    // glibc gives each thread its own heap, and a heap keeps what it freed:
    // without this, every worker would keep the peak of its largest class.
    malloc_trim(0);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= footprint;
    }
    changed_.notify_all();
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

CorpusTotals RunCorpus(std::size_t count, unsigned jobs, bool warmUp, const ClassWork& work) {
    CorpusTotals totals;
    if (count == 0) {
        return totals;
    }
    // Items first to total - 1: the warm-up pass's (dropped), then the pass
    // that is printed. Item k is class k % count.
    const std::size_t first = warmUp ? count : 0;
    const std::size_t total = first + count;
    jobs = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, count));
    std::vector<double> spent(jobs, 0.0);
    // Prints an outcome of the counted pass; true when the run is to stop.
    auto take = [&](const ClassOutcome& o) {
        Write(o.out, stdout);
        if (!o.err.empty()) {
            // Standard error is not buffered: what went before on standard
            // output goes first, as one thread printing in turn would have it.
            std::fflush(stdout);
            Write(o.err, stderr);
        }
        totals.passed += o.passed;
        totals.failed += o.failed;
        totals.methods += o.methods;
        totals.stopped = o.stop;
        return o.stop;
    };

    if (jobs == 1) {
        for (std::size_t k = 0; k < total; ++k) {
            ClassOutcome o;
            const double ms = work(0, k % count, o);
            // A stop in the warm-up comes again in the counted pass.
            if (k >= first) {
                spent[0] += ms;
                if (take(o)) {
                    break;
                }
            }
        }
        totals.ms = spent[0];
        return totals;
    }

    // Outcomes wait in a ring of slots until every earlier one is printed.
    // A worker may run at most `window` items ahead of the printer, which
    // bounds the memory held however long one class takes; the worker
    // holding the next item to print never waits, so the printer always
    // gets it.
    const std::size_t window = 4 * static_cast<std::size_t>(jobs);
    std::vector<std::optional<ClassOutcome>> slots(window);
    std::mutex mutex;
    std::condition_variable filled, freed;
    std::size_t printed = 0;  // items handed to the printer; under mutex
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};

    auto worker = [&](unsigned w) {
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            if (k >= total || stop.load()) {
                return;
            }
            ClassOutcome o;
            const double ms = work(w, k % count, o);
            if (k >= first) {
                spent[w] += ms;
            }
            std::unique_lock<std::mutex> lock(mutex);
            freed.wait(lock, [&] { return k < printed + window || stop.load(); });
            if (stop.load()) {
                return;
            }
            slots[k % window] = std::move(o);
            if (k == printed) {
                filled.notify_one();
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(jobs);
    for (unsigned w = 0; w < jobs; ++w) {
        threads.emplace_back(worker, w);
    }
    for (std::size_t k = 0; k < total; ++k) {
        std::unique_lock<std::mutex> lock(mutex);
        filled.wait(lock, [&] { return slots[k % window].has_value(); });
        ClassOutcome o = std::move(*slots[k % window]);
        slots[k % window].reset();
        lock.unlock();
        const bool stopping = k >= first && take(o);
        lock.lock();
        printed = k + 1;
        if (stopping) {
            stop.store(true);
        }
        lock.unlock();
        freed.notify_all();
        if (stopping) {
            break;
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
    totals.ms = *std::max_element(spent.begin(), spent.end());
    return totals;
}

}  // namespace telmora::cli
