#include "app/archive_name.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "resources/product.h"

namespace tovik {

namespace {

constexpr std::string_view kArchiveSuffix = ".zip";
constexpr std::string_view kOriginPrefix = TOVIK_PRODUCT_NAME " of ";
constexpr std::string_view kUnfinishedSuffix = ".partial";
constexpr std::string_view kIncompleteMark = "Incomplete: ";
constexpr std::string_view kIncompleteEnd = " left out.";
constexpr std::size_t kDateDigits = 8;
// The time is a 32-bit count: at most eight hexadecimal digits.
constexpr std::size_t kMaxTimeDigits = 8;
constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kNameTimeSpan = int64_t{1} << 32;

bool all_of(std::string_view text, int (*test)(int)) {
    return std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

int is_upper_hex(int c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string backup_name(std::string_view source) {
    const auto last = source.find_last_of(platform::kSeparator);
    if (last == std::string_view::npos) return std::string(source);
    if (last + 1 < source.size()) return std::string(source.substr(last + 1));
    std::string letters;
    for (const char c : source) {
        if (std::isalnum(static_cast<unsigned char>(c))) letters += c;
    }
    return letters.empty() ? "root" : letters;
}

std::string archive_path(std::string_view folder, std::string_view base, const platform::CalendarDate& date,
                         int64_t now) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "_%04i%02i%02i_%X", date.year, date.month, date.day,
                  static_cast<unsigned>(static_cast<uint32_t>(now)));
    std::string path(folder);
    ((path += platform::kSeparator) += base) += platform::kSeparator;
    return ((path += base) += stamp) += kArchiveSuffix;
}

std::optional<std::string> next_archive_path(const ArchiveNaming& naming) {
    if (naming.passed_over >= kArchiveNameAttempts) return std::nullopt;
    return archive_path(naming.folder, naming.base, naming.date, naming.time + naming.passed_over);
}

void pass_over_names_up_to(ArchiveNaming& naming, std::string_view file_name) {
    const auto stamp = parse_archive_name(file_name, naming.base);
    if (!stamp) return;
    // Times are the low 32 bits: the distance is counted the same way.
    const uint32_t ahead = stamp->time - static_cast<uint32_t>(naming.time);
    if (ahead < static_cast<uint32_t>(kArchiveNameAttempts)) {
        naming.passed_over = std::max(naming.passed_over, static_cast<int>(ahead) + 1);
    }
}

std::string origin_comment(std::string_view source_folder) {
    std::string comment(kOriginPrefix);
    for (std::size_t i = 0; i < source_folder.size(); ++i) {
        const auto byte = static_cast<unsigned char>(source_folder[i]);
        const auto next = i + 1 < source_folder.size() ? static_cast<unsigned char>(source_folder[i + 1]) : 0;
        const bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || byte == '%' || c1) {
            char escaped[8];
            if (c1) {
                std::snprintf(escaped, sizeof escaped, "%%C2%%%02X", next);
                ++i;
            } else {
                std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            }
            comment += escaped;
        } else {
            comment += static_cast<char>(byte);
        }
    }
    return comment;
}

bool is_origin_comment(std::string_view comment) { return comment.starts_with(kOriginPrefix); }

std::optional<std::string> comment_source_folder(std::string_view comment) {
    const std::string_view line = comment_origin_line(comment);
    if (!is_origin_comment(line)) return std::nullopt;
    const std::string_view escaped = line.substr(kOriginPrefix.size());
    std::string folder;
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '%' && i + 2 < escaped.size() && hex(escaped[i + 1]) >= 0 && hex(escaped[i + 2]) >= 0) {
            folder += static_cast<char>(hex(escaped[i + 1]) * 16 + hex(escaped[i + 2]));
            i += 2;
        } else {
            folder += escaped[i];
        }
    }
    return folder;
}

std::string incomplete_comment(std::string_view comment, std::string_view left_out) {
    std::string marked(comment);
    ((((marked += '\n') += kIncompleteMark) += left_out) += kIncompleteEnd);
    return marked;
}

std::string_view comment_origin_line(std::string_view comment) { return comment.substr(0, comment.find('\n')); }

bool comment_says_incomplete(std::string_view comment) {
    for (auto at = comment.find('\n'); at != std::string_view::npos; at = comment.find('\n', at + 1)) {
        if (comment.substr(at + 1).starts_with(kIncompleteMark)) return true;
    }
    return false;
}

std::string unfinished_name(std::string_view archive_path) {
    return std::string(archive_path) + std::string(kUnfinishedSuffix);
}

std::optional<ArchiveStamp> parse_archive_name(std::string_view name, std::string_view base) {
    ArchiveStamp stamp;
    stamp.unfinished = name.ends_with(kUnfinishedSuffix);
    if (stamp.unfinished) name.remove_suffix(kUnfinishedSuffix.size());
    if (!name.starts_with(base) || !name.ends_with(kArchiveSuffix)) return std::nullopt;
    name = name.substr(base.size(), name.size() - base.size() - kArchiveSuffix.size());
    // _YYYYMMDD_HEX
    if (name.size() < 2 + kDateDigits + 1 || name[0] != '_' || name[1 + kDateDigits] != '_') return std::nullopt;
    const std::string_view date = name.substr(1, kDateDigits);
    const std::string_view time = name.substr(2 + kDateDigits);
    if (!all_of(date, [](int c) { return std::isdigit(c); }) || time.size() > kMaxTimeDigits ||
        !all_of(time, is_upper_hex)) {
        return std::nullopt;
    }
    stamp.date = static_cast<uint32_t>(std::stoul(std::string(date)));
    stamp.time = static_cast<uint32_t>(std::stoul(std::string(time), nullptr, 16));
    return stamp;
}

int64_t days_since_1970(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146'097 + day_of_era - 719'468;
}

int64_t archive_seconds(const ArchiveStamp& stamp) {
    const int64_t year = stamp.date / 10'000;
    const int64_t month = stamp.date / 100 % 100;
    const int64_t day = stamp.date % 100;
    // The local date is within a day of the moment in UTC; the span of
    // 2^32 seconds whose low bits land nearest to it is the one.
    const int64_t near = days_since_1970(year, month, day) * kSecondsPerDay;
    const int64_t low = stamp.time;
    const int64_t span = (near - low) / kNameTimeSpan;
    int64_t best = low + span * kNameTimeSpan;
    for (int64_t candidate : {best - kNameTimeSpan, best + kNameTimeSpan}) {
        if (std::abs(candidate - near) < std::abs(best - near)) best = candidate;
    }
    return best;
}

}  // namespace tovik
