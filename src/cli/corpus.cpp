// The corpus commands' passes over many classes: one class at a time per
// worker, the workers' results printed in the corpus's order.
#include <malloc.h>

#include <algorithm>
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

void FailClass(ClassOutcome& o, const std::string& name, const Status& why) {
    o.failed = 1;
    o.out = "FAIL " + name + ": " + why.text + "\n";
}

bool ReadClass(ClassCorpus& corpus, const std::string& name, std::string& bytes, ClassOutcome& o) {
    if (Status read = corpus.Read(name, bytes); !read) {
        FailClass(o, name, read);
        return false;
    }
    return true;
}

namespace {

// An item's outcome: a class's from work, or the walk's problem as it is.
double Handle(const CorpusItem& item, unsigned worker, const ClassWork& work, ClassOutcome& o) {
    if (!item.name.empty()) {
        return work(worker, item.name, o);
    }
    if (!item.failure.empty()) {
        o.out = item.failure + "\n";
        o.failed = 1;
    }
    o.err = item.error;
    return 0;
}

// An outcome waiting to be printed, and what it is.
struct Slot {
    ClassOutcome outcome;
    bool counted = false;  // of the pass that counts, not the warm-up
    bool named = false;    // a class, not a problem of the walk
    bool pathError = false;
};

}  // namespace

CorpusTotals RunCorpus(CorpusWalk& walk, unsigned jobs, bool warmUp, const ClassWork& work) {
    CorpusTotals totals;
    jobs = std::max(jobs, 1u);
    std::vector<double> spent(jobs, 0.0);
    // Prints an outcome of the counted pass; true when the run is to stop.
    auto take = [&](const Slot& slot) {
        const ClassOutcome& o = slot.outcome;
        Write(o.out, stdout);
        if (!o.err.empty()) {
            // Standard error is not buffered: what went before on standard
            // output goes first, as one thread printing in turn would have it.
            std::fflush(stdout);
            Write(o.err, stderr);
        }
        totals.classes += slot.named ? 1 : 0;
        totals.passed += o.passed;
        totals.failed += o.failed;
        totals.methods += o.methods;
        totals.pathsOk = totals.pathsOk && !slot.pathError;
        totals.stopped = o.stop;
        return o.stop;
    };

    walk.Restart();
    if (jobs == 1) {
        CorpusItem item;
        for (bool counted : {false, true}) {
            if (!counted && !warmUp) {
                continue;
            }
            walk.Restart();
            while (walk.Next(item)) {
                Slot slot;
                const double ms = Handle(item, 0, work, slot.outcome);
                // A stop in the warm-up comes again in the counted pass.
                if (counted) {
                    spent[0] += ms;
                    slot.named = !item.name.empty();
                    slot.pathError = !item.error.empty();
                    if (take(slot)) {
                        break;
                    }
                }
            }
        }
        totals.ms = spent[0];
        return totals;
    }

    // Outcomes wait in a ring of slots until every earlier one is printed.
    // A worker may run at most `window` items ahead of the printing, which
    // bounds the memory held however long one class takes; the worker
    // holding the next item to print never waits, so printing always goes
    // on. Whichever worker finds the next outcome ready prints it and every
    // ready one after it, one worker at a time, so no thread is woken just
    // to print. The walk is shared, under the same lock.
    const std::size_t window = 4 * static_cast<std::size_t>(jobs);
    std::vector<std::optional<Slot>> slots(window);
    std::mutex mutex;
    std::condition_variable freed;
    // Under mutex: items taken from the walk, whether the warm-up pass is
    // still being walked, whether the walk has ended, how many items have
    // been printed, whether a worker is printing, and whether to stop.
    std::size_t taken = 0;
    bool warming = warmUp;
    bool ended = false;
    std::size_t printed = 0;
    bool printing = false;
    bool stop = false;

    // With the lock held by lock: prints the ready outcomes in order while
    // no other worker does, the lock released while printing.
    auto print = [&](std::unique_lock<std::mutex>& lock) {
        if (printing) {
            return;
        }
        printing = true;
        while (!stop && slots[printed % window]) {
            Slot slot = std::move(*slots[printed % window]);
            slots[printed % window].reset();
            lock.unlock();
            const bool stopping = slot.counted && take(slot);
            lock.lock();
            ++printed;
            stop = stopping;
            freed.notify_all();
        }
        printing = false;
    };
    auto worker = [&](unsigned w) {
        CorpusItem item;
        for (;;) {
            std::size_t k = 0;
            bool counted = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stop || ended) {
                    return;
                }
                bool more = walk.Next(item);
                if (!more && warming) {
                    warming = false;
                    walk.Restart();
                    more = walk.Next(item);
                }
                if (!more) {
                    ended = true;
                    return;
                }
                k = taken++;
                counted = !warming;
            }
            Slot slot;
            const double ms = Handle(item, w, work, slot.outcome);
            slot.counted = counted;
            slot.named = !item.name.empty();
            slot.pathError = !item.error.empty();
            if (counted) {
                spent[w] += ms;
            }
            std::unique_lock<std::mutex> lock(mutex);
            freed.wait(lock, [&] { return k < printed + window || stop; });
            if (stop) {
                return;
            }
            slots[k % window] = std::move(slot);
            print(lock);
        }
    };
    // This thread is the first worker.
    std::vector<std::thread> threads;
    threads.reserve(jobs - 1);
    for (unsigned w = 1; w < jobs; ++w) {
        threads.emplace_back(worker, w);
    }
    worker(0);
    for (std::thread& t : threads) {
        t.join();
    }
    // Every stored outcome has been printed by the worker that stored the
    // last one before it; this only makes sure.
    std::unique_lock<std::mutex> lock(mutex);
    print(lock);
    totals.ms = *std::max_element(spent.begin(), spent.end());
    return totals;
}

}  // namespace telmora::cli
