// Identifiers shared by the resource script and the program.
#pragma once

#define IDD_PROGRESS 101
#define IDI_TOVIK_BACKUP 103
#define IDC_PROGRESS_BAR 1001
#define IDC_ABORT 1002
