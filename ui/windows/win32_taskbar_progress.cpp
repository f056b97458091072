#include "ui/windows/win32_taskbar_progress.h"

#include <commctrl.h>

namespace tovik {

TaskbarProgress::~TaskbarProgress() { detach(); }

void TaskbarProgress::detach() {
    if (list_ != nullptr) list_->Release();
    list_ = nullptr;
    if (com_) ::CoUninitialize();
    com_ = false;
}

void TaskbarProgress::attach(HWND window) {
    window_ = window;
    com_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    void* list = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &list))) return;
    list_ = static_cast<ITaskbarList3*>(list);
    if (FAILED(list_->HrInit())) {
        list_->Release();
        list_ = nullptr;
    }
}

void TaskbarProgress::follow(HWND bar) {
    if (list_ == nullptr) return;
    const auto done = static_cast<ULONGLONG>(::SendMessageW(bar, PBM_GETPOS, 0, 0));
    const auto total = static_cast<ULONGLONG>(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    list_->SetProgressState(window_, TBPF_NORMAL);
    list_->SetProgressValue(window_, done, total == 0 ? 1 : total);
}

void TaskbarProgress::stop() {
    if (list_ != nullptr) list_->SetProgressState(window_, TBPF_NOPROGRESS);
}

}  // namespace tovik
