// The program on Linux: the path comes from the arguments; the progress window
// is a GTK window on a desktop, or a line on the terminal without one.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/run_backup.h"
#include "app/source_argument.h"
#include "app/terminal_window.h"
#ifdef TOVIK_HAVE_GTK
#include "app/gtk_window.h"
#endif

namespace {

bool has_display() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

// The main thread plays the window's part: it waits for the signals that
// abort the run and for the run's finishing notice.
tovik::RunOutcome run_in_terminal(const std::string& source) {
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, sig);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tovik::TerminalWindow window(stderr, ::isatty(STDERR_FILENO) != 0);
    const pthread_t main_thread = pthread_self();
    tovik::RunOutcome outcome = tovik::RunOutcome::failed;
    std::thread worker([&] {
        outcome = tovik::run_backup(source, window);
        pthread_kill(main_thread, SIGUSR1);
    });
    for (;;) {
        int sig = 0;
        if (sigwait(&signals, &sig) != 0) continue;
        if (sig == SIGUSR1) break;
        window.request_abort();
    }
    worker.join();
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard error must not end the run in the middle of an archive.
    std::signal(SIGPIPE, SIG_IGN);
    // The arguments joined with single blanks, so that a path with blanks
    // works quoted or not.
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    if (line.empty()) {
        // Started from a menu: the settings are what there is to do.
#ifdef TOVIK_HAVE_GTK
        if (has_display()) {
            if (const auto status = tovik::run_gtk_settings_alone()) return *status;
        }
#endif
        std::fputs("usage: tovik-backup FOLDER-OR-FILE (without one, on a desktop: the settings window)\n", stderr);
        return 2;
    }
    const std::string source = tovik::source_from_command_line(line);

#ifdef TOVIK_HAVE_GTK
    if (has_display()) {
        if (const auto outcome = tovik::run_with_gtk_window(source)) return tovik::exit_status(*outcome);
    }
#else
    (void)has_display;
#endif
    return tovik::exit_status(run_in_terminal(source));
}
