/*
 * Works out the application name afresh on each call, so a name set or a title string registered
 * later takes effect at once.
 */
#include "platform/win32/app_name.h"

#include "platform/win32/module.h"
#include "platform/win32/resources.h"

#include <filesystem>
#include <mutex>
#include <string>

namespace {

constexpr UINT kAppTitleString = 57344;

std::mutex g_mutex;
std::wstring g_name;

} // namespace

namespace Win32 {

void SetApplicationName(LPCWSTR name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_name = name ? name : L"";
}

CString GetApplicationName()
{
    {
        // The lock covers only this block; the slower lookups below run without it.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_name.empty())
            return CString(g_name.c_str());
    }
    if (const wchar_t* title = FindResourceString(kAppTitleString); title && *title)
        return CString(title);
    // The spare zeroed element keeps the path terminated.
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return CString(std::filesystem::path(path).stem().wstring().c_str());
}

} // namespace Win32
