/*
 * Keeps a window handle and a user count in a named memory block that programs with the same help
 * path share. OpenSharedState copies the block into the members, WriteSharedState copies them
 * back, and the destructor does both to give up one use. No method here adds a user: the caller
 * raises m_users and writes it. Neither copy takes the mutex, so a caller must hold it from
 * reading to writing or lose another program's change.
 */
#include "foundation/util/html_help.h"

#include "platform/ui/ui.h"
#include "platform/win32/handle.h"
#include "platform/win32/module.h"
#include "platform/win32/named_objects.h"

#include <cstdint>
#include <cstring>

UINT QVXHtmlHelp::s_helpMessage = 0;

namespace {

// Four bytes of window handle, then four bytes of user count.
constexpr DWORD kBlockSize = 8;
constexpr DWORD kReleaseWaitMs = 10000;

} // namespace

QVXHtmlHelp::QVXHtmlHelp() : m_mutex(FALSE, L"QVXUTLHTMLHELP_NAMED_MUTEX")
{
    s_helpMessage = RegisterWindowMessageW(L"QVX_HELP_84C85FB9_27D1_46A9_9F64_1221FB65B88B");
}

bool QVXHtmlHelp::OpenSharedState()
{
    // The mapping is made once; changing the folder or file name afterwards has no effect on it.
    if (!m_mapping) {
        if (m_helpFolder.IsEmpty()) {
            wchar_t path[MAX_PATH] = {};
            GetModuleFileNameW(nullptr, path, MAX_PATH);
            m_helpFolder = path;
            const int slash = m_helpFolder.ReverseFind(L'/');
            // The slash is kept because the file name is appended directly: "/opt/app/prog" gives
            // "/opt/app/".
            if (slash > 0)
                m_helpFolder = m_helpFolder.Left(slash + 1);
        }
        m_helpPath = m_helpFolder + m_helpFileName;
        // "/opt/app/help.html" becomes "_opt_app_help_html"; a backslash in particular would be
        // read as a namespace separator.
        CString name = m_helpPath;
        for (wchar_t forbidden : {L'\\', L'/', L':', L'.'})
            name.Replace(forbidden, L'_');
        if (!name.IsEmpty()) {
            // Backed by no file on disk. A new block starts zeroed, meaning no window and no
            // users; an existing name opens the same block.
            m_mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize, name);
            if (m_mapping)
                m_view = MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
        }
    }
    if (!m_view)
        return false;
    std::uint32_t window = 0;
    std::int32_t users = 0;
    std::memcpy(&window, m_view, 4);
    std::memcpy(&users, static_cast<char*>(m_view) + 4, 4);
    m_helpWindow = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(window));
    m_users = users;
    return true;
}

bool QVXHtmlHelp::WriteSharedState()
{
    if (!m_mapping || !m_view)
        return false;
    // Window handles of this layer fit in 32 bits, as the block expects.
    const auto window = static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(m_helpWindow));
    const std::int32_t users = m_users;
    std::memcpy(m_view, &window, 4);
    std::memcpy(static_cast<char*>(m_view) + 4, &users, 4);
    return true;
}

QVXHtmlHelp::~QVXHtmlHelp()
{
    if (!m_mapping)
        return;
    if (m_mutex.Lock(kReleaseWaitMs)) {
        if (m_view) {
            // Reads again, as other programs may have changed the count since. A stored 2 becomes
            // 1 and leaves the window open.
            OpenSharedState();
            const int before = m_users--;
            if (before == 1 && IsWindow(m_helpWindow)) {
                PostMessageW(m_helpWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
                m_helpWindow = nullptr;
            }
            WriteSharedState();
        }
        m_mutex.Unlock();
    }
    if (m_view)
        UnmapViewOfFile(m_view);
    CloseHandle(m_mapping);
}
