// Identifiers shared by the resource script and the program.
#pragma once

#define IDD_PROGRESS 101
#define IDI_TOVIK_BACKUP 103
#define IDC_PROGRESS_BAR 1001
#define IDC_ABORT 1002
#define IDC_PROGRESS_STATUS 1003
#define IDC_SUMMARY_TEXT 1004
#define IDC_SUMMARY_ARCHIVE 1005
#define IDC_OPEN_FOLDER 1006
#define IDC_CLOSE 1007
