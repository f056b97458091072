// Adding many files at once: workers make the entries ahead of the one being
// written, each with a maker of its own, while the caller's thread writes
// them into the archive strictly in order. Each entry's bytes in the archive
// are those that Archive::add would write: the same steps run, and the
// encryption's random bytes (header or salt) are drawn in the same order.
//
// The entry at the head of the order streams straight to the archive as its
// worker makes it, so that a file of any size passes through a few megabytes
// of memory; entries further ahead wait in memory within a fixed budget, and a
// worker whose entry would exceed it waits for its turn.
#include "zip/src/parallel_add.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "zip/src/archive_writer.h"
#include "zip/src/entry_steps.h"
#include "zip/src/output_stream.h"
#include "zip/worker_starter.h"

namespace tovik {

namespace {

// Bytes that the head entry may have waiting for the writer.
constexpr uint64_t kHeadBudget = 4u << 20;
// A worker hands its bytes over in pieces of this size.
constexpr std::size_t kPieceSize = 256u << 10;
// Entries named, and given their random bytes, ahead of the head. While one
// worker makes a large file at the head, the others go on with the files
// behind it: 256 typical files were done long before a 15 MB one, and their
// cores then stood idle; 1,024 keep them busy. The bytes ahead stay within
// the budget whatever this count.
constexpr std::size_t kEntriesAhead = 1024;
// Pieces written are kept for the workers' next ones, up to this many: a
// piece made afresh costs the system a page fault for every 4 KiB of it,
// which a repeat run, whose workers only copy, would feel.
constexpr std::size_t kSparePieces = 8;

struct Job {
    std::string path;
    EntryRecord record;
    uint16_t method = 0;
    // The result before any work: a name that cannot be stored, a random
    // source that failed.
    ArchiveResult prepared = ArchiveResult::ok;
    bool encrypted = false;
    uint8_t random[kMaxEncryptionRandomSize] = {};

    // Written by the worker, under the pipeline's lock. What it tells of the
    // source is of the latest opening.
    bool opened = false;
    ArchiveResult open_result = ArchiveResult::ok;
    platform::Failure open_failure;  // the system's reason, from the worker's thread
    SourceInfo source{};
    std::deque<std::vector<uint8_t>> pieces;
    uint64_t waiting_bytes = 0;
    bool finished = false;
    DataOutcome made;
    // Taking the earlier archive's data over was given up: the worker
    // dropped what it had made and makes the entry again, compressed, from
    // the file opened anew.
    bool refused = false;

    // Written by the writing thread, under the lock: the worker is to stop.
    bool cancelled = false;
};

class Pipeline {
public:
    Pipeline(ArchiveWriter& writer, const std::vector<std::string>& paths, const EntryNaming& name_of, unsigned workers,
             uint64_t ahead_budget)
        : writer_(writer), paths_(paths), name_of_(name_of), ahead_budget_(ahead_budget) {
        workers_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) {
            try {
                workers_.push_back(start_worker(writer_.hooks.start_worker, [this] { work(); }));
            } catch (const std::system_error&) {
                // Out of threads (a process limit, a cgroup's): the workers
                // that started do the work, more slowly, to the same bytes.
                break;
            }
        }
    }

    bool has_workers() const { return !workers_.empty(); }

    ~Pipeline() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (auto& job : jobs_) job->cancelled = true;
        }
        job_cv_.notify_all();
        room_cv_.notify_all();
        for (auto& worker : workers_) worker.join();
    }

    void run(const std::function<bool(std::size_t, ArchiveResult)>& added) {
        for (std::size_t index = 0; index < paths_.size(); ++index) {
            prepare_ahead();
            if (!added(index, commit_head())) return;
        }
    }

