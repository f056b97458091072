#include "app/folder_results.h"

#include <array>

#include "app/printable.h"
#include "app/run_log.h"

namespace tovik {

namespace {

// The outcome and what most matters of it, without the folder.
std::string outcome_part(const FolderResult& result) {
    // The summary of an incomplete run says what it could not back up.
    std::string text(outcome_word(result.outcome));
    if (result.summary) {
        text += ". " + summary_text(*result.summary);
    } else if (result.outcome != RunOutcome::aborted && !result.messages.empty()) {
        text += ". " + result.messages.front();
    }
    return text;
}

}  // namespace

std::string result_line(const FolderResult& result) { return printable(result.folder) + ": " + outcome_part(result); }

std::string result_details(const FolderResult& result) {
    std::string text = result_line(result);
    if (result.summary && !result.summary->archive.empty()) text += "\nArchive: " + printable(result.summary->archive);
    // The first message is in the line already when there is no summary.
    const std::size_t skipped = result.summary || result.outcome == RunOutcome::aborted ? 0 : 1;
    for (std::size_t i = skipped; i < result.messages.size(); ++i) text += "\n" + result.messages[i];
    return text;
}

std::string results_heading(const std::vector<FolderResult>& results) {
    static constexpr std::array<RunOutcome, 5> kOrder{RunOutcome::complete, RunOutcome::nothing_to_do,
                                                      RunOutcome::incomplete, RunOutcome::failed, RunOutcome::aborted};
    std::string text = count_text(results.size()) + (results.size() == 1 ? " folder" : " folders") + " backed up:";
    const bool one = results.size() == 1;
    bool first = true;
    for (const RunOutcome outcome : kOrder) {
        std::size_t n = 0;
        for (const FolderResult& r : results) n += r.outcome == outcome ? 1 : 0;
        if (n == 0) continue;
        text += first ? " " : ", ";
        first = false;
        if (!one) text += count_text(n) + " ";
        text += outcome_word(outcome);
    }
    return text;
}

}  // namespace tovik
