// The settings window's help, the same in the Linux window and in the Windows
// dialog's template: definitions that the resource script reads too.
#pragma once

#define TOVIK_HELP_COMPATIBLE "Every zip reader opens it, Windows' own too; but it is weak."
#define TOVIK_HELP_STRONG "7-Zip and most readers open it; Windows' own does not."
#define TOVIK_HELP_EXCLUDE "Files with these extensions are left out, e.g. .tmp;.bak"
#define TOVIK_HELP_INCLUDE "When set, only files with these extensions are backed up, e.g. .doc;.txt"
#define TOVIK_HELP_EXCLUDE_FOLDERS "Folders of these names are not backed up, e.g. node_modules;target"
// The Keep choices, each window marking its own access keys: choosing the
// newest N or by age moves the focus into its count.
#define TOVIK_KEEP_ALL_GTK "a_ll backups"
#define TOVIK_KEEP_ALL_WIN32 "a&ll backups"
#define TOVIK_KEEP_NEWEST_GTK "the _newest"
#define TOVIK_KEEP_NEWEST_WIN32 "the &newest"
// After the newest N's count.
#define TOVIK_KEEP_UNIT "archives"
#define TOVIK_KEEP_BY_AGE_GTK \
    "by a_ge: all of the last day, then one a day for a month, one a week for half a year, one a month"
#define TOVIK_KEEP_BY_AGE_WIN32 \
    "by a&ge: all of the last day, then one a day for a month, one a week for half a year, one a month"
// Around the months' count, under the choice by age.
#define TOVIK_KEEP_MONTHS_BEFORE "for"
#define TOVIK_KEEP_MONTHS_AFTER "months (empty: for ever)"
// What a screen reader calls the two counts.
#define TOVIK_KEEP_COUNT_NAME "How many of the newest archives to keep"
#define TOVIK_KEEP_MONTHS_NAME "For how many months to keep one a month"
// The box that has folders such as .ssh and .thunderbird backed up; the same
// words in both windows, each marking its own access key (underlined once
// Alt is held).
#define TOVIK_DOT_FOLDERS_GTK "Also back _up folders whose names begin with a full stop"
#define TOVIK_DOT_FOLDERS_WIN32 "Also back &up folders whose names begin with a full stop"
