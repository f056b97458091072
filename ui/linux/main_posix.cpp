// The program on Linux: the path comes from the arguments; the progress window
// is a GTK window on a desktop, or a line on the terminal without one.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/printable.h"
#include "app/reminder.h"
#include "app/restore_command.h"
#include "app/run_backup.h"
#include "app/scheduled_run.h"
#include "app/source_argument.h"
#include "platform/platform.h"
#include "resources/product.h"
#include "ui/linux/restore_terminal.h"
#include "ui/linux/terminal_window.h"
#include "ui/linux/window_module.h"

namespace {

// The window of a run that has the main thread to itself, for the handler
// of the signals that abort it.
tovik::ProgressWindow* volatile window_of_this_thread = nullptr;

extern "C" void interrupt_this_thread(int) {
    const int saved = errno;
    // The first signal only sets the run's abort flag, a lock-free atomic,
    // which is safe here. Another, while the run still winds down, deletes
    // the unfinished archive and ends the process; it only tries for the
    // lock on the archive's name, which the interrupted run may hold.
    tovik::interrupt_run(*window_of_this_thread);
    errno = saved;
}

// The main thread plays the window's part: it waits for the signals that
// abort the run and for the run's finishing notice, and draws the bar.
tovik::RunOutcome run_in_terminal(const std::string& source) {
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, sig);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tovik::TerminalWindow window(stderr, ::isatty(STDERR_FILENO) != 0);
    const pthread_t main_thread = pthread_self();
    tovik::RunOutcome outcome = tovik::RunOutcome::failed;
    std::thread worker;
    try {
        worker = std::thread([&] {
            outcome = tovik::run_backup(tovik::platform::current(), source, window);
            pthread_kill(main_thread, SIGUSR1);
        });
    } catch (const std::system_error&) {
        // No thread for the run (a process limit): it runs here, and no
        // thread is left to wait for the signals. A handler takes them
        // instead, so that they still abort the run and delete its archive,
        // which the default action would leave behind.
        window_of_this_thread = &window;
        struct sigaction action {};
        action.sa_handler = interrupt_this_thread;
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        return tovik::run_backup(tovik::platform::current(), source, window);
    }
    // Woken ten times a second besides, so that the bar and the time left
    // move while one large file is read.
    const timespec tick{0, 100'000'000};
    for (;;) {
        const int sig = sigtimedwait(&signals, nullptr, &tick);
        if (sig == SIGUSR1) break;
        if (sig < 0) {
            window.tick();
            continue;
        }
        tovik::interrupt_run(window);
    }
    worker.join();
    return outcome;
}

// Whatever the program writes, or a file it creates, must not land on a
// descriptor its starter left closed: the archive would take descriptor 2
// and the messages would be written into it.
void open_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // open() takes the lowest free descriptor, this one, while the lower ones are open.
        if (opened != fd && opened >= 0) ::close(opened);
    }
}

constexpr const char* kUsage =
    "Usage: tovik-backup [--help] [--version] [--] FOLDER-OR-FILE\n"
    "       tovik-backup (on a desktop: the main window)\n"
    "       tovik-backup --show FOLDER (the main window at a remembered folder)\n"
    "       tovik-backup --restore-window PATH (the restore window at PATH)\n"
    "       tovik-backup --scheduled (what the schedule runs)\n"
    "       tovik-backup --check-reminders\n"
    "       tovik-backup --list ARCHIVE\n"
    "       tovik-backup --restore ARCHIVE [--to FOLDER] [--replace] [--] [PATH...]\n";

