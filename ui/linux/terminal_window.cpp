#include "ui/linux/terminal_window.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "app/printable.h"
#include "platform/platform.h"
#include "resources/product.h"

namespace tovik {

namespace {

constexpr int kBarWidth = 30;
// When the terminal does not say how wide it is.
constexpr std::size_t kDefaultColumns = 80;

// Asked again at each redraw, so that a terminal made narrower takes a
// shorter line at once, without a signal handler to follow it.
std::size_t terminal_columns(std::FILE* out) {
    winsize size{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
    return size.ws_col;
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void TerminalWindow::on_begin() {
    std::lock_guard lock(mutex_);
    begun_ = true;
    draw(true);
}

void TerminalWindow::on_step() {
    std::lock_guard lock(mutex_);
    after_message_ = false;
    draw(false);
}

void TerminalWindow::tick() {
    std::lock_guard lock(mutex_);
    draw(false);
}

void TerminalWindow::show_message(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (drawn_) std::fputs("\r\033[K", out_);
    std::fprintf(out_, TOVIK_PRODUCT_NAME ": %s\n", text.c_str());
    // The bar comes back only once the run moves on: after the message
    // that ended a run, it would stand below it as if the run went on.
    drawn_ = false;
    after_message_ = true;
}

void TerminalWindow::on_waiting(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (drawn_) std::fputs("\r\033[K", out_);
    std::fprintf(out_, TOVIK_PRODUCT_NAME ": %s\n", text.c_str());
    std::fflush(out_);
    drawn_ = false;
    draw(true);
}

void TerminalWindow::show_summary(const RunSummary& summary) {
    std::lock_guard lock(mutex_);
    summary_ = summary;
}

SettingsAnswer TerminalWindow::ask_for_settings(const std::string& message) {
    show_message(message + "\nSet Folder=<the folder for your backups> in " + platform::current().settings_location());
    return SettingsAnswer::cancelled;
}

void TerminalWindow::run_finished() {
    std::lock_guard lock(mutex_);
    // The bar at its end, then the summary on a line of its own; no bar
    // after the message that ended the run.
    if (drawn_) {
        draw(true);
        std::fputc('\n', out_);
    }
    drawn_ = false;
    if (summary_)
        std::fprintf(out_, TOVIK_PRODUCT_NAME ": %s: %s\n", summary_text(*summary_).c_str(),
                     printable(summary_->archive).c_str());
    begun_ = false;
    std::fflush(out_);
}

void TerminalWindow::draw(bool force) {
    if (!interactive_ || !begun_ || after_message_) return;
    if (!limit_.due(now_seconds()) && !force) return;
    draw_progress_line(out_, snapshot(), status_fields());
    drawn_ = true;
}

void draw_progress_line(std::FILE* out, const ProgressSnapshot& progress, const std::vector<StatusField>& status) {
    const auto filled = bar_position(progress, kBarWidth);
    std::string bar(filled, '#');
    bar.resize(kBarWidth, '.');
    // A line that wraps is not taken back by the carriage return: each
    // redraw would add one.
    std::fprintf(out, "\r\033[K%s",
                 terminal_status_line(TOVIK_PRODUCT_NAME, bar, status, terminal_columns(out)).c_str());
    std::fflush(out);
}

}  // namespace tovik
