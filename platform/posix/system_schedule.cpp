// The schedule on Linux: a systemd user timer and service in the user's
// own unit folder, enabled through `systemctl --user`. No administrator
// rights, and nothing outside the home folder. Persistent=true starts a run
// that was missed while the machine was off soon after it is on again.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/system_schedule_internal.h"
#include "platform/schedule.h"

// Handed to posix_spawnp so that systemctl inherits this process's environment, through which it
// finds the user's manager.
extern char** environ;

namespace tovik::platform {

namespace {

// Monday is index 0, so Schedule::weekday has to count from Monday.
constexpr const char* kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Pads with a zero, 7 to "07". The remainder keeps the text within two digits and a sign, which
// with the terminator just fills the buffer.
std::string two_digits(int n) {
    char text[4];
    std::snprintf(text, sizeof text, "%02d", n % 100);
    return text;
}

// Works upwards by recursion until it meets a folder that exists, then creates the missing ones on
// the way back. The `slash > 0` test ends the climb below the root. EEXIST counts as success,
// since another process may create the folder between the stat and the mkdir. On false,
// register_schedule reads errno for its message.
bool make_folders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const auto slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_folders(folder.substr(0, slash))) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Written under a temporary name and renamed: the manager never reads half a unit.
std::string write_unit(const std::string& path, const std::string& content) {
    // The temporary file sits in the same folder because rename replaces a file in one step only
    // within a file system. An empty return means success, any other text is the reason for the
    // failure.
    const std::string temporary = path + ".new";
    // O_TRUNC lets a leftover from an interrupted run be overwritten; O_NOFOLLOW makes the open
    // fail if the name is a symbolic link, rather than write to its target.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::strerror(errno);
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // Saved before close, which can change errno.
    const int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return {};
    const std::string why = std::strerror(ok ? errno : error);
    ::unlink(temporary.c_str());
    return why;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Adds what the command printed, without its trailing line feeds: "systemctl --user enable failed:
// Access denied".
std::string systemctl_failure(const char* what, const CommandResult& result) {
    std::string message = std::string("systemctl --user ") + what + " failed";
    const std::string said = trimmed(result.output);
    if (!said.empty()) message += ": " + said;
    return message;
}

CommandResult systemctl(const std::vector<const char*>& args) {
    std::vector<std::string> argv{"systemctl", "--user", "--quiet"};
    for (const char* arg : args) argv.emplace_back(arg);
    return run_command(argv);
}

}  // namespace

// Follows the same rule as settings_file_path: an absolute XDG_CONFIG_HOME first, then HOME, and
// empty when neither helps. Callers test for empty before they build a path from it.
std::string user_unit_folder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/systemd/user";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/systemd/user";
    return {};
}

// Weekday 0 at 7:05 gives "Mon *-*-* 07:05:00" for a weekly schedule; any other gives "*-*-*
// 07:05:00", which is every day.
std::string on_calendar(const Schedule& when) {
    std::string day = when.every == Every::week ? std::string(kWeekdays[when.weekday % 7]) + " " : std::string();
    return day + "*-*-* " + two_digits(when.hour) + ":" + two_digits(when.minute) + ":00";
}