void print_help() {
    std::printf(
        "%s\n"
        "Backs up the folder (or the folder that holds the file) into a new\n"
        "date-stamped zip archive under the backup folder, and exits.\n"
        "\n"
        "Settings: %s\n"
        "\n"
        "Exit status:\n"
        "  0    the backup is complete (or the folder holds nothing to back up)\n"
        "  1    the backup failed: there is no archive under a final name, or the\n"
        "       message says why the one it names may not survive a power cut; or\n"
        "       the settings stopped the run\n"
        "  2    the command line is wrong: no path, an unknown option, or a path\n"
        "       that does not exist\n"
        "  3    the backup is incomplete: the archive holds everything but what the\n"
        "       message names\n"
        "  130  the backup was aborted (Abort, Ctrl+C, SIGTERM, SIGHUP)\n"
        "\n"
        "--scheduled backs up every folder of the main window's list in turn, without\n"
        "a window; a run that fails or is incomplete leaves a desktop notification.\n"
        "Its exit status is the worst of the runs', or 75 when the backup folder is\n"
        "not connected (the system then tries again ten minutes later).\n"
        "--check-reminders notifies of the folders whose newest complete backup is\n"
        "older than ReminderDays days.\n"
        "\n"
        "--list prints the files of a backup's archive, by their paths below the folder\n"
        "it backs up. --restore restores them all, or the PATHs named (files or folders,\n"
        "as --list names them), to where they were, or into FOLDER. A file there that\n"
        "differs is kept, and the backup's copy written beside it, unless --replace;\n"
        "exit status 0 when everything asked for is restored, 1 when nothing could be,\n"
        "2 for a wrong command line, 3 when some files were not (each is named), 130\n"
        "when aborted.\n",
        kUsage, tovik::platform::current().settings_location().c_str());
}

// What --help and --version print must have reached standard output (a
// full disk, a closed pipe): a script that reads it must not take nothing
// for an answer.
int printed_status() {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
    std::fprintf(stderr, "tovik-backup: standard output: %s\n", std::strerror(errno));
    return 1;
}

enum class Mode { backup, scheduled, reminders, show, restore_window };

struct CommandLine {
    std::optional<int> exit_now;  // set when the program has nothing more to do
    std::string source;           // empty: no path was given
    Mode mode = Mode::backup;
    std::string show;  // with Mode::show, the folder; with Mode::restore_window, the path
};

// Options first; "--" ends them, so that a path beginning with '-' is reached
// with "--" or "./". The rest is one path, joined with single blanks, so that
// a path with blanks works quoted or not.
CommandLine parse_command_line(int argc, char** argv) {
    std::string line;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && arg.size() > 1 && arg.front() == '-') {
            if (arg == "--help" || arg == "-h") {
                print_help();
                return {printed_status(), {}, Mode::backup, {}};
            }
            if (arg == "--version") {
                std::printf("tovik-backup %s\n", TOVIK_VERSION);
                return {printed_status(), {}, Mode::backup, {}};
            }
            // The schedule's and the notifications' own command lines: the
            // option alone, or with its folder, and nothing else.
            if ((arg == "--scheduled" || arg == "--check-reminders") && argc == 2) {
                return {std::nullopt, {}, arg == "--scheduled" ? Mode::scheduled : Mode::reminders, {}};
            }
            if (arg == "--show" && argc == 3) return {std::nullopt, {}, Mode::show, argv[2]};
            // The file managers' "Restore from backup…": the option and its
            // path, whatever the path begins with.
            if (arg == "--restore-window" && argc == 3) return {std::nullopt, {}, Mode::restore_window, argv[2]};
            if (arg == "--restore-window" && argc == 4 && std::string_view(argv[2]) == "--") {
                return {std::nullopt, {}, Mode::restore_window, argv[3]};
            }
            std::fprintf(stderr, "tovik-backup: unknown option %s\n%s", std::string(arg).c_str(), kUsage);
            return {2, {}, Mode::backup, {}};
        }
        if (!line.empty()) line += ' ';
        line += arg;
    }
    // An empty argument (an unset variable, quoted) is no path at all.
    if (line.find_first_not_of(' ') == std::string::npos) return {};
    CommandLine command{std::nullopt, tovik::source_from_command_line(line), Mode::backup, {}};
    struct stat st {};
    if (::stat(command.source.c_str(), &st) != 0) {
        std::fprintf(stderr, "tovik-backup: %s: %s\n", tovik::printable(command.source).c_str(), std::strerror(errno));
        command.exit_now = 2;
    }
    return command;
}

