// The archive read back as a reader would read it, trusting nothing the
// writer remembers: the end record leads to the central directory, each
// central header to its local header, and each entry's bytes are deciphered,
// inflated by zlib and summed again. Memory stays the same whatever the
// archive holds: the file is read in blocks and each entry streamed through.
// The calling thread walks the directory; entries are checked on as many
// threads as the machine runs, each entry whole on one of them.
#include "reader/archive_check.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "reader/src/archive_check_internal.h"
#include "zip/worker_starter.h"

namespace tovik {

namespace {

using namespace check;
namespace problem = check_problem;

constexpr uint64_t kProgressStep = 1u << 20;

// Reports progress on the calling thread: at the start, every
// kProgressStep bytes or so, and at the end.
class ProgressReport {
public:
    ProgressReport(const CheckRequest& request, uint64_t total) : request_(request), total_(total) {
        if (request_.progress) request_.progress(0, total_);
    }
    void at(uint64_t done) {
        if (!due(done)) return;
        reported_ = done;
        request_.progress(done, total_);
    }
    // Once Abort is pressed, the check reports nothing more.
    bool due(uint64_t done) const {
        return request_.progress && done - reported_ >= kProgressStep && !abort_requested(request_);
    }
    void finish() {
        if (request_.progress && reported_ != total_) request_.progress(total_, total_);
    }

private:
    const CheckRequest& request_;
    uint64_t total_;
    uint64_t reported_ = 0;
};

CheckResult check_one_by_one(DirectoryWalker& walker, EntryChecker& checker, const CheckRequest& request) {
    ProgressReport progress(request, walker.directory().offset);
    uint64_t done = 0;
    const CheckedBytes checked = [&](uint64_t count) {
        done += count;
        progress.at(done);
    };
    for (uint64_t index = 0; index < walker.directory().entries; ++index) {
        if (abort_requested(request)) return {CheckOutcome::aborted, {}, {}};
        CentralHeaderRead entry;
        if (Stop stop = walker.next(index, entry)) return *stop;
        if (Stop stop = checker.check(index, entry, checked)) return *stop;
    }
    if (Stop stop = walker.finish()) return *stop;
    progress.finish();
    return {};
}

// Entries in order, handed to the checking threads a run of neighbours at a
// time, so that each thread reads its own stretch of the file.
struct Batch {
    std::vector<std::pair<uint64_t, CentralHeaderRead>> entries;
    uint64_t bytes = 0;
};
constexpr uint64_t kBatchBytes = 1u << 20;
constexpr std::size_t kBatchEntries = 256;
// Limits the threads, and with them the memory that their buffers take.
constexpr unsigned kMaxThreads = 16;

// What the directory walker and the checking threads share.
class Dispatch {
public:
    Dispatch(const CheckRequest& request, unsigned threads, uint64_t total)
        : limit_(2 * threads), progress_(request, total) {}

    // Waits for room, reporting progress meanwhile; false once the check
    // has ended early.
    bool submit(Batch&& batch) {
        std::unique_lock lock(mutex_);
        wait(lock, [&] { return queue_.size() < limit_ || ended_early(); });
        if (ended_early()) return false;
        queue_.push_back(std::move(batch));
        wake_workers_.notify_one();
        return true;
    }

    // The calling thread has handed out everything; waits until the threads
    // are done with it, reporting progress meanwhile.
    void close_and_wait() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        wake_workers_.notify_all();
        wait(lock, [&] { return queue_.empty() && busy_ == 0; });
    }

    // The next batch for a checking thread; false when there is none left.
    bool take(Batch& batch) {
        std::unique_lock lock(mutex_);
        wake_workers_.wait(lock, [&] { return !queue_.empty() || closed_ || ended_early(); });
        if (queue_.empty() || ended_early()) {
            // What is still queued goes unchecked.
            queue_.clear();
            wake_main_.notify_all();
            return false;
        }
        batch = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        wake_main_.notify_all();
        return true;
    }

    void batch_done() {
        const std::lock_guard lock(mutex_);
        --busy_;
        wake_main_.notify_all();
    }

    // Entries after a bad one need no check: only an earlier one could
    // still be reported instead.
    bool worth_checking(uint64_t index) const { return index < first_bad_.load() && !aborted_.load(); }

    void fail(uint64_t index, const CheckResult& result) {
        const std::lock_guard lock(mutex_);
        if (result.outcome == CheckOutcome::aborted) {
            aborted_ = true;
        } else if (index < first_bad_.load()) {
            first_bad_ = index;
            bad_ = result;
        }
        wake_main_.notify_all();
        wake_workers_.notify_all();
    }

    void checked(uint64_t count) {
        const uint64_t done = done_.fetch_add(count) + count;
        // Wakes the calling thread about once per step, to report.
        if (done / kProgressStep != (done - count) / kProgressStep) {
            const std::lock_guard lock(mutex_);
            wake_main_.notify_all();
        }
    }

