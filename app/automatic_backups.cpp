#include "app/automatic_backups.h"

#include "app/printable.h"
#include "app/settings.h"
#include "app/settings_form.h"

namespace tovik {

namespace {

// The setting as the store holds it; empty when there is none to read.
std::string stored_schedule(platform::Platform& os) {
    std::string value;
    if (os.open_settings() == platform::StoreState::opened &&
        os.read_setting(std::string(kSettingSchedule.name), kSettingSchedule.longest + 1, value) !=
            platform::SettingStatus::ok) {
        value.clear();
    }
    return value;
}

// Saves the setting; what to tell the user when the store refuses it.
std::string save_schedule(platform::Platform& os, const std::optional<Schedule>& schedule) {
    const platform::Done saved = os.write_settings(
        {{std::string(kSettingSchedule.name), schedule ? format_schedule(*schedule) : ""}});
    return saved ? std::string() : settings_not_saved_message(os, saved.reason());
}

void add_line(std::string& text, const std::string& line) {
    if (line.empty()) return;
    if (!text.empty()) text += '\n';
    text += line;
}

}  // namespace

SystemSchedule system_schedule() {
    return {platform::schedule_unavailable, platform::register_schedule, platform::remove_schedule};
}

AutomaticBackups load_automatic_backups(platform::Platform& os, const SystemSchedule& system) {
    AutomaticBackups loaded;
    loaded.unavailable = system.unavailable();
    const std::string value = stored_schedule(os);
    if (value.empty()) return loaded;
    loaded.schedule = parse_schedule(value);
    if (!loaded.schedule) {
        loaded.message = "The " + std::string(kSettingSchedule.name) + " setting cannot be read: \"" +
                         printable(value) + "\". Choose when to back up, then tick the box.";
        return loaded;
    }
    std::string why = loaded.unavailable;
    if (why.empty()) {
        const platform::ScheduleOutcome registered = system.register_schedule(*loaded.schedule,
                                                                              platform::program_path());
        if (!registered.done) why = registered.message;
    }
    if (!why.empty()) loaded.message = "The schedule could not be kept: " + why;
    return loaded;
}

AutomaticBackups apply_automatic_backups(platform::Platform& os, const SystemSchedule& system,
                                         const AutomaticBackups& now, const std::optional<Schedule>& wanted) {
    AutomaticBackups after = now;
    after.message.clear();
    if (wanted == now.schedule) return after;
    if (!wanted) {
        // Turning a schedule off needs no manager: what was written goes all the same.
        const platform::ScheduleOutcome removed = system.remove_schedule();
        if (!removed.done) {
            after.message = "The schedule could not be turned off: " + removed.message;
            return after;
        }
        after.schedule.reset();
        after.message = save_schedule(os, after.schedule);
        return after;
    }
    if (!now.schedule) {
        after.unavailable = system.unavailable();
        if (!after.unavailable.empty()) {
            after.message = after.unavailable;
            return after;
        }
    }
    const platform::ScheduleOutcome registered = system.register_schedule(*wanted, platform::program_path());
    if (!registered.done) {
        // Whatever part of it was written goes, and with it what was in
        // force before, which the system may no longer hold either.
        system.remove_schedule();
        after.schedule.reset();
        after.message = "The schedule could not be set: " + registered.message;
        add_line(after.message, save_schedule(os, after.schedule));
        return after;
    }
    after.schedule = wanted;
    after.message = save_schedule(os, after.schedule);
    return after;
}

std::string automatic_backups_note(const AutomaticBackups& automatic) {
    if (!automatic.message.empty()) return automatic.message;
    if (!automatic.unavailable.empty()) return automatic.unavailable;
    if (!automatic.schedule) return {};
    // Both systems' schedules start a run that was missed as soon as they can.
    return "The folders are backed up " + describe_schedule(*automatic.schedule) +
           ", and soon after the computer is on again if it was off then.";
}

}  // namespace tovik