// The notices on the desktop; where there is none to show them, on
// standard error, which the system's journal keeps for a scheduled run.
void tell_notices(const std::vector<tovik::Notice>& notices) {
    if (notices.empty()) return;
    for (const tovik::Notice& notice : notices) {
        std::fprintf(stderr, "tovik-backup: %s\n%s\n", notice.title.c_str(), notice.body.c_str());
    }
    const tovik::GtkWindows* windows = tovik::load_gtk_windows();
    const std::string why = windows != nullptr ? windows->show_notices(notices, tovik::platform::program_path())
                                               : "this build has no desktop notifications";
    if (why.empty()) return;
    std::fprintf(stderr, "tovik-backup: no desktop notification: %s\n", why.c_str());
    // A reminder nobody saw is given again at the next check, a wait for the drive at the next try.
    std::vector<std::string> unseen;
    for (const tovik::Notice& notice : notices) {
        if (notice.kind == tovik::NoticeKind::overdue) unseen.push_back(notice.folder);
        if (notice.kind == tovik::NoticeKind::waiting) tovik::forget_waiting_told(tovik::platform::current());
    }
    tovik::forget_told(tovik::platform::current(), unseen);
}

// The scheduled backup, on a thread of its own while this one waits for the
// signals that stop it (the system stopping the service, a shutdown).
int run_scheduled_backup() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, sig);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::vector<tovik::Notice> notices;
    const auto collect = [&notices](const tovik::Notice& notice) {
        notices.push_back(notice);
        return true;
    };
    // Started by hand on a terminal, the runs are seen as they end; the
    // system's journal needs only the notices.
    tovik::RunEnded ended;
    if (::isatty(STDERR_FILENO) != 0) {
        ended = [](const tovik::FolderRun& run, const std::vector<std::string>& messages) {
            std::fprintf(stderr, "%s\n", tovik::run_ended_line(run, messages).c_str());
        };
    }
    int status = 1;
    const pthread_t main_thread = pthread_self();
    std::thread worker;
    try {
        worker = std::thread([&] {
            status = tovik::run_scheduled(tovik::platform::current(), collect, {}, ended).exit_status;
            pthread_kill(main_thread, SIGUSR1);
        });
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        status = tovik::run_scheduled(tovik::platform::current(), collect, {}, ended).exit_status;
        tell_notices(notices);
        return status;
    }
    for (;;) {
        const int sig = sigwaitinfo(&signals, nullptr);
        if (sig == SIGUSR1) break;
        if (sig > 0) tovik::interrupt_scheduled();
    }
    worker.join();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    tell_notices(notices);
    return status;
}

int check_reminders() {
    std::vector<tovik::Notice> notices;
    tovik::check_reminders(tovik::platform::current(), [&notices](const tovik::Notice& notice) {
        notices.push_back(notice);
        return true;
    });
    tell_notices(notices);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    open_standard_descriptors();
    const tovik::RestoreCommand restore = tovik::parse_restore_command(std::vector<std::string>(argv + 1, argv + argc));
    if (restore.kind != tovik::RestoreCommand::Kind::none) {
        std::signal(SIGPIPE, SIG_IGN);
        if (!restore.error.empty()) {
            std::fprintf(stderr, "tovik-backup: %s\n%s", restore.error.c_str(), kUsage);
            return 2;
        }
        return tovik::run_restore_command(restore);
    }
    // A closed standard error must not end the run in the middle of an archive.
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) must fail the write, with its message,
    // not kill the program in the middle of the archive.
    std::signal(SIGXFSZ, SIG_IGN);
    const CommandLine command = parse_command_line(argc, argv);
    if (command.exit_now) return *command.exit_now;
    if (command.mode == Mode::scheduled) return run_scheduled_backup();
    if (command.mode == Mode::reminders) return check_reminders();
    const tovik::GtkWindows* windows = tovik::named_display() != nullptr ? tovik::load_gtk_windows() : nullptr;
    if (command.mode == Mode::restore_window) {
        if (windows != nullptr) {
            if (const auto status = windows->restore_window(command.show)) return *status;
        }
        std::fprintf(stderr, "tovik-backup: the restore window needs a desktop: use --list and --restore\n%s", kUsage);
        return 2;
    }
    if (command.source.empty()) {
        // Started from a menu: the main window, with the folders to back up.
        if (windows != nullptr) {
            if (const auto status = windows->main_window(command.show)) return *status;
        }
        std::fputs(kUsage, stderr);
        return 2;
    }

    if (windows != nullptr) {
        if (const auto outcome = windows->run_with_window(command.source)) return tovik::exit_status(*outcome);
    }
    return tovik::exit_status(run_in_terminal(command.source));
}
