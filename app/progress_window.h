// The progress window's effects, as the backup run needs them. The window
// lives on its own thread; the run reaches it only through these calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tovik {

// Where a progress bar stands, for windows that draw their own bar: it
// behaves as the Windows progress bar control does, starting over once a
// step takes it past the maximum.
struct ProgressPosition {
    unsigned maximum = 0;
    unsigned position = 0;
    int step = 1;

    void set_range(uint16_t new_maximum) {
        maximum = new_maximum;
        position = 0;
    }
    void advance() {
        position += static_cast<unsigned>(step);
        if (maximum != 0 && position > maximum) position -= maximum;
    }
    double fraction() const { return maximum == 0 ? 0.0 : static_cast<double>(position) / maximum; }
};

enum class SettingsAnswer {
    unavailable,  // no settings window here: the run tells the user as it would anyway
    cancelled,    // the user closed the window without saving; nothing more to say
    saved,        // new settings are stored: the run reads them again and goes on
};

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
    // The run found no backup folder: lets the user set the settings, with
    // `message` at the top, and returns once the user has saved or
    // cancelled.
    virtual SettingsAnswer ask_for_settings(const std::string& /*message*/) { return SettingsAnswer::unavailable; }

    // Written only by the window's thread (Abort, or a signal), read by the
    // run and, through abort_flag(), by the archive writer inside an entry.
    void request_abort() { abort_requested_.store(true, std::memory_order_relaxed); }
    bool abort_requested() const { return abort_requested_.load(std::memory_order_relaxed); }
    const std::atomic<bool>& abort_flag() const { return abort_requested_; }

private:
    std::atomic<bool> abort_requested_{false};
};

}  // namespace tovik