private:
    // Names the entries ahead and draws their random bytes, in order, here
    // on the writing thread, as entries added one at a time draw them.
    void prepare_ahead() {
        while (next_prepared_ < paths_.size() && next_prepared_ < head_ + kEntriesAhead) {
            auto job = std::make_unique<Job>();
            job->path = paths_[next_prepared_++];
            job->prepared = prepare_entry(writer_, name_of_(job->path).c_str(), job->record, job->random);
            job->method = job->record.method;
            job->encrypted = writer_.protection.has_value();
            {
                std::lock_guard lock(mutex_);
                jobs_.push_back(std::move(job));
            }
            // One job, one worker: waking them all for each (tens of
            // thousands of small files, a dozen cores) costs more than the
            // files themselves.
            job_cv_.notify_one();
        }
    }

    // Writes the head entry as its worker makes it; returns its result.
    ArchiveResult commit_head() {
        Job& job = *jobs_.front();
        const ArchiveResult result = commit(job);
        bool room_wanted = false;
        {
            std::unique_lock lock(mutex_);
            // The worker must be done with the job before it goes: one that
            // waits for room learns that it is cancelled.
            job.cancelled = true;
            if (workers_waiting_for_room_ > 0) room_cv_.notify_all();
            head_cv_.wait(lock, [&] { return job.finished; });
            buffered_ -= job.waiting_bytes;
            jobs_.pop_front();
            ++head_;
            // A new head, and the budget perhaps freed. The jobs to take stay
            // as they were (one gone, the head one on).
            room_wanted = workers_waiting_for_room_ > 0;
        }
        if (room_wanted) room_cv_.notify_all();
        return result;
    }

    ArchiveResult commit(Job& job) {
        if (const ArchiveResult r = writer_takes_entries(writer_); r != ArchiveResult::ok) return r;
        EntryRecord& record = job.record;
        uint64_t provisional_size = 0;
        bool refusal_seen = false;
        if (const ArchiveResult r = begin(job, provisional_size, refusal_seen); r != ArchiveResult::ok) return r;
        uint64_t written = 0;
        bool write_failed = false;
        std::vector<uint8_t> piece;
        for (;;) {
            bool room_wanted = false;
            bool again = false;
            {
                std::unique_lock lock(mutex_);
                give_back_piece(piece);
                head_cv_.wait(lock,
                              [&] { return !job.pieces.empty() || job.finished || (job.refused && !refusal_seen); });
                if (job.refused && !refusal_seen) {
                    // Every piece waiting now is of the entry made again.
                    refusal_seen = true;
                    again = !write_failed;
                } else {
                    if (job.pieces.empty()) break;
                    piece = std::move(job.pieces.front());
                    job.pieces.pop_front();
                    job.waiting_bytes -= piece.size();
                    buffered_ -= piece.size();
                    room_wanted = workers_waiting_for_room_ > 0;
                    if (write_failed) continue;
                }
            }
            if (again) {
                // What was written of the take-over is no entry's data: the
                // entry begins again in the place given back, as the file now
                // is, as Archive::add makes it again.
                if (const ArchiveResult r = give_back_place(writer_, record); r != ArchiveResult::ok) return r;
                written = 0;
                if (const ArchiveResult r = begin(job, provisional_size, refusal_seen); r != ArchiveResult::ok) {
                    return r;
                }
                continue;
            }
            if (room_wanted) room_cv_.notify_all();
            const auto size = static_cast<uint32_t>(piece.size());
            const uint32_t n = archive_write(writer_, piece.data(), size);
            written += n;
            if (n < size) {
                // As when the archive refuses a flush: the entry fails, and
                // its worker need not go on.
                write_failed = true;
                std::lock_guard lock(mutex_);
                job.cancelled = true;
                room_cv_.notify_all();
            }
        }
        // What reached the archive, which is what the worker made unless a
        // write failed.
        DataOutcome made = job.made;
        made.written = written;
        if (write_failed) made.result = ArchiveResult::write_failed;
        return finish_entry(writer_, record, provisional_size, job.encrypted, made);
    }

    // Waits for the worker to open the head's source, and writes the local
    // header that it calls for. `refusal_seen`: the worker had given a
    // take-over up before, which asks nothing more of this thread.
    ArchiveResult begin(Job& job, uint64_t& provisional_size, bool& refusal_seen) {
        SourceInfo source;
        {
            std::unique_lock lock(mutex_);
            head_cv_.wait(lock, [&] { return job.opened; });
            refusal_seen = job.refused;
            writer_.failure = std::move(job.open_failure);
            if (job.open_result != ArchiveResult::ok) return job.open_result;
            source = job.source;
        }
        return begin_entry(writer_, source, job.record, job.encrypted, provisional_size);
    }

    // Keeps a written piece, one with a piece's room, for a worker's next;
    // under the lock.
    void give_back_piece(std::vector<uint8_t>& piece) {
        if (piece.capacity() >= kPieceSize && spare_pieces_.size() < kSparePieces) {
            piece.clear();
            spare_pieces_.push_back(std::move(piece));
        }
        piece = {};
    }

    // A worker's next piece: a spare one, or one made; under the lock.
    std::vector<uint8_t> take_piece() {
        std::vector<uint8_t> piece;
        if (!spare_pieces_.empty()) {
            piece = std::move(spare_pieces_.back());
            spare_pieces_.pop_back();
        }
        return piece;
    }

    static void make_room(std::vector<uint8_t>& piece) { piece.reserve(kPieceSize + kIoBufferSize); }

    // What a worker's maker hands its bytes to: a piece of its own, given
    // to the writer whenever it is full.
    struct WorkerSink {
        Pipeline* pipeline;
        Job* job;
        std::size_t index;
        std::vector<uint8_t> piece;
    };

    static uint32_t sink(void* owner, const uint8_t* bytes, uint32_t count) {
        auto& s = *static_cast<WorkerSink*>(owner);
        s.piece.insert(s.piece.end(), bytes, bytes + count);
        if (s.piece.size() >= kPieceSize && !s.pipeline->hand_over(s)) return 0;
        return count;
    }

    // Gives the worker's piece to the writer once the budget has room for it;
    // false when the entry is no longer wanted.
    bool hand_over(WorkerSink& s) {
        if (s.piece.empty()) return true;
        const uint64_t size = s.piece.size();
        // An entry's last piece, far smaller than the room made for it (a
        // small file's whole data), waits in a copy of its own size, and the
        // room stays the worker's: the entries waiting ahead then hold what
        // the budget counts, not a piece's room each, which a repeat run,
        // whose workers run far ahead, would feel.
        std::vector<uint8_t> small;
        if (size < kPieceSize / 2) small.assign(s.piece.begin(), s.piece.end());
        std::unique_lock lock(mutex_);
        ++workers_waiting_for_room_;
        room_cv_.wait(lock, [&] {
            if (s.job->cancelled) return true;
            // The head is being written: it only waits for the writer to
            // catch up. Entries ahead wait while the budget is spent.
            if (s.index == head_) return s.job->waiting_bytes == 0 || s.job->waiting_bytes + size <= kHeadBudget;
            return buffered_ == 0 || buffered_ + size <= ahead_budget_;
        });
        --workers_waiting_for_room_;
        if (s.job->cancelled) return false;
        if (small.empty()) {
            s.job->pieces.push_back(std::move(s.piece));
            s.piece = take_piece();
        } else {
            s.job->pieces.push_back(std::move(small));
            s.piece.clear();
        }
        s.job->waiting_bytes += size;
        buffered_ += size;
        const bool is_head = s.index == head_;
        lock.unlock();
        make_room(s.piece);
        // Only the head is waited for.
        if (is_head) head_cv_.notify_all();
        return true;
    }

    void work() {
        auto maker = std::make_unique<EntryMaker>();
        for (;;) {
            Job* job = nullptr;
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                job_cv_.wait(lock, [&] { return stopping_ || next_taken_ < head_ + jobs_.size(); });
                if (stopping_) return;
                index = next_taken_++;
                job = jobs_[index - head_].get();
            }
            make(*maker, *job, index);
        }
    }

    void make(EntryMaker& maker, Job& job, std::size_t index) {
        WorkerSink worker_sink{this, &job, index, {}};
        for (bool take_over = true;; take_over = false) {
            const ArchiveResult opened = job.prepared != ArchiveResult::ok
                                             ? job.prepared
                                             : open_entry(maker, writer_, job.record, job.path.c_str(), sink,
                                                          &worker_sink, take_over);
            bool is_head = false;
            {
                std::lock_guard lock(mutex_);
                job.opened = true;
                job.open_result = opened;
                if (opened != ArchiveResult::ok) job.open_failure = std::move(maker.source.open_failure);
                job.source = maker.source.info;
                job.finished = opened != ArchiveResult::ok;
                is_head = index == head_;
            }
            // Only the head is waited for; a later head sees the state when it
            // comes to it.
            if (is_head) head_cv_.notify_all();
            if (opened != ArchiveResult::ok) return;

            {
                std::lock_guard lock(mutex_);
                worker_sink.piece = take_piece();
            }
            make_room(worker_sink.piece);
            DataOutcome made = make_entry_data(maker, job.method, job.encrypted ? job.random : nullptr);
            const bool refused = made.result == ArchiveResult::ok && made.taken_over_refused;
            if (!refused && !hand_over(worker_sink)) made.result = ArchiveResult::write_failed;
            close_source(maker.source);
            if (refused) {
                if (start_again(job, worker_sink, made)) continue;
                made.result = ArchiveResult::write_failed;
            }
            {
                std::lock_guard lock(mutex_);
                give_back_piece(worker_sink.piece);
                job.finished = true;
                job.made = made;
                is_head = index == head_;
            }
            if (is_head) head_cv_.notify_all();
            return;
        }
    }

    // The file is not what the earlier archive holds, or that could not be
    // read: what was made of it is dropped, here, so that the worker makes
    // the entry again and the writing thread only ever copies. False when
    // the entry is no longer wanted.
    bool start_again(Job& job, WorkerSink& s, const DataOutcome& made) {
        bool wanted = false;
        {
            std::lock_guard lock(mutex_);
            give_back_piece(s.piece);
            for (auto& piece : job.pieces) give_back_piece(piece);
            job.pieces.clear();
            buffered_ -= job.waiting_bytes;
            job.waiting_bytes = 0;
            wanted = !job.cancelled;
            if (wanted) {
                job.refused = true;
                job.opened = false;
            }
        }
        if (wanted) uncount_bytes_read(writer_, made);
        // The budget has room again, and the writer of the head may be
        // waiting to hear of it.
        room_cv_.notify_all();
        head_cv_.notify_all();
        return wanted;
    }

    ArchiveWriter& writer_;
    const std::vector<std::string>& paths_;
    const EntryNaming& name_of_;
    const uint64_t ahead_budget_;
    std::mutex mutex_;
    // Workers wait here for entries to make,
    std::condition_variable job_cv_;
    // and here for room in the budget (or to learn that their entry is no
    // longer wanted).
    std::condition_variable room_cv_;
    // The writing thread waits here for the head entry's progress.
    std::condition_variable head_cv_;
    // jobs_[0] is the entry at index head_.
    std::deque<std::unique_ptr<Job>> jobs_;
    std::size_t head_ = 0;
    std::size_t next_prepared_ = 0;
    std::size_t next_taken_ = 0;
    uint64_t buffered_ = 0;
    unsigned workers_waiting_for_room_ = 0;
    std::vector<std::vector<uint8_t>> spare_pieces_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

bool add_files_in_parallel(ArchiveWriter& writer, const std::vector<std::string>& paths, const EntryNaming& name_of,
                           unsigned workers, uint64_t ahead_budget,
                           const std::function<bool(std::size_t, ArchiveResult)>& added) {
    Pipeline pipeline(writer, paths, name_of, workers, ahead_budget);
    if (!pipeline.has_workers()) return false;
    pipeline.run(added);
    return true;
}

}  // namespace tovik
