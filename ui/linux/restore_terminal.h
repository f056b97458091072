// --list and --restore on Linux: the listing on standard output; the
// restore's bar on standard error when that is a terminal, and its summary
// in any case.
#pragma once

#include "app/restore_command.h"

namespace tovik {

int run_restore_command(const RestoreCommand& command);

}  // namespace tovik