    CheckResult result() {
        if (aborted_) return {CheckOutcome::aborted, {}, {}};
        if (first_bad_ != kNone) return bad_;
        progress_.finish();
        return {};
    }

private:
    static constexpr uint64_t kNone = ~uint64_t{0};

    bool ended_early() const { return first_bad_.load() != kNone || aborted_.load(); }

    template <typename Ready>
    void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
        for (;;) {
            wake_main_.wait(lock, [&] { return ready() || progress_.due(done_.load()); });
            if (progress_.due(done_.load())) {
                lock.unlock();
                progress_.at(done_.load());
                lock.lock();
                continue;
            }
            return;
        }
    }

    const std::size_t limit_;
    ProgressReport progress_;
    std::mutex mutex_;
    std::condition_variable wake_main_;
    std::condition_variable wake_workers_;
    std::deque<Batch> queue_;
    bool closed_ = false;
    unsigned busy_ = 0;
    std::atomic<uint64_t> first_bad_{kNone};
    std::atomic<bool> aborted_{false};
    CheckResult bad_;
    std::atomic<uint64_t> done_{0};
};

CheckResult check_side_by_side(DirectoryWalker& walker, platform::Files& os, platform::FileHandle file, uint64_t size,
                               const CheckRequest& request, unsigned threads) {
    const Directory& directory = walker.directory();
    Dispatch dispatch(request, threads, directory.offset);
    std::vector<std::thread> workers;
    const auto work = [&] {
        EntryChecker checker(os, file, size, request, directory.offset);
        const CheckedBytes checked = [&](uint64_t count) { dispatch.checked(count); };
        Batch batch;
        while (dispatch.take(batch)) {
            for (const auto& [index, entry] : batch.entries) {
                if (abort_requested(request)) {
                    dispatch.fail(index, {CheckOutcome::aborted, {}, {}});
                    break;
                }
                if (!dispatch.worth_checking(index)) break;
                if (Stop stop = checker.check(index, entry, checked)) {
                    dispatch.fail(index, *stop);
                    break;
                }
            }
            dispatch.batch_done();
        }
    };
    for (unsigned t = 0; t < threads; ++t) {
        try {
            workers.push_back(start_worker(request.start_worker, work));
        } catch (const std::system_error&) {
            // Out of threads (a process limit): those that started check
            // everything, more slowly.
            break;
        }
    }
    if (workers.empty()) {
        EntryChecker checker(os, file, size, request, directory.offset);
        return check_one_by_one(walker, checker, request);
    }
    Batch batch;
    bool handing_out = true;
    for (uint64_t index = 0; index < directory.entries && handing_out; ++index) {
        if (abort_requested(request)) {
            dispatch.fail(index, {CheckOutcome::aborted, {}, {}});
            break;
        }
        CentralHeaderRead entry;
        if (Stop stop = walker.next(index, entry)) {
            dispatch.fail(index, *stop);
            break;
        }
        batch.bytes += entry.compressed + entry.name.size();
        batch.entries.emplace_back(index, std::move(entry));
        if (batch.bytes >= kBatchBytes || batch.entries.size() >= kBatchEntries) {
            handing_out = dispatch.submit(std::move(batch));
            batch = {};
        }
    }
    if (handing_out && !batch.entries.empty()) handing_out = dispatch.submit(std::move(batch));
    if (handing_out) {
        if (Stop stop = walker.finish()) dispatch.fail(directory.entries, *stop);
    }
    dispatch.close_and_wait();
    for (std::thread& worker : workers) worker.join();
    return dispatch.result();
}

}  // namespace

CheckResult check_archive(platform::Files& os, const CheckRequest& request) {
    const platform::FileHandle file = os.open_archive_for_check(request.path).value_or(platform::kNoFile);
    if (file == platform::kNoFile) return {CheckOutcome::unreadable, {}, problem::kCannotOpen};
    CheckResult result;
    platform::FileInfo info;
    if (!os.query_file(file, request.path, info)) {
        result = {CheckOutcome::unreadable, {}, problem::kCannotRead};
    } else {
        DirectoryWalker walker(os, file, info.size, request);
        if (Stop stop = walker.find_directory()) {
            result = *stop;
        } else {
            const unsigned machine = os.usable_processors();
            const unsigned threads = std::min<unsigned>(
                {request.threads != 0 ? request.threads : machine, kMaxThreads});
            if (threads <= 1 || walker.directory().entries < 2) {
                EntryChecker checker(os, file, info.size, request, walker.directory().offset);
                result = check_one_by_one(walker, checker, request);
            } else {
                result = check_side_by_side(walker, os, file, info.size, request, threads);
            }
        }
    }
    os.close_file(file);
    return result;
}

}  // namespace tovik
