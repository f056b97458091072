// The progress window's effects, as the backup run needs them. The window
// lives on its own thread; the run reaches it only through these calls and
// the counters, which the window reads on its own clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/progress_text.h"

namespace tovik {

enum class SettingsAnswer {
    unavailable,  // no settings window here: the run tells the user as it would anyway
    cancelled,    // the user closed the window without saving; nothing more to say
    saved,        // new settings are stored: the run reads them again and goes on
};

class ProgressWindow {
    using Clock = std::chrono::steady_clock;

public:
    virtual ~ProgressWindow() = default;

    // The collected files and their bytes; returns once the window has taken them.
    void begin(uint64_t files, uint64_t bytes) {
        files_total_.store(files, std::memory_order_relaxed);
        bytes_total_.store(bytes, std::memory_order_relaxed);
        started_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        on_begin();
    }
    // One more file done; never waits for the window.
    void step() {
        files_done_.fetch_add(1, std::memory_order_relaxed);
        on_step();
    }
    // The archive is written; reading it back begins. The bar starts over.
    void begin_check() {
        bytes_done_.store(0, std::memory_order_relaxed);
        bytes_total_.store(0, std::memory_order_relaxed);
        checking_.store(true, std::memory_order_relaxed);
    }
    // How far reading it back is.
    void checked(uint64_t done, uint64_t total) {
        bytes_total_.store(total, std::memory_order_relaxed);
        bytes_done_.store(done, std::memory_order_relaxed);
    }
    // The run waits for another backup of the same folder to let go of the
    // backup folder: the status line says `text` until wait_ended(). Never
    // waits for the window.
    void waiting(const std::string& text) {
        {
            const std::lock_guard lock(waiting_mutex_);
            waiting_ = text;
        }
        on_waiting(text);
    }
    void wait_ended() {
        const std::lock_guard lock(waiting_mutex_);
        waiting_.clear();
    }
    // Shows a message owned by the window; returns once the user dismissed it.
    virtual void show_message(const std::string& text) = 0;
    // A message with a button beside OK that does what `action` names
    // ("Make it private"), for what the program can mend itself; true when
    // the user chose it. A window without such buttons shows the message
    // alone, which then says how to mend it by hand.
    virtual bool offer_action(const std::string& text, const std::string& /*action*/) {
        show_message(text);
        return false;
    }
    // After a complete run: what it made, for the window to show until the
    // user closes it (or it closes itself). Returns at once.
    virtual void show_summary(const RunSummary& summary) = 0;
    // Tells the window that the run has ended; returns once the window has
    // handled it.
    virtual void run_finished() = 0;
    // The run found no backup folder: lets the user set the settings, with
    // `message` at the top, and returns once the user has saved or
    // cancelled.
    virtual SettingsAnswer ask_for_settings(const std::string& /*message*/) { return SettingsAnswer::unavailable; }
    // Whether the user sees a bar move: only then is the full bar worth a
    // pause at the end of the run.
    virtual bool shows_bar() const { return true; }

    // Written only by the window's thread (Abort, or a signal), read by the
    // run and, through abort_flag(), by the archive writer inside an entry.
    void request_abort() { abort_requested_.store(true, std::memory_order_relaxed); }
    bool abort_requested() const { return abort_requested_.load(std::memory_order_relaxed); }
    const std::atomic<bool>& abort_flag() const { return abort_requested_; }

    // The bytes of the sources read so far, counted by the archive writer's
    // threads as they read.
    std::atomic<uint64_t>& bytes_read() { return bytes_done_; }

    ProgressSnapshot snapshot() const {
        return {files_done_.load(std::memory_order_relaxed), files_total_.load(std::memory_order_relaxed),
                bytes_done_.load(std::memory_order_relaxed), bytes_total_.load(std::memory_order_relaxed)};
    }
    // Whether the archive is being read back, the bar having started over.
    bool checking() const { return checking_.load(std::memory_order_relaxed); }
    // What the window's status line says now, in its parts.
    std::vector<StatusField> status_fields() const {
        {
            const std::lock_guard lock(waiting_mutex_);
            if (!waiting_.empty()) return {{waiting_, kKeepTimeLeft}};
        }
        const ProgressSnapshot now = snapshot();
        if (checking_.load(std::memory_order_relaxed)) return check_status_fields(now);
        const std::chrono::duration<double> elapsed =
            Clock::now() - Clock::time_point(Clock::duration(started_.load(std::memory_order_relaxed)));
        return tovik::status_fields(now, seconds_left(elapsed.count(), now.bytes_done, now.bytes_total));
    }
    std::string status() const { return joined_status(status_fields()); }

protected:
    // Where a window learns of the totals and of each file, beyond the counters.
    virtual void on_begin() {}
    virtual void on_step() {}
    // Where a window that shows no status line says that the run waits.
    virtual void on_waiting(const std::string& /*text*/) {}

private:
    std::atomic<bool> abort_requested_{false};
    std::atomic<uint64_t> files_done_{0};
    std::atomic<uint64_t> files_total_{0};
    std::atomic<uint64_t> bytes_done_{0};
    std::atomic<uint64_t> bytes_total_{0};
    std::atomic<bool> checking_{false};
    mutable std::mutex waiting_mutex_;
    std::string waiting_;
    // When begin() was called, read by the window's thread at any time.
    std::atomic<Clock::rep> started_{Clock::now().time_since_epoch().count()};
};

}  // namespace tovik
