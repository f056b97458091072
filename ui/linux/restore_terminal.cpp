#include "ui/linux/restore_terminal.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "app/printable.h"
#include "app/progress_text.h"
#include "resources/product.h"
#include "ui/linux/terminal_window.h"

namespace tovik {

namespace {

std::atomic<bool> restore_abort{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void abort_restore(int) { restore_abort.store(true); }

// Asked on the terminal, without echo; none where there is no terminal to ask.
std::optional<std::string> ask_terminal_password(const std::string& archive, int attempt) {
    if (::isatty(STDIN_FILENO) == 0 || attempt > 3) return std::nullopt;
    std::fprintf(stderr, "%s%s: password for %s: ", attempt > 1 ? "Wrong password. " : "", TOVIK_PRODUCT_NAME,
                 printable(archive).c_str());
    std::fflush(stderr);
    termios saved{};
    const bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string password;
    const bool read = static_cast<bool>(std::getline(std::cin, password));
    if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
    if (!read || password.empty()) return std::nullopt;
    return password;
}

int list(const RestoreCommand& command) {
    platform::Platform& os = platform::current();
    const BackupListing listing = list_backup(os, command.archive);
    if (listing.outcome != ListingOutcome::read) {
        std::fprintf(stderr, "%s: %s: the backup cannot be read: %s\n", TOVIK_PRODUCT_NAME,
                     printable(command.archive).c_str(), listing.problem.c_str());
        return 1;
    }
    for (const std::string& line : listing_lines(os, listing)) std::printf("%s\n", line.c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return 1;
    return 0;
}

int restore(const RestoreCommand& command) {
    platform::Platform& os = platform::current();
    struct sigaction action {};
    action.sa_handler = abort_restore;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);

    RestoreRequest request = restore_request(os, command);
    request.ask_password = ask_terminal_password;
    request.abort = &restore_abort;
    const bool interactive = ::isatty(STDERR_FILENO) != 0;
    RedrawLimit limit;
    bool drawn = false;
    if (interactive) {
        request.progress = [&](const RestoreProgress& progress) {
            if (!limit.due(progress.seconds) && progress.files_done != progress.files_total) return;
            const ProgressSnapshot snapshot{progress.files_done, progress.files_total, progress.bytes_done,
                                            progress.bytes_total};
            draw_progress_line(stderr, snapshot, {{restore_status_text(progress), kKeepTimeLeft}});
            drawn = true;
        };
    }
    const RestoreSummary summary = restore_backup(os, request);
    if (drawn) std::fputc('\n', stderr);
    std::fprintf(stderr, "%s: %s\n", TOVIK_PRODUCT_NAME, printable(restore_summary_text(summary)).c_str());
    for (const std::string& line : restore_detail_lines(summary)) {
        std::fprintf(stderr, "%s: %s\n", TOVIK_PRODUCT_NAME, printable(line).c_str());
    }
    return restore_exit_status(summary);
}

}  // namespace

int run_restore_command(const RestoreCommand& command) {
    return command.kind == RestoreCommand::Kind::list ? list(command) : restore(command);
}

}  // namespace tovik
