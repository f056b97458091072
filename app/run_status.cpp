#include "app/run_status.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <system_error>

#include "app/progress_text.h"

namespace tovik {

namespace {

// A status file is a line and a path: anything larger is no file of ours.
constexpr std::size_t kStatusLimit = 8192;
// A dead run's file is left for a while, in case the clock was set back.
constexpr int64_t kRemoveAfterSeconds = 60 * 60;
constexpr std::chrono::seconds kTick{1};

std::optional<int64_t> parse_number(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The names the runs give their files: hex digits only, so that the
// temporary names of a replacement in progress ("name.XXXXXX") are passed over.
bool is_status_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::string format_run_status(const RunningBackup& running) {
    return std::to_string(running.percent) + ' ' + std::to_string(running.written) + ' ' +
           (running.checking ? 'c' : 'b') + '\n' + running.folder;
}

std::optional<RunningBackup> parse_run_status(std::string_view content) {
    const std::size_t line_end = content.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::string_view line = content.substr(0, line_end);
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto percent = parse_number(line.substr(0, first));
    const auto written = parse_number(line.substr(first + 1, second - first - 1));
    const std::string_view phase = line.substr(second + 1);
    RunningBackup running;
    running.folder = std::string(content.substr(line_end + 1));
    if (!percent || *percent > 100 || !written || (phase != "b" && phase != "c") || running.folder.empty()) {
        return std::nullopt;
    }
    running.percent = static_cast<unsigned>(*percent);
    running.written = *written;
    running.checking = phase == "c";
    return running;
}

std::string run_status_folder(platform::Platform& os) {
    const std::string log = os.run_log_path();
    const std::size_t last = log.find_last_of(platform::kSeparators);
    if (log.empty() || last == std::string::npos) return {};
    return platform::join_path(log.substr(0, last), "running");
}

int64_t run_status_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<RunningBackup> running_backups(platform::Platform& os, int64_t now) {
    std::vector<RunningBackup> running;
    const std::string folder = run_status_folder(os);
    if (folder.empty()) return running;
    std::vector<std::string> names;
    os.list_folder(folder, [&names](const platform::FolderEntry& entry) {
        if (entry.kind == platform::EntryKind::file && is_status_name(entry.name)) names.push_back(entry.name);
    });
    for (const std::string& name : names) {
        const std::string path = platform::join_path(folder, name);
        const auto content = os.read_small_file(path, kStatusLimit);
        if (!content) continue;  // gone since the listing: that run has just ended
        const auto status = parse_run_status(*content);
        const int64_t age = status ? now - status->written : kRemoveAfterSeconds + 1;
        if (age > kRemoveAfterSeconds) os.remove_file(path);
        if (status && age <= kRunStatusStaleSeconds) running.push_back(*status);
    }
    return running;
}

const RunningBackup* running_backup_of(const std::vector<RunningBackup>& running, std::string_view folder) {
    for (const RunningBackup& r : running) {
        if (r.folder == folder) return &r;
    }
    return nullptr;
}

bool runs_began_or_ended(const std::vector<RunningBackup>& before, const std::vector<RunningBackup>& now) {
    const auto folders = [](const std::vector<RunningBackup>& runs) {
        std::vector<std::string> names;
        for (const RunningBackup& r : runs) names.push_back(r.folder);
        std::sort(names.begin(), names.end());
        return names;
    };
    return folders(before) != folders(now);
}

std::string running_text(const RunningBackup& running) {
    return std::string(running.checking ? "Checking the backup… " : "Backing up… ") + std::to_string(running.percent) +
           " %";
}

RunStatusFile::RunStatusFile(platform::Platform& os, std::string folder, const ProgressWindow& window,
                             std::function<int64_t()> clock)
    : os_(os), window_(window), folder_(std::move(folder)), clock_(std::move(clock)) {
    const std::string place = run_status_folder(os_);
    if (place.empty() || folder_.empty()) return;
    // A name no other run takes: the folder, this instant and this object.
    // The randomness of the system is left to the archives, whose tests
    // may fix it.
    const auto ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    uint64_t id = std::hash<std::string>{}(folder_)*0x9E3779B97F4A7C15u ^ ticks ^
                  static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(this));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(id >> shift) & 15];
    path_ = platform::join_path(place, name);
    update();
    try {
        thread_ = std::thread([this] {
            for (;;) {
                {
                    std::unique_lock lock(mutex_);
                    if (stop_changed_.wait_for(lock, kTick, [this] { return stop_; })) return;
                }
                update();
            }
        });
    } catch (const std::system_error&) {
        // No thread: the file stays at its first figure, and still says which folder.
    }
}

RunStatusFile::~RunStatusFile() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stop_changed_.notify_one();
    if (thread_.joinable()) thread_.join();
    if (!path_.empty()) os_.remove_file(path_);
}

void RunStatusFile::update() {
    if (path_.empty()) return;
    const std::lock_guard lock(mutex_);
    const RunningBackup now{folder_, bar_position(window_.snapshot(), 100), window_.checking(), clock_()};
    if (written_ && written_->percent == now.percent && written_->checking == now.checking &&
        now.written - written_->written < kRunStatusRewriteSeconds) {
        return;
    }
    if (os_.replace_file(path_, format_run_status(now))) written_ = now;
}

}  // namespace tovik
