// The settings window's help, the same in the Linux window and in the Windows
// dialog's template: definitions that the resource script reads too.
#pragma once

#define TOVIK_HELP_COMPATIBLE "Every zip reader opens it, Windows' own too; but it is weak."
#define TOVIK_HELP_STRONG "7-Zip and most readers open it; Windows' own does not."
#define TOVIK_HELP_EXCLUDE "Files with these extensions are left out, e.g. .tmp;.bak"
#define TOVIK_HELP_INCLUDE "When set, only files with these extensions are backed up, e.g. .doc;.txt"
#define TOVIK_HELP_EXCLUDE_FOLDERS "Folders of these names are not backed up, e.g. node_modules;target"
// After the Keep field, which holds a count.
#define TOVIK_KEEP_UNIT "archives (empty: keep all)"
// The box that has folders such as .ssh and .thunderbird backed up; the same
// words in both windows, each marking its own access key (underlined once
// Alt is held).
#define TOVIK_DOT_FOLDERS_GTK "Also back _up folders whose names begin with a full stop"
#define TOVIK_DOT_FOLDERS_WIN32 "Also back &up folders whose names begin with a full stop"
