// Test helper: reads back from the Task Scheduler, through its COM interface
// (Wine's schtasks has no /Query), the task named by the argument, and
// writes its definition, the scheduler's XML, to standard output in UTF-8.
// With no argument, the task named after the user as the program names it.
// Exits with 0, 1 when there is no such task, 2 when the scheduler fails.
#include <windows.h>
#include <lmcons.h>
#include <shellapi.h>
#include <taskschd.h>

#include <cstdio>
#include <string>

namespace {

int fail(const char* what, HRESULT result) {
    std::fprintf(stderr, "%s: 0x%08lX\n", what, static_cast<unsigned long>(result));
    return 2;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::wstring name;
    if (count > 1) {
        name = arguments[1];
    } else {
        wchar_t user[UNLEN + 1] = L"";
        DWORD size = UNLEN + 1;
        ::GetUserNameW(user, &size);
        name = std::wstring(L"Tovik Backup (") + user + L")";
    }
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ITaskService* service = nullptr;
    HRESULT result = ::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                        reinterpret_cast<void**>(&service));
    if (FAILED(result)) return fail("CoCreateInstance", result);
    VARIANT none;
    ::VariantInit(&none);
    if (FAILED(result = service->Connect(none, none, none, none))) return fail("Connect", result);
    ITaskFolder* folder = nullptr;
    BSTR root = ::SysAllocString(L"\\");
    if (FAILED(result = service->GetFolder(root, &folder))) return fail("GetFolder", result);
    BSTR wanted = ::SysAllocString(name.c_str());
    IRegisteredTask* task = nullptr;
    result = folder->GetTask(wanted, &task);
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return 1;
    if (FAILED(result)) return fail("GetTask", result);
    BSTR xml = nullptr;
    if (FAILED(result = task->get_Xml(&xml))) return fail("get_Xml", result);
    const int length = static_cast<int>(::SysStringLen(xml));
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, xml, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, xml, length, utf8.data(), n, nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    return 0;
}
