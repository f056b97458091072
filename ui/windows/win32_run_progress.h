// A backup run's effects on a Windows dialog, shared by the progress window
// and the main window: the run works on a worker thread and reaches the
// dialog only through window messages; the dialog moves its bar and status
// line on its own timer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/progress_window.h"

namespace tovik {

// Sent to the dialog by the worker: the run has ended; and the summary of a
// complete run, lparam pointing at a RunSummary valid while it is handled.
constexpr UINT kMsgRunFinished = WM_USER + 1;
constexpr UINT kMsgShowSummary = WM_USER + 2;

class Win32RunProgress final : public ProgressWindow {
public:
    // `dialog` gets the messages and owns the run's message boxes; `bar` is
    // its progress bar.
    // With `keeps_messages`, what the run would say in a message box is
    // kept for the dialog to show (messages()) instead: no box holds up a
    // backup of several folders.
    Win32RunProgress(HINSTANCE instance, HWND dialog, HWND bar, bool keeps_messages = false)
        : instance_(instance), dialog_(dialog), bar_(bar), keeps_messages_(keeps_messages) {}

    void show_message(const std::string& text) override;
    void show_summary(const RunSummary& done) override;
    void run_finished() override;
    // On the worker, owned by the dialog, as the run's messages are.
    SettingsAnswer ask_for_settings(const std::string& message) override;

    // Moves the bar to where the run stands, and puts its status into the
    // static `status_id` once the files are counted.
    void refresh(int status_id) const;
    // What the run said, in order, where it is kept; read on the dialog's
    // thread once the run has sent kMsgRunFinished.
    const std::vector<std::string>& messages() const { return messages_; }

private:
    void on_begin() override;

    HINSTANCE instance_;
    HWND dialog_;
    HWND bar_;
    bool keeps_messages_;
    std::vector<std::string> messages_;
};

// Runs the backup of `source` on a new thread, which reports to `progress`;
// `source` and `progress` must live until its kMsgRunFinished. False when no
// thread could start: a message owned by the dialog has then said why.
bool start_backup_thread(HWND dialog, const std::string& source, Win32RunProgress& progress);
// The same for any work: `what` names it in the message.
bool start_backup_thread(HWND dialog, const std::string& what, std::function<void()> work);

// The summary line, for whoever started the program with its standard error
// at hand (a script); nothing is written where there is none.
void write_summary_to_standard_error(const RunSummary& summary);

// Explorer, showing the folder of `archive` with the archive selected.
void show_in_explorer(const std::string& archive);

}  // namespace tovik
