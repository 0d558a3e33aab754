// The corpus commands' passes over many classes: one class at a time per
// worker, the workers' results printed in the corpus's order.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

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

std::string SummaryLine(const CorpusTotals& totals) {
    std::string line = std::to_string(totals.passed) + " passed, " + std::to_string(totals.failed) + " failed";
    if (totals.unchecked > 0) {
        line += ", " + std::to_string(totals.unchecked) + " with checks not made";
    }
    return line;
}

void FailClass(ClassOutcome& o, const std::string& name, const Status& why) {
    o.failed = 1;
    o.out = "FAIL " + name + ": " + why.text + "\n";
}

namespace {

// An outcome waiting to be printed, and what it is.
struct Slot {
    ClassOutcome outcome;
    bool counted = false;  // of the pass that counts, not the warm-up
    bool named = false;    // a class, not a problem of the walk
    bool pathError = false;
};

// An item taken from the walk, with its place in the walk's order and the
// bytes read for it.
struct Taken {
    CorpusItem item;
    std::size_t index = 0;
    bool counted = false;
    bool read = false;  // input holds what reading gave
    std::string bytes;
    ClassInput input;
};

// Reads the class of one taken item into its bytes.
void Read(ClassCorpus& corpus, Taken& t) {
    t.read = true;
    t.input.read = corpus.Read(t.item.name, t.bytes);
    if (!t.input.read) {
        t.bytes.clear();
    }
    t.input.bytes = t.bytes;
}

// The constant_pool_count of a class read, for the order of work in a
// batch; -1 for an item not read (yet), which then goes last or first.
long PoolLength(const Taken& t) {
    if (!t.read || !t.input.read || t.bytes.size() < 10) {
        return -1;
    }
    return (static_cast<long>(static_cast<unsigned char>(t.bytes[8])) << 8) |
           static_cast<unsigned char>(t.bytes[9]);
}

// work on one class, which fails alone when it throws (out of memory, or a
// fault of ours): its partial outcome is dropped and the run goes on.
double Guarded(const ClassWork& work, unsigned w, const std::string& name, const ClassInput& input,
               ClassOutcome& o) {
    std::string why;
    try {
        return work(w, name, input, o);
    } catch (const std::bad_alloc&) {
        why = "the check ran out of memory";
    } catch (const std::exception& e) {
        why = std::string("the check stopped: ") + e.what();
    } catch (...) {
        why = "the check stopped";
    }
    o = ClassOutcome{};
    o.failed = 1;
    o.out = "FAIL " + name + ": " + why + "\n";
    return 0.0;
}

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
        totals.unchecked += o.unchecked;
        totals.methods += o.methods;
        totals.pathsOk = totals.pathsOk && !slot.pathError;
        totals.stopped = o.stop;
        return o.stop;
    };

    // Outcomes wait in a ring of slots until every earlier one is printed.
    // A worker may run at most `window` items ahead of the printing, which
    // bounds the memory held however long one class takes; the worker
    // holding the next item to print never waits, so printing always goes
    // on. Whichever worker finds the next outcome ready prints it and every
    // ready one after it, one worker at a time, so no thread is woken just
    // to print. The walk is shared, under the same lock.
    const std::size_t window = 2 * kReadAheadClasses * static_cast<std::size_t>(jobs);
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
    // Also read without the lock, before each class of a batch, so that no
    // worker goes on with its batch once the run is to stop.
    std::atomic<bool> stop = false;
    walk.Restart();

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
    // Under mutex: the next item of the walk into t; false at its end.
    auto next = [&](Taken& t) {
        bool more = walk.Next(t.item);
        if (!more && warming) {
            warming = false;
            walk.Restart();
            more = walk.Next(t.item);
        }
        if (!more) {
            ended = true;
            return false;
        }
        t.index = taken++;
        t.counted = !warming;
        t.read = false;
        return true;
    };
    auto worker = [&](unsigned w) {
        // A jar's reader is not to be shared between threads: each worker
        // reads through its own corpus, into buffers it keeps.
        ClassCorpus corpus;
        std::vector<Taken> batch(kReadAheadClasses);
        // (key, place in the batch): sorted, the order of work.
        std::vector<std::pair<long, std::size_t>> order(kReadAheadClasses);
        bool upward = false;
        for (;;) {
            std::size_t n = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stop || ended) {
                    return;
                }
                while (n < batch.size() && next(batch[n])) {
                    ++n;
                }
            }
            // The files first, while their bytes stay under the bound; the
            // rest are read when their turn comes.
            std::size_t bytes = 0;
            for (std::size_t i = 0; i < n && bytes < kReadAheadBytes; ++i) {
                if (!batch[i].item.name.empty()) {
                    Read(corpus, batch[i]);
                    bytes += batch[i].bytes.size();
                }
            }
            // The classes read by the length of their constant pools, up and
            // down by turns from batch to batch: the worker reads each into
            // the record of the one before, and a pool of about the length
            // of the last reuses its entries as they are. Their outcomes are
            // printed in the walk's order all the same.
            upward = !upward;
            for (std::size_t i = 0; i < n; ++i) {
                const long length = PoolLength(batch[i]);
                order[i] = {upward ? length : -length, i};
            }
            std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n));
            for (std::size_t k = 0; k < n; ++k) {
                if (stop) {
                    return;
                }
                Taken& t = batch[order[k].second];
                Slot slot;
                double ms = 0;
                if (!t.item.name.empty()) {
                    if (!t.read) {
                        Read(corpus, t);
                    }
                    ms = Guarded(work, w, t.item.name, t.input, slot.outcome);
                    // A large class's buffer is not kept for the next: the
                    // buffers kept stay within the bound of a batch.
                    if (t.bytes.capacity() > kReadAheadBytes / kReadAheadClasses) {
                        std::string().swap(t.bytes);
                    }
                } else if (!t.item.failure.empty()) {
                    slot.outcome.out = t.item.failure + "\n";
                    slot.outcome.failed = 1;
                }
                slot.outcome.err += t.item.error;
                slot.counted = t.counted;
                slot.named = !t.item.name.empty();
                slot.pathError = !t.item.error.empty();
                if (t.counted) {
                    spent[w] += ms;
                }
                std::unique_lock<std::mutex> lock(mutex);
                freed.wait(lock, [&] { return t.index < printed + window || stop; });
                if (stop) {
                    return;
                }
                slots[t.index % window] = std::move(slot);
                print(lock);
            }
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
