#include "app/terminal_window.h"

#include <string>

#include "platform/platform.h"

namespace tovik {

namespace {
constexpr int kBarWidth = 30;
}

void TerminalWindow::set_range(uint16_t maximum) {
    std::lock_guard lock(mutex_);
    progress_.set_range(maximum);
    draw();
}

void TerminalWindow::set_step(int step) {
    std::lock_guard lock(mutex_);
    progress_.step = step;
}

void TerminalWindow::step() {
    std::lock_guard lock(mutex_);
    progress_.advance();
    draw();
}

void TerminalWindow::show_message(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (drawn_) std::fputs("\r\033[K", out_);
    std::fprintf(out_, "Tovik Backup: %s\n", text.c_str());
    drawn_ = false;
    draw();
}

SettingsAnswer TerminalWindow::ask_for_settings(const std::string& message) {
    show_message(message + "\nSet Folder=<the folder for your backups> in " + platform::current().settings_location());
    return SettingsAnswer::cancelled;
}

void TerminalWindow::run_finished() {
    std::lock_guard lock(mutex_);
    if (drawn_) std::fputc('\n', out_);
    drawn_ = false;
    std::fflush(out_);
}

void TerminalWindow::draw() {
    if (!interactive_) return;
    const auto filled = static_cast<unsigned>(progress_.fraction() * kBarWidth);
    std::string bar(filled, '#');
    bar.resize(kBarWidth, '.');
    std::fprintf(out_, "\r\033[KTovik Backup [%s] %u/%u  (Ctrl+C aborts)", bar.c_str(), progress_.position,
                 progress_.maximum);
    std::fflush(out_);
    drawn_ = true;
}

}  // namespace tovik
