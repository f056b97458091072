#include "ui/windows/win32_folder_picker.h"

#include <shlobj.h>
#include <shobjidl.h>

#include "platform/win32/wide.h"

namespace tovik {

namespace {

std::optional<std::string> pick_the_old_way(HWND owner, const std::wstring& title) {
    BROWSEINFOW browse{};
    browse.hwndOwner = owner;
    browse.lpszTitle = title.c_str();
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&browse);
    if (chosen == nullptr) return std::nullopt;
    std::wstring path(32768, L'\0');
    const bool found = ::SHGetPathFromIDListEx(chosen, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
    ::CoTaskMemFree(chosen);
    if (!found) return std::nullopt;
    path.resize(path.find(L'\0'));
    return platform::narrow(path);
}

}  // namespace

std::optional<std::string> pick_win32_folder(HWND owner, const char* title, const std::string& start) {
    const std::wstring wide_title = platform::widen(title);
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::optional<std::string> picked;
    IFileOpenDialog* picker = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                     reinterpret_cast<void**>(&picker)))) {
        DWORD options = 0;
        picker->GetOptions(&options);
        picker->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
        picker->SetTitle(wide_title.c_str());
        const std::wstring wide_start = platform::widen(start);
        IShellItem* at = nullptr;
        if (!wide_start.empty() && SUCCEEDED(::SHCreateItemFromParsingName(wide_start.c_str(), nullptr, IID_IShellItem,
                                                                           reinterpret_cast<void**>(&at)))) {
            picker->SetFolder(at);
            at->Release();
        }
        IShellItem* chosen = nullptr;
        if (SUCCEEDED(picker->Show(owner)) && SUCCEEDED(picker->GetResult(&chosen))) {
            wchar_t* path = nullptr;
            if (SUCCEEDED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                picked = platform::narrow(path);
                ::CoTaskMemFree(path);
            }
            chosen->Release();
        }
        picker->Release();
    } else {
        picked = pick_the_old_way(owner, wide_title);
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
    return picked;
}

}  // namespace tovik
