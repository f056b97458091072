// --list and --restore on Windows. The program is a windows program, so it
// has no console of its own: what it prints goes to the standard handles it
// was given, else to the console of the program that started it; a restore
// with neither says its summary in a message box.
#pragma once

#include <windows.h>

#include "app/restore_command.h"

namespace tovik {

int run_win32_restore_command(const RestoreCommand& command);

}  // namespace tovik
