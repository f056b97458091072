// The user's schedule on Windows: a task in the Task Scheduler, registered
// through its COM interface with the user's own rights, as the user's task,
// so that neither an administrator nor a stored password is needed.
#include "platform/schedule.h"

#include <windows.h>
#include <lmcons.h>
#include <taskschd.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/system_words.h"
#include "platform/win32/task_definition.h"
#include "platform/win32/wide.h"

namespace tovik::platform {

namespace {

// COM for the calls of one operation, on whatever thread asks; a thread
// that has COM already keeps it as it was.
class ComScope {
public:
    ComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT result_;
};

template <typename Interface>
class Held {
public:
    Held() = default;
    ~Held() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Interface** out() { return &pointer_; }
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }

private:
    Interface* pointer_ = nullptr;
};

class Text {
public:
    explicit Text(const std::wstring& text) : text_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Text() { ::SysFreeString(text_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    BSTR get() const { return text_; }

private:
    BSTR text_;
};

std::string words(HRESULT result) {
    // Most of the scheduler's failures are the system's own errors.
    if (HRESULT_FACILITY(result) == FACILITY_WIN32) return system_words(HRESULT_CODE(result));
    std::string text = system_words(static_cast<DWORD>(result));
    if (!text.empty()) return text;
    char code[16];
    std::snprintf(code, sizeof code, "error 0x%08lX", static_cast<unsigned long>(result));
    return code;
}

std::wstring user_name() {
    wchar_t name[UNLEN + 1] = L"";
    DWORD size = UNLEN + 1;
    if (!::GetUserNameW(name, &size)) return L"";
    return name;
}

// The scheduler's root folder, through a service connected as this user.
HRESULT root_folder(Held<ITaskService>& service, Held<ITaskFolder>& folder) {
    HRESULT result = ::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                        reinterpret_cast<void**>(service.out()));
    if (FAILED(result)) return result;
    VARIANT none;
    ::VariantInit(&none);
    result = service->Connect(none, none, none, none);
    if (FAILED(result)) return result;
    Text root(L"\\");
    return service->GetFolder(root.get(), folder.out());
}

// What every change of the user's task needs: the scheduler's root folder,
// and the task's name, which carries the user's; why not, when either
// cannot be had.
std::string reach_task(Held<ITaskService>& service, Held<ITaskFolder>& folder, std::wstring& name) {
    const HRESULT result = root_folder(service, folder);
    if (FAILED(result)) return words(result);
    const std::wstring user = user_name();
    if (user.empty()) return system_words(::GetLastError());
    name = widen(task_name(narrow(user)));
    return {};
}

}  // namespace

std::string schedule_unavailable() {
    ComScope com;
    Held<ITaskService> service;
    Held<ITaskFolder> folder;
    std::wstring name;
    const std::string why = reach_task(service, folder, name);
    return why.empty() ? std::string() : "The Task Scheduler cannot be reached: " + why;
}

ScheduleOutcome register_schedule(const Schedule& when, const std::string& program) {
    const std::string failure = "Cannot register the automatic backups with the Task Scheduler: ";
    ComScope com;
    Held<ITaskService> service;
    Held<ITaskFolder> folder;
    std::wstring task_name_text;
    if (const std::string why = reach_task(service, folder, task_name_text); !why.empty())
        return {false, failure + why};
    Text name(task_name_text);
    Text definition(widen(task_definition(when, program, current().local_date())));
    // No account and no password: the task runs as whoever registers it,
    // with the token of the session the user is logged on to.
    VARIANT none;
    ::VariantInit(&none);
    Held<IRegisteredTask> task;
    const HRESULT result = folder->RegisterTask(name.get(), definition.get(), TASK_CREATE_OR_UPDATE, none, none,
                                                TASK_LOGON_INTERACTIVE_TOKEN, none, task.out());
    if (FAILED(result)) return {false, failure + words(result)};
    return {true, {}};
}

ScheduleOutcome remove_schedule() {
    const std::string failure = "Cannot remove the automatic backups from the Task Scheduler: ";
    ComScope com;
    Held<ITaskService> service;
    Held<ITaskFolder> folder;
    std::wstring task_name_text;
    if (const std::string why = reach_task(service, folder, task_name_text); !why.empty())
        return {false, failure + why};
    Text name(task_name_text);
    const HRESULT result = folder->DeleteTask(name.get(), 0);
    // A task that is not there is what was wanted.
    if (FAILED(result) && result != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return {false, failure + words(result)};
    return {true, {}};
}

}  // namespace tovik::platform