// The quotes keep a path with blanks together as one word. systemd expands % specifiers in
// ExecStart, so each % is doubled: /opt/50%/app becomes "/opt/50%%/app". Quotes and backslashes
// are not escaped here; register_schedule turns such paths away through exec_path_allowed first.
std::string exec_word(const std::string& program) {
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

bool exec_path_allowed(const std::string& program) {
    for (const char ch : program) {
        // Without the cast, bytes of UTF-8 names above 0x7F could be negative and fail the control
        // character test.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
    }
    return !program.empty() && program.front() == '/';
}

// The [Install] section is what `enable` acts on: it makes the link in timers.target.wants that
// remove_schedule deletes by hand when there is no manager.
std::string timer_unit(const Schedule& when) {
    return "# Written by Tovik Backup; turn the schedule off in its main window to remove it.\n"
           "[Unit]\n"
           "Description=Tovik Backup: scheduled backup of the remembered folders\n"
           "\n"
           "[Timer]\n"
           "OnCalendar=" +
           on_calendar(when) +
           "\n"
           "Persistent=true\n"
           "Unit=" +
           kServiceUnit +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=timers.target\n";
}

namespace {

std::string condition_path(const std::string& program) {
    std::string path;
    for (const char c : program) {
        if (c == '%') path += '%';
        path += c;
    }
    return path;
}

std::string program_condition(const std::string& program) {
    // Once the package is removed, the user's timer finds no program: the
    // service is then passed over, neither run nor failed.
    return "ConditionFileIsExecutable=" + condition_path(program) + "\n";
}

}  // namespace

std::string service_unit(const std::string& program) {
    return "# Written by Tovik Backup; turn the schedule off in its main window to remove it.\n"
           "[Unit]\n"
           "Description=Tovik Backup: back up the remembered folders\n" +
           program_condition(program) +
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           "ExecStart=" +
           exec_word(program) +
           " --scheduled\n"
           // The exit status says how the backups went (3: incomplete); the
           // notifications tell the user, and a failed unit would say no more.
           "SuccessExitStatus=1 3\n"
           // Its only failure: the backup folder is not connected. It is
           // tried again until the drive is back; a wrong command line or
           // an abort (the system stopping it, a shutdown) is not.
           "Restart=on-failure\n"
           "RestartPreventExitStatus=2 130\n"
           "RestartSec=" +
           std::to_string(kWaitingRetryMinutes) +
           "min\n"
           // A notification waits for its click in a process of its own,
           // which the end of the run must not take down.
           "KillMode=process\n"
           "Nice=10\n"
           "IOSchedulingClass=idle\n";
}

std::string reminder_unit(const std::string& program) {
    return "# Written by Tovik Backup; turn the schedule off in its main window to remove it.\n"
           "[Unit]\n"
           "Description=Tovik Backup: remind of folders without a recent complete backup\n" +
           program_condition(program) +
           // Once the desktop, and its notification service, is there.
           "After=graphical-session.target\n"
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           "ExecStart=" +
           exec_word(program) +
           " --check-reminders\n"
           "KillMode=process\n"
           "\n"
           "[Install]\n"
           "WantedBy=graphical-session.target\n";
}

// Runs a program found through PATH, waits for it and returns its exit status with standard output
// and error in one text. argv must hold at least the program name.
CommandResult run_command(const std::vector<std::string>& argv) {
    CommandResult result;
    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except for the copies that dup2 makes as
    // its standard output and error.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.output = std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::vector<char*> args;
    // These pointers borrow from argv, which stays alive past the spawn; the list must end in a
    // null pointer.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // The parent's write end is closed by now, otherwise the read loop would never see the end of
    // the output. posix_spawnp returns its error number, so errno is not consulted.
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        result.output = argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past 64 KiB the output is still read but dropped: if reading stopped, the child could
        // block on a full pipe and the wait below would never end. The test comes before the
        // append, so the text can pass the limit by part of one buffer.
        if (result.output.size() < 64 * 1024) result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and is reported as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Returns an empty string when a schedule can be kept, otherwise a sentence for the user.
std::string schedule_unavailable() {
    if (user_unit_folder().empty()) return "Scheduled backups need a home folder: HOME is not set.";
    // Any answer of the manager will do; none means there is no manager to keep a timer.
    const CommandResult answer = systemctl({"show-environment"});
    if (answer.status == 0) return {};
    // Matches the text run_command builds when the spawn fails because there is no systemctl to
    // start.
    if (answer.status == -1 && answer.output.find("No such file") != std::string::npos) {
        return "Scheduled backups need systemd, which is not installed here.";
    }
    return "Scheduled backups need the systemd user manager, which is not running in this session, so no "
           "schedule can be kept here.";
}

ScheduleOutcome register_schedule(const Schedule& when, const std::string& program) {
    if (!exec_path_allowed(program)) {
        return {false, "systemd cannot start the program from where it is: its path, " + program +
                           ", holds a quote, a backslash or a control character. Move it, or schedule it by hand."};
    }
    if (std::string why = schedule_unavailable(); !why.empty()) return {false, why};
    const std::string folder = user_unit_folder();
    if (!make_folders(folder)) {
        return {false, "Cannot create the folder " + folder + ": " + std::strerror(errno)};
    }
    for (const auto& [name, content] :
         {std::pair{kServiceUnit, service_unit(program)}, std::pair{kReminderUnit, reminder_unit(program)},
          std::pair{kTimerUnit, timer_unit(when)}}) {
        const std::string path = folder + "/" + name;
        if (std::string why = write_unit(path, content); !why.empty()) {
            return {false, "Cannot write " + path + ": " + why};
        }
    }
    if (const auto reloaded = systemctl({"daemon-reload"}); reloaded.status != 0) {
        return {false, systemctl_failure("daemon-reload", reloaded)};
    }
    if (const auto enabled = systemctl({"enable", kTimerUnit, kReminderUnit}); enabled.status != 0) {
        return {false, systemctl_failure("enable", enabled)};
    }
    // Restarted, so that a timer that ran already takes its new time.
    if (const auto started = systemctl({"restart", kTimerUnit}); started.status != 0) {
        return {false, systemctl_failure("restart", started)};
    }
    return {true, {}};
}

ScheduleOutcome remove_schedule() {
    const std::string folder = user_unit_folder();
    if (folder.empty()) return {true, {}};
    const std::string timer = folder + "/" + kTimerUnit;
    const std::string service = folder + "/" + kServiceUnit;
    const std::string reminder = folder + "/" + kReminderUnit;
    struct stat st {};
    bool registered = false;
    for (const std::string& path : {timer, service, reminder})
        registered = registered || ::lstat(path.c_str(), &st) == 0;
    if (!registered) return {true, {}};
    // Without a manager there is nothing running to stop: the files go all the same.
    const bool manager = schedule_unavailable().empty();
    if (manager) {
        std::vector<const char*> units = {"disable", "--now", kTimerUnit};
        if (::lstat(reminder.c_str(), &st) == 0) units.push_back(kReminderUnit);
        if (const auto disabled = systemctl(units); disabled.status != 0) {
            return {false, systemctl_failure("disable", disabled)};
        }
    } else {
        // What `disable` would remove: the links that enable them.
        ::unlink((folder + "/timers.target.wants/" + kTimerUnit).c_str());
        ::unlink((folder + "/graphical-session.target.wants/" + kReminderUnit).c_str());
    }
    for (const std::string& path : {timer, service, reminder}) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return {false, "Cannot remove " + path + ": " + std::strerror(errno)};
        }
    }
    if (manager) systemctl({"daemon-reload"});
    return {true, {}};
}

}  // namespace tovik::platform
