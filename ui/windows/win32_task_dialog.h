// A question in the system's task dialog, with buttons of its own words.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace tovik {

struct TaskButton {
    int id;
    std::string text;
};

struct TaskQuestion {
    HWND owner = nullptr;
    std::string title;
    std::string instruction;  // the question in large type; may be empty
    std::string text;
    std::vector<TaskButton> buttons;
    int default_button = 0;
    bool cancel = false;       // with the system's Cancel beside the buttons
    std::string verification;  // a tick box under the buttons; empty: none
};

struct TaskAnswer {
    // The button's id; IDCANCEL when the question was closed (Escape, the
    // close box) or cancelled.
    int pressed = IDCANCEL;
    bool verified = false;  // the tick box ticked
};

// The answer; none when the dialog could not be shown.
std::optional<TaskAnswer> ask_task(const TaskQuestion& question);

}  // namespace tovik
