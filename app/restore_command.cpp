#include "app/restore_command.h"

#include <cstdio>

#include "app/printable.h"
#include "app/progress_text.h"
#include "app/settings.h"

namespace tovik {

RestoreCommand parse_restore_command(const std::vector<std::string>& args) {
    RestoreCommand command;
    if (args.empty() || (args[0] != "--list" && args[0] != "--restore")) return command;
    command.kind = args[0] == "--list" ? RestoreCommand::Kind::list : RestoreCommand::Kind::restore;
    if (args.size() < 2 || args[1].empty()) {
        command.error = args[0] + " needs the archive";
        return command;
    }
    command.archive = args[1];
    if (command.kind == RestoreCommand::Kind::list) {
        if (args.size() > 2) command.error = "--list takes the archive alone";
        return command;
    }
    bool options = true;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--replace") {
            command.replace = true;
        } else if (options && arg == "--to") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                command.error = "--to needs a folder";
                return command;
            }
            command.to = args[++i];
        } else if (options && arg.size() > 1 && arg.front() == '-') {
            command.error = "unknown option " + arg;
            return command;
        } else if (!arg.empty()) {
            command.paths.push_back(arg);
        }
    }
    return command;
}

RestoreRequest restore_request(platform::Platform& os, const RestoreCommand& command) {
    RestoreRequest request;
    request.archive = command.archive;
    const LoadedSettings settings = load_settings(os);
    if (!settings.values.password.empty()) request.password = settings.values.password;
    request.target = command.to;
    request.paths = command.paths;
    request.conflicts = command.replace ? ConflictChoice::replace : ConflictChoice::keep_both;
    return request;
}

std::vector<std::string> listing_lines(platform::Platform& os, const BackupListing& listing) {
    std::vector<std::string> lines;
    lines.reserve(listing.items.size());
    for (const BackupItem& item : listing.items) {
        const platform::LocalTime t = os.local_time(item.modified);
        char when[32];
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", t.date.year, t.date.month, t.date.day, t.hour,
                      t.minute);
        std::string size = item.folder ? std::string() : count_text(item.size);
        if (size.size() < 13) size.insert(0, 13 - size.size(), ' ');
        std::string line = std::string(when) + "  " + size + "  " + printable(item.path);
        if (item.folder) line += '/';
        if (!item.refused.empty()) line += "  (not restored: " + item.refused + ")";
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace tovik
