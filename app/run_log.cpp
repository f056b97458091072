#include "app/run_log.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/printable.h"

namespace tovik {

namespace {

// A log several times its bound is no log of ours: it is not read.
constexpr std::size_t kRunLogReadLimit = 16 * kRunLogMaxBytes;

constexpr std::array<RunOutcome, 5> kOutcomes{RunOutcome::complete, RunOutcome::incomplete, RunOutcome::failed,
                                              RunOutcome::aborted, RunOutcome::nothing_to_do};

bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x7f || c == '%'; }

std::string escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (needs_escape(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<uint64_t> parse_count(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

// "YYYY-MM-DD HH:MM"
std::optional<platform::LocalTime> parse_time(std::string_view text) {
    if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':') {
        return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) { return parse_count(text.substr(at, length)); };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2),
               minute = number(14, 2);
    if (!year || !month || !day || !hour || !minute) return std::nullopt;
    return platform::LocalTime{{static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day)},
                               static_cast<int>(*hour),
                               static_cast<int>(*minute)};
}

// Cut at most `bytes`, never inside a UTF-8 character.
std::string cut(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return std::string(text);
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...";
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The newest whole lines of `content` that the bounds allow.
std::string trimmed(std::string_view content) {
    std::vector<std::string_view> lines = split(content, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::size_t keep = 0;
    std::size_t bytes = 0;
    while (keep < lines.size() && keep < kRunLogKeepLines &&
           bytes + lines[lines.size() - 1 - keep].size() + 1 <= kRunLogMaxBytes * 3 / 4) {
        bytes += lines[lines.size() - 1 - keep].size() + 1;
        ++keep;
    }
    std::string out;
    out.reserve(bytes);
    for (std::size_t i = lines.size() - keep; i < lines.size(); ++i) {
        out += lines[i];
        out += '\n';
    }
    return out;
}

}  // namespace

std::string_view outcome_word(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::complete: return "complete";
        case RunOutcome::incomplete: return "incomplete";
        case RunOutcome::failed: return "failed";
        case RunOutcome::aborted: return "aborted";
        case RunOutcome::nothing_to_do: return "nothing to back up";
    }
    return "failed";
}

std::string log_time_text(const platform::LocalTime& when) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", when.date.year % 10000, when.date.month % 100,
                  when.date.day % 100, when.hour % 100, when.minute % 100);
    return text;
}

std::string format_run_log_line(const RunLogEntry& entry) {
    return log_time_text(entry.when) + '\t' + std::string(outcome_word(entry.outcome)) + '\t' + escaped(entry.folder) +
           '\t' + escaped(entry.archive) + '\t' + std::to_string(entry.files) + '\t' + std::to_string(entry.left_out) +
           '\t' + escaped(cut(entry.message, kRunLogMessageBytes));
}

std::optional<RunLogEntry> parse_run_log_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> fields = split(line, '\t');
    if (fields.size() != 7) return std::nullopt;
    RunLogEntry entry;
    const auto when = parse_time(fields[0]);
    const auto outcome = std::find_if(kOutcomes.begin(), kOutcomes.end(),
                                      [&](RunOutcome o) { return outcome_word(o) == fields[1]; });
    auto folder = unescaped(fields[2]);
    auto archive = unescaped(fields[3]);
    const auto files = parse_count(fields[4]);
    const auto left_out = parse_count(fields[5]);
    auto message = unescaped(fields[6]);
    if (!when || outcome == kOutcomes.end() || !folder || folder->empty() || !archive || !files || !left_out ||
        !message) {
        return std::nullopt;
    }
    entry.when = *when;
    entry.outcome = *outcome;
    entry.folder = std::move(*folder);
    entry.archive = std::move(*archive);
    entry.files = *files;
    entry.left_out = *left_out;
    entry.message = std::move(*message);
    return entry;
}

bool append_run_log(platform::Platform& os, const RunLogEntry& entry) {
    const std::string path = os.run_log_path();
    if (path.empty()) return false;
    // A trim writes back what it read: a line appended between its read and
    // its replacement would be lost, so appends and trims take turns. Where
    // no lock can be had, the log is still kept short.
    platform::FileHandle lock = platform::kNoFile;
    const bool locked = static_cast<bool>(os.lock_file(path + ".lock", lock));
    bool written = static_cast<bool>(os.append_to_file(path, format_run_log_line(entry) + '\n'));
    // Below this no log holds kRunLogTrimLines lines: it is not read back.
    constexpr uint64_t kShortestTrimmed = kRunLogTrimLines * 32;
    if (written && os.file_size(path) > kShortestTrimmed) {
        if (const auto content = os.read_small_file(path, kRunLogReadLimit)) {
            const auto lines = static_cast<std::size_t>(std::count(content->begin(), content->end(), '\n'));
            if (lines > kRunLogTrimLines || content->size() > kRunLogMaxBytes) {
                written = static_cast<bool>(os.replace_file(path, trimmed(*content)));
            }
        } else {
            // Too large to be ours to read: it starts afresh with this run.
            written = static_cast<bool>(os.replace_file(path, format_run_log_line(entry) + '\n'));
        }
    }
    if (locked) os.unlock_file(lock);
    return written;
}

std::vector<RunLogEntry> read_run_log(platform::Platform& os) {
    std::vector<RunLogEntry> log;
    const std::string path = os.run_log_path();
    if (path.empty()) return log;
    const auto content = os.read_small_file(path, kRunLogReadLimit);
    if (!content) return log;
    for (const std::string_view line : split(*content, '\n')) {
        if (auto entry = parse_run_log_line(line)) log.push_back(std::move(*entry));
    }
    return log;
}

std::vector<RunLogEntry> last_runs(const std::vector<RunLogEntry>& log, std::size_t count) {
    std::vector<RunLogEntry> last;
    for (auto it = log.rbegin(); it != log.rend() && last.size() < count; ++it) last.push_back(*it);
    return last;
}

std::optional<RunLogEntry> last_run_of(const std::vector<RunLogEntry>& log, std::string_view folder) {
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (it->folder == folder) return *it;
    }
    return std::nullopt;
}

std::string beside_run_log(platform::Platform& os, std::string_view name) {
    const std::string log = os.run_log_path();
    const std::size_t last = log.find_last_of(platform::kSeparators);
    if (last == std::string::npos) return {};
    return log.substr(0, last + 1) + std::string(name);
}

std::string last_run_notice(const std::vector<RunLogEntry>& log, const std::string& folder) {
    const auto last = last_run_of(log, folder);
    if (!last || last->message.empty()) return {};
    return "Last backup of " + printable(folder) + " (" + log_time_text(last->when) + ", " +
           std::string(outcome_word(last->outcome)) + "):\n" + last->message;
}

}  // namespace tovik
