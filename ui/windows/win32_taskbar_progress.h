// A window's taskbar button showing how far its run has gone, as the bar in
// the window does, so that a run behind other windows is seen to move.
#pragma once

#include <windows.h>
#include <shobjidl.h>

namespace tovik {

class TaskbarProgress {
public:
    TaskbarProgress() = default;
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;
    ~TaskbarProgress();

    // Asks the shell for the taskbar's list; where there is none (an older
    // Windows, another shell) the button shows nothing and all else goes on.
    void attach(HWND window);
    // The button as the progress bar `bar` stands.
    void follow(HWND bar);
    // The button as before the run.
    void stop();
    // Lets go of the shell's list, before the window goes.
    void detach();

private:
    HWND window_ = nullptr;
    ITaskbarList3* list_ = nullptr;
    bool com_ = false;
};

}  // namespace tovik
