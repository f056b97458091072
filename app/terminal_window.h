// The progress window of a run without a desktop: a one-line bar on standard
// error when that is a terminal, and the messages in any case.
#pragma once

#include <cstdio>
#include <mutex>

#include "app/progress_window.h"

namespace tovik {

class TerminalWindow final : public ProgressWindow {
public:
    explicit TerminalWindow(std::FILE* out, bool interactive) : out_(out), interactive_(interactive) {}

    void set_range(uint16_t maximum) override;
    void set_step(int step) override;
    void step() override;
    void show_message(const std::string& text) override;
    void run_finished() override;
    // No window to offer: the message, and where the settings are to be set.
    SettingsAnswer ask_for_settings(const std::string& message) override;

private:
    void draw();
    std::FILE* out_;
    bool interactive_;
    std::mutex mutex_;
    ProgressPosition progress_;
    bool drawn_ = false;
};

}  // namespace tovik
