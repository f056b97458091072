#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/shell_quote.h"

namespace tovik {
namespace {

// What a shell makes of the quoted word, pasted into a command line: the
// path itself, as its one argument, and nothing run.
std::string word_as_the_shell_reads_it(const std::string& quoted) {
    const std::string script = "set -- " + quoted + "; [ $# = 1 ] && printf %s \"$1\"";
    std::FILE* shell = ::popen(("bash -c " + shell_quoted(script)).c_str(), "r");
    std::string read;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) read.append(buffer, n);
    EXPECT_EQ(::pclose(shell), 0) << quoted;
    return read;
}

TEST(ShellQuote, EveryPathIsOneWordThatRunsNothing) {
    const struct {
        const char* what;
        std::string path;
        std::string quoted;
    } cases[] = {
        {"plain", "/home/me/.config/tovik-backup/settings", "'/home/me/.config/tovik-backup/settings'"},
        {"blanks", "/home/my files/settings", "'/home/my files/settings'"},
        {"a quote that would end the word", "/tmp/it's'; touch pwned; '/settings",
         "'/tmp/it'\\''s'\\''; touch pwned; '\\''/settings'"},
        {"dollar, backslash and backquote stay", "/tmp/$HOME\\`id`", "'/tmp/$HOME\\`id`'"},
        {"control characters are escaped", "/tmp/a\x1b[2J'b\\\n", "$'/tmp/a\\x1B[2J\\'b\\\\\\x0A'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_quoted(c.path), c.quoted) << c.what;
        EXPECT_EQ(word_as_the_shell_reads_it(shell_quoted(c.path)), c.path) << c.what;
    }
}

}  // namespace
}  // namespace tovik
