// The progress window's effects, as the backup run needs them. The window
// lives on its own thread; the run reaches it only through these calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tovik::platform {

class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    // Range 0..maximum; returns once the window has taken it.
    virtual void set_range(uint16_t maximum) = 0;
    // Returns once the window has taken it.
    virtual void set_step(int step) = 0;
    // Advances the bar by one step without waiting.
    virtual void step() = 0;
    // Shows a message owned by the window; returns once the user dismissed it.
    virtual void show_message(const std::string& text) = 0;
    // Tells the window that the run has ended; returns once the window has
    // handled it (and is closing).
    virtual void run_finished() = 0;

    // Written only by the window's thread (Abort), read by the run.
    void request_abort() { abort_requested_.store(1, std::memory_order_relaxed); }
    bool abort_requested() const { return abort_requested_.load(std::memory_order_relaxed) != 0; }

private:
    std::atomic<uint8_t> abort_requested_{0};
};

}  // namespace tovik::platform
