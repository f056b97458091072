// The program's own file, which the schedule and the notifications give the
// system to start again: the running program's, whatever argv[0] said.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace tovik {
namespace {

TEST(ProgramPathTest, IsTheRunningProgramsOwnFile) {
    const std::string program = platform::program_path();
    ASSERT_TRUE(platform::is_absolute_path(program)) << program;
    EXPECT_EQ(std::filesystem::path(program).filename(), "platform_tests");
    EXPECT_TRUE(std::filesystem::equivalent(program, "/proc/self/exe")) << program;
}

}  // namespace
}  // namespace tovik
