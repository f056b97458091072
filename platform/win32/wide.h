// The one place where the Windows build turns UTF-8 into UTF-16 and back,
// and where a path gets the form in which Windows takes it at any length.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tovik::platform {

inline std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

inline std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// The path made absolute and freed of "." and ".." (and of '/' for '\'), as
// Windows itself would resolve it against the current folder; empty when it
// cannot be. A bare drive (the folder of a file at a drive's root) means its
// root, not the drive's current folder.
inline std::wstring full_path(std::wstring path) {
    if (path.size() == 2 && path[1] == L':') path += L'\\';
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return {};
    full.resize(length);
    return full;
}

// The path in its \\?\ form (\\?\UNC\ for a network share), made absolute
// first, since Windows takes \\?\ paths as they stand. A path that already
// has the form, or that cannot be made absolute, is passed on as it is.
inline std::wstring long_path(std::string_view utf8) {
    std::wstring path = widen(utf8);
    if (path.empty() || path.rfind(L"\\\\?\\", 0) == 0) return path;
    const std::wstring full = full_path(path);
    if (full.empty()) return path;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace tovik::platform
