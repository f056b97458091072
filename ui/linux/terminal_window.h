// The progress window of a run without a desktop: a one-line bar with the
// status on standard error when that is a terminal, the messages and the
// summary in any case.
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "app/progress_window.h"

namespace tovik {

// The bar and the status on one line of the terminal, drawn over the last.
void draw_progress_line(std::FILE* out, const ProgressSnapshot& progress, const std::vector<StatusField>& status);

class TerminalWindow final : public ProgressWindow {
public:
    explicit TerminalWindow(std::FILE* out, bool interactive) : out_(out), interactive_(interactive) {}

    void show_message(const std::string& text) override;
    void show_summary(const RunSummary& summary) override;
    void run_finished() override;
    // Called on the main thread's clock, so that time left moves while one
    // large file is read.
    void tick();
    // No window to offer: the message, and where the settings are to be set.
    SettingsAnswer ask_for_settings(const std::string& message) override;
    bool shows_bar() const override { return interactive_; }

private:
    void on_begin() override;
    void on_step() override;
    // A line of its own, besides the bar's status: a pipe has no bar.
    void on_waiting(const std::string& text) override;
    // Draws the bar when it is due; always when `force`.
    void draw(bool force);
    std::FILE* out_;
    bool interactive_;
    std::mutex mutex_;
    RedrawLimit limit_;
    bool begun_ = false;
    bool drawn_ = false;
    // A message was shown, and no file has been backed up since.
    bool after_message_ = false;
    std::optional<RunSummary> summary_;
};

}  // namespace tovik
