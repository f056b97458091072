// Identifiers shared by the resource script and the program.
#pragma once

#define IDD_PROGRESS 101
#define IDI_TOVIK_BACKUP 103
// The icon with an error badge: the notification of a run that failed.
#define IDI_TOVIK_BACKUP_ERROR 105
#define IDC_PROGRESS_BAR 1001
#define IDC_ABORT 1002
#define IDC_PROGRESS_STATUS 1003
#define IDC_SUMMARY_TEXT 1004
#define IDC_SUMMARY_ARCHIVE 1005
#define IDC_OPEN_FOLDER 1006
#define IDC_CLOSE 1007
#define IDC_REMEMBER 1008

// The settings window and its controls; Save is IDOK, Cancel IDCANCEL.
#define IDD_SETTINGS 102
#define IDC_NOTICE 1101
#define IDC_FOLDER 1102
#define IDC_BROWSE 1103
#define IDC_FOLDER_PROBLEM 1104
#define IDC_PASSWORD 1105
#define IDC_PASSWORD_PROBLEM 1106
#define IDC_CONFIRM 1107
#define IDC_SHOW 1108
#define IDC_CONFIRM_PROBLEM 1109
#define IDC_ZIPCRYPTO 1110
#define IDC_ZIPCRYPTO_HELP 1111
#define IDC_AES 1112
#define IDC_AES_HELP 1113
#define IDC_EXCLUDE 1114
#define IDC_EXCLUDE_PROBLEM 1115
#define IDC_INCLUDE 1116
#define IDC_INCLUDE_PROBLEM 1117
#define IDC_EXCLUDE_FOLDERS 1118
#define IDC_EXCLUDE_FOLDERS_PROBLEM 1119
#define IDC_KEEP 1120
#define IDC_KEEP_PROBLEM 1121
#define IDC_VERIFY 1122
#define IDC_DOT_FOLDERS 1123
// The help under three fields, which gives way to what is wrong with them.
#define IDC_EXCLUDE_HELP 1124
#define IDC_INCLUDE_HELP 1125
#define IDC_EXCLUDE_FOLDERS_HELP 1126
// Keep's three choices, in this order (CheckRadioButton takes the range);
// IDC_KEEP holds the newest N's count, IDC_KEEP_MONTHS KeepMonths.
#define IDC_KEEP_ALL 1127
#define IDC_KEEP_NEWEST 1128
#define IDC_KEEP_BY_AGE 1129
#define IDC_KEEP_MONTHS 1130
#define IDC_KEEP_MONTHS_PROBLEM 1131
// The buttons of what Save asks where the backup folder is not made yet.
#define IDC_CREATE_FOLDER 1132
#define IDC_CHOOSE_ANOTHER 1133

// The main window and its controls; Close is IDCANCEL.
#define IDD_MAIN 104
#define IDC_MAIN_LIST 1201
#define IDC_ADD_FOLDER 1202
#define IDC_REMOVE 1203
#define IDC_BACK_UP_NOW 1204
#define IDC_OPEN_LAST 1205
#define IDC_SHOW_IN_FOLDER 1206
#define IDC_SETTINGS 1207
#define IDC_MAIN_PROGRESS 1208
#define IDC_MAIN_ABORT 1209
#define IDC_MAIN_STATUS 1210
#define IDC_MAIN_ARCHIVE 1211
// Back up these folders automatically: every day, or every week on a day,
// at a time.
#define IDC_SCHEDULE_ON 1212
#define IDC_SCHEDULE_EVERY 1213
#define IDC_SCHEDULE_DAY 1214
#define IDC_SCHEDULE_TIME 1215
// The last runs, from the log of runs.
#define IDC_PAST_RUNS 1216
#define IDC_REMINDER_DAYS 1217
// Below the list: the room the backups have, and a warning when it is short.
#define IDC_MAIN_SPACE 1218
// After Back up now: each folder's own outcome, a line each.
#define IDC_MAIN_RESULTS 1219
// Under the schedule's controls: when the backups run, or what went wrong.
#define IDC_SCHEDULE_NOTE 1220
// The question a folder that is not found asks, beside Cancel (IDCANCEL):
// Locate… its new place, or Remove it from the list.
#define IDC_LOCATE_FOLDER 1221
#define IDC_REMOVE_MISSING 1222

// The restore window: a folder's backups, the chosen one's folder, where to
// restore to, and the restore's bar, Abort and result; Close is IDCANCEL.
#define IDD_RESTORE 110
// Restore… in the main window.
#define IDC_MAIN_RESTORE 1400
#define IDC_RESTORE_NOTICE 1401
#define IDC_RESTORE_BACKUPS 1402
#define IDC_RESTORE_LOCATION 1403
#define IDC_RESTORE_UP 1404
#define IDC_RESTORE_CONTENTS 1405
#define IDC_RESTORE_ORIGINAL 1406
#define IDC_RESTORE_OTHER 1407
#define IDC_RESTORE_TARGET 1408
#define IDC_RESTORE_BROWSE 1409
#define IDC_RESTORE_GO 1410
#define IDC_RESTORE_PROGRESS 1411
#define IDC_RESTORE_ABORT 1412
#define IDC_RESTORE_STATUS 1413
#define IDC_RESTORE_RESULT 1414
#define IDC_RESTORE_SEARCH 1415
#define IDC_RESTORE_FIND 1416
#define IDC_RESTORE_VERSIONS 1417
// The question of a backup's password.
#define IDD_RESTORE_PASSWORD 111
#define IDC_RESTORE_PASSWORD_QUESTION 1420
#define IDC_RESTORE_PASSWORD 1421
