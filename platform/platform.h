// The few operating-system operations the backup logic needs, as the app and
// the front ends see them: each narrow part in its own header, and the one
// object per system (posix/, win32/) that implements them all. Tests replace
// the current platform to fix the clock or inject failures.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/program_files.h"
#include "platform/settings_store.h"

namespace tovik::platform {

class Platform : public Files, public SettingsStore, public ProgramFiles, public Clock, public RandomSource {
public:
    ~Platform() override = default;
};

// The native implementation for this system.
Platform& native();
// The platform that the logic uses: native() unless a test replaced it.
Platform& current();
void set_current(Platform* platform);

// The program's own file, as the system names it (not argv[0], which a
// caller may set to anything), for the command lines that the program gives
// the system; its bare name where the system cannot say, which a command
// line then looks for on the PATH.
std::string program_path();
}  // namespace tovik::platform
