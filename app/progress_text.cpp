#include "app/progress_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/display_columns.h"
#include "app/printable.h"

namespace tovik {

namespace {

constexpr double kEstimateAfterSeconds = 3;
constexpr double kEstimateAfterFraction = 0.05;

std::string plural(uint64_t n, const char* one, const char* many) {
    return count_text(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string count_text(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string size_text(uint64_t bytes) {
    if (bytes < 1000) return plural(bytes, "byte", "bytes");
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // Rounded first, so that 999,999 bytes read "1.0 MB", never "1000 KB".
    while (unit + 1 < std::size(kUnits) && std::round(value * 10) / 10 >= 999.5) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    if (value < 9.95) {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    }
    return text;
}

uint32_t bar_position(const ProgressSnapshot& progress, uint32_t range) {
    const bool by_bytes = progress.bytes_total != 0;
    const uint64_t total = by_bytes ? progress.bytes_total : progress.files_total;
    const uint64_t done = std::min(by_bytes ? progress.bytes_done : progress.files_done, total);
    if (total == 0) return 0;
    return static_cast<uint32_t>(static_cast<double>(done) / static_cast<double>(total) * range);
}

std::optional<double> seconds_left(double elapsed, uint64_t bytes_done, uint64_t bytes_total) {
    if (elapsed < kEstimateAfterSeconds || bytes_total == 0 || bytes_done == 0) return std::nullopt;
    const double fraction = std::min(1.0, static_cast<double>(bytes_done) / static_cast<double>(bytes_total));
    if (fraction < kEstimateAfterFraction) return std::nullopt;
    return elapsed * (1 - fraction) / fraction;
}

std::string time_left_text(double seconds) {
    if (seconds < 60) {
        // In steps of five, so that the text does not flicker.
        const auto rounded = std::max<uint64_t>(5, static_cast<uint64_t>(std::ceil(seconds / 5)) * 5);
        return rounded >= 60 ? "about 1 minute left" : "about " + plural(rounded, "second", "seconds") + " left";
    }
    const auto minutes = static_cast<uint64_t>(std::llround(seconds / 60));
    if (minutes < 90) return "about " + plural(minutes, "minute", "minutes") + " left";
    return "about " + plural(static_cast<uint64_t>(std::llround(seconds / 3600)), "hour", "hours") + " left";
}

std::string joined_status(const std::vector<StatusField>& fields) {
    std::string text;
    const StatusField* previous = nullptr;
    for (const StatusField& field : fields) {
        if (previous != nullptr) text += previous->group == field.group ? ", " : field.apart;
        text += field.text;
        previous = &field;
    }
    return text;
}

std::string fit_status_line(std::vector<StatusField> fields, std::size_t terminal_columns) {
    for (;;) {
        std::string line = joined_status(fields);
        if (fields.empty() || display_columns(line) < terminal_columns) return line;
        const auto lowest = std::min_element(
            fields.begin(), fields.end(), [](const StatusField& a, const StatusField& b) { return a.keep < b.keep; });
        fields.erase(lowest);
    }
}

std::string terminal_status_line(std::string_view name, std::string_view bar, const std::vector<StatusField>& status,
                                 std::size_t terminal_columns) {
    // Each a group of its own, apart from the status's parts.
    std::vector<StatusField> fields{{std::string(name), kKeepName, -1}, {"[" + std::string(bar) + "]", kKeepBar, -2}};
    fields.insert(fields.end(), status.begin(), status.end());
    fields.push_back({"(Ctrl+C aborts)", kKeepHint, -3, "  "});
    return fit_status_line(std::move(fields), terminal_columns);
}

std::vector<StatusField> status_fields(const ProgressSnapshot& progress, std::optional<double> left) {
    std::vector<StatusField> fields{
        {count_text(std::min(progress.files_done, progress.files_total)) + " of " +
             plural(progress.files_total, "file", "files"),
         kKeepFiles},
        {size_text(std::min(progress.bytes_done, progress.bytes_total)) + " of " + size_text(progress.bytes_total),
         kKeepBytes},
    };
    if (left) fields.push_back({time_left_text(*left), kKeepTimeLeft});
    return fields;
}

std::string status_text(const ProgressSnapshot& progress, std::optional<double> left) {
    return joined_status(status_fields(progress, left));
}

std::vector<StatusField> check_status_fields(const ProgressSnapshot& progress) {
    std::vector<StatusField> fields{{"Checking the backup\u2026", kKeepTimeLeft}};
    if (progress.bytes_total != 0) {
        fields.push_back(
            {size_text(std::min(progress.bytes_done, progress.bytes_total)) + " of " + size_text(progress.bytes_total),
             kKeepBytes, 1});
    }
    return fields;
}

std::string check_status_text(const ProgressSnapshot& progress) { return joined_status(check_status_fields(progress)); }

std::string summary_text(const RunSummary& summary) {
    const auto seconds = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(summary.seconds)));
    std::string time = seconds < 120 ? plural(seconds, "second", "seconds")
                                     : plural((seconds + 30) / 60, "minute", "minutes");
    std::string text = "Backed up " + plural(summary.files, "file", "files") + " (" + size_text(summary.bytes) + ", " +
                       size_text(summary.archive_bytes) + " in the archive";
    if (summary.unchanged != 0) text += ", " + count_text(summary.unchanged) + " unchanged since the last backup";
    text += ") in " + time;
    if (summary.pruned != 0) text += "; deleted " + plural(summary.pruned, "old archive", "old archives");
    if (!summary.left_out.empty()) text += "; " + summary.left_out + " could not be backed up";
    if (summary.pruning_skipped) text += "; stopped before old archives were deleted";
    if (summary.dot_folders_passed != 0) {
        // Said every time: what is passed over unseen is found missing only
        // when the backup is needed.
        text += "; passed over " +
                plural(summary.dot_folders_passed, "folder whose name begins", "folders whose names begin") +
                " with a full stop: ";
        for (std::size_t i = 0; i < summary.first_dot_folders.size(); ++i) {
            if (i != 0) text += ", ";
            text += printable(summary.first_dot_folders[i]);
        }
        if (summary.dot_folders_passed > summary.first_dot_folders.size()) {
            text += " and " + count_text(summary.dot_folders_passed - summary.first_dot_folders.size()) + " more";
        }
    }
    return text;
}

}  // namespace tovik
