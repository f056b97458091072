#include "ui/windows/win32_task_dialog.h"

#include <commctrl.h>

#include "platform/win32/wide.h"

namespace tovik {

std::optional<TaskAnswer> ask_task(const TaskQuestion& question) {
    const std::wstring title = platform::widen(question.title);
    const std::wstring instruction = platform::widen(question.instruction);
    const std::wstring text = platform::widen(question.text);
    const std::wstring verification = platform::widen(question.verification);
    // The wide texts live as long as the dialog that points at them.
    std::vector<std::wstring> words;
    words.reserve(question.buttons.size());
    std::vector<TASKDIALOG_BUTTON> buttons;
    for (const TaskButton& button : question.buttons) {
        words.push_back(platform::widen(button.text));
        buttons.push_back({button.id, words.back().c_str()});
    }
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = question.owner;
    // Escape and the close box answer as Cancel does.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = title.c_str();
    if (!instruction.empty()) config.pszMainInstruction = instruction.c_str();
    config.pszContent = text.c_str();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.data();
    if (question.cancel) config.dwCommonButtons = TDCBF_CANCEL_BUTTON;
    config.nDefaultButton = question.default_button;
    if (!verification.empty()) config.pszVerificationText = verification.c_str();
    int pressed = IDCANCEL;
    BOOL verified = FALSE;
    if (FAILED(::TaskDialogIndirect(&config, &pressed, nullptr, verification.empty() ? nullptr : &verified))) {
        return std::nullopt;
    }
    return TaskAnswer{pressed, verified != FALSE};
}

}  // namespace tovik
