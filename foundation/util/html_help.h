#pragma once
// A help window that several programs share: its handle and the number of
// its users live in a small named block, read and written under the mutex
// "QVXUTLHTMLHELP_NAMED_MUTEX"; the last user to let go closes the window.

#include "platform/ui/ui_types.h"
#include "platform/win32/cstring.h"
#include "platform/win32/sync.h"

class QVXHtmlHelp {
public:
    QVXHtmlHelp();
    // Releases this program's use: under the mutex (at most 10 s) the count
    // drops by one and the last user posts SC_CLOSE to the window.
    virtual ~QVXHtmlHelp();
    QVXHtmlHelp(const QVXHtmlHelp&) = delete;
    QVXHtmlHelp& operator=(const QVXHtmlHelp&) = delete;

    // Opens the block named after the help path (once) and reads the window
    // and the users from it; false when no block could be mapped.
    bool OpenSharedState();
    // Writes the window and the users into the open block.
    bool WriteSharedState();

    CMutex& Mutex() { return m_mutex; }

    HWND m_helpWindow = nullptr;
    int m_users = 0;
    CString m_helpFolder;     // empty: the program's own folder
    CString m_helpFileName;
    CString m_helpPath;

    // The registered "QVX_HELP_..." message.
    static UINT s_helpMessage;

private:
    CMutex m_mutex;
    HANDLE m_mapping = nullptr;
    void* m_view = nullptr;
};
