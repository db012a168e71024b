/*
 * Lets the shell's folder dialog run under the control of a callback. The constructors settle the
 * start folder and the flags; DoModal then hands the object itself to the shell as callback data,
 * so BrowseCallback reads the same m_folder and flag words while the dialog is up. An accepted
 * path is stored in m_folder first and copied from there to the control or the string.
 * AllocOpenFileName stands apart and shares no state with the class.
 */
#include "uploader/service/util/browser/folder_browser.h"

#include "foundation/util/file_utils.h"
#include "foundation/util/path_utils.h"
#include "platform/com/apartment.h"
#include "platform/ui/message_queue.h"
#include "platform/win32/folders.h"
#include "platform/win32/resources.h"
#include "platform/win32/system_info.h"
#include "uploader/service/util/version_info.h"

#include <cstdlib>

#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif

CBrowseForFolder::CBrowseForFolder(CWnd* parent, int editControlId, UINT titleId, UINT flags)
    : m_parent(parent), m_titleId(titleId), m_editControlId(editControlId), m_flags(flags), m_requestedFlags(flags),
      m_result(nullptr), m_comInitialized(CoInitialize(nullptr))
{
    AdjustFlags();
    if (m_parent)
        m_parent->GetDlgItemText(m_editControlId, m_folder);
    if (m_folder.IsEmpty())
        m_folder = QVXUtl::GetFolderPath(CSIDL_PERSONAL | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT);
}

// The control id -1 marks string mode for DoModal. The pointer itself is kept, so the string must
// outlive the last DoModal call.
CBrowseForFolder::CBrowseForFolder(CWnd* parent, CString* result, UINT titleId, UINT flags)
    : m_parent(parent), m_titleId(titleId), m_editControlId(-1), m_flags(flags), m_requestedFlags(flags),
      m_result(result), m_comInitialized(CoInitialize(nullptr))
{
    AdjustFlags();
    if (m_result)
        m_folder = *m_result;
}

CBrowseForFolder::~CBrowseForFolder()
{
    // S_FALSE (COM was already initialized on this thread) counts as success too and needs its own
    // CoUninitialize; a failed CoInitialize must not be balanced.
    if (SUCCEEDED(m_comInitialized))
        CoUninitialize();
}

// Works out the flags the shell gets, while m_requestedFlags keeps the caller's wish for
// BrowseCallback to compare with. With a new enough Shlwapi.dll, BIF_RETURNONLYFSDIRS |
// BIF_NEWDIALOGSTYLE becomes BIF_NEWDIALOGSTYLE alone.
void CBrowseForFolder::AdjustFlags()
{
    if ((m_requestedFlags & BIF_NEWDIALOGSTYLE) && QVXUtl::GetDllVersion(L"Shlwapi.dll") < 0x50000)
        m_flags &= ~BIF_NEWDIALOGSTYLE;
    // The callback keeps to file-system folders itself when that was asked.
    if (m_flags & (BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE))
        m_flags &= ~BIF_RETURNONLYFSDIRS;
}

INT_PTR CBrowseForFolder::DoModal()
{
    CString title;
    if (m_titleId != 0)
        title.LoadString(m_titleId);
    wchar_t displayName[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = m_parent ? m_parent->GetSafeHwnd() : nullptr;
    info.pidlRoot = nullptr;
    info.pszDisplayName = displayName;
    info.lpszTitle = title;
    info.ulFlags = m_flags;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(this);

    const HINSTANCE resources = AfxGetResourceHandle();
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (resources)
        AfxSetResourceHandle(resources);

    INT_PTR result = IDCANCEL;
    wchar_t path[MAX_PATH] = {};
    // A virtual folder yields an ID list but no path, so it ends as IDCANCEL and leaves m_folder
    // alone.
    if (chosen && SHGetPathFromIDListW(chosen, path)) {
        m_folder = path;
        result = IDOK;
        if (m_editControlId != -1) {
            if (m_parent)
                m_parent->SetDlgItemText(m_editControlId, m_folder);
        } else if (m_result) {
            *m_result = m_folder;
        }
    }
    // The caller owns the ID list, so it is freed even when it had no path.
    if (chosen) {
        IMalloc* allocator = nullptr;
        if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator)
            allocator->Free(chosen);
    }
    return result;
}

int CBrowseForFolder::BrowseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data)
{
    auto* self = reinterpret_cast<CBrowseForFolder*>(data);
    if (!self)
        return 0;
    if (message == BFFM_INITIALIZED) {
        // The deepest folder of the initial path that exists.
        CString start = self->m_folder;
        // With only /x/a present, /x/a/b/c loses c, then b, and the search stops at /x/a. It works
        // on a copy, so m_folder keeps the text it was given.
        while (!start.IsEmpty() && !QVXUtl::FolderExists(start)) {
            QVXUtl::RemoveTrailingBackslash(start);
            CString folder;
            QVXUtl::SplitPath(start, &folder, nullptr);
            start = folder;
        }
        // A lone "/" is left as it is, since stripping it would leave nothing to select.
        if (start.GetLength() > 1)
            QVXUtl::RemoveTrailingBackslash(start);
        if (!start.IsEmpty())
            SendMessageW(window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(start.GetString()));
    } else if (message == BFFM_SELCHANGED) {
        if (!(self->m_flags & BIF_RETURNONLYFSDIRS) && (self->m_requestedFlags & BIF_RETURNONLYFSDIRS)) {
            wchar_t path[MAX_PATH] = {};
            const BOOL hasPath = lParam && SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path);
            SendMessageW(window, BFFM_ENABLEOK, 0, hasPath ? 1 : 0);
        }
    }
    return 0;
}

namespace QVXUtl {

OPENFILENAMEW* AllocOpenFileName()
{
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    const bool current = GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT
                         && version.dwMajorVersion > 4;
    const std::size_t size = current ? sizeof(OPENFILENAMEW) : OPENFILENAME_SIZE_VERSION_400W;
    // The full structure is allocated even when the smaller size is reported, so writing the newer
    // fields stays inside the block.
    auto* block = static_cast<OPENFILENAMEW*>(std::calloc(1, sizeof(OPENFILENAMEW)));
    if (block)
        block->lStructSize = static_cast<DWORD>(size);
    return block;
}

} // namespace QVXUtl
