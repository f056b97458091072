#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/folder_results.h"

namespace tovik {
namespace {

RunSummary summary(std::string left_out = {}) {
    RunSummary s;
    s.files = 12;
    s.bytes = 2000;
    s.archive_bytes = 1000;
    s.seconds = 1;
    s.archive = "/b/Docs/Docs_20261214_1.zip";
    s.left_out = std::move(left_out);
    return s;
}

TEST(FolderResultsTest, EachFolderHasItsOwnLineAndDetails) {
    const std::string done = "Backed up 12 files (2.0 KB, 1.0 KB in the archive) in 1 second";
    const struct {
        FolderResult result;
        std::string line;
        std::string details;
    } cases[] = {
        {{"/d", RunOutcome::complete, {}, summary()},
         "/d: complete. " + done,
         "/d: complete. " + done + "\nArchive: /b/Docs/Docs_20261214_1.zip"},
        {{"/d", RunOutcome::incomplete, {"2 files could not be read: /d/a, /d/b"}, summary("2 files")},
         "/d: incomplete. " + done + "; 2 files could not be backed up",
         "/d: incomplete. " + done + "; 2 files could not be backed up" +
             "\nArchive: /b/Docs/Docs_20261214_1.zip\n2 files could not be read: /d/a, /d/b"},
        {{"/gone", RunOutcome::failed, {"The folder to back up was not found: /gone", "and more"}, std::nullopt},
         "/gone: failed. The folder to back up was not found: /gone",
         "/gone: failed. The folder to back up was not found: /gone\nand more"},
        {{"/e", RunOutcome::nothing_to_do, {}, std::nullopt}, "/e: nothing to back up", "/e: nothing to back up"},
        {{"/a", RunOutcome::aborted, {}, std::nullopt}, "/a: aborted", "/a: aborted"},
        // Names are shown as every name is, a line break and all.
        {{"/x\ny", RunOutcome::aborted, {}, std::nullopt}, "/x\\x0Ay: aborted", "/x\\x0Ay: aborted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(result_line(c.result), c.line);
        EXPECT_EQ(result_details(c.result), c.details);
    }
}

TEST(FolderResultsTest, TheHeadingCountsTheOutcomes) {
    const auto of = [](std::vector<RunOutcome> outcomes) {
        std::vector<FolderResult> results;
        for (RunOutcome o : outcomes) results.push_back({"/f", o, {}, std::nullopt});
        return results_heading(results);
    };
    EXPECT_EQ(of({RunOutcome::failed}), "1 folder backed up: failed");
    EXPECT_EQ(of({RunOutcome::failed, RunOutcome::complete, RunOutcome::incomplete, RunOutcome::complete}),
              "4 folders backed up: 2 complete, 1 incomplete, 1 failed");
}

}  // namespace
}  // namespace tovik
