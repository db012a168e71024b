/*
 * Runs the system's open or save dialog from an OPENFILENAME structure set up in the constructor.
 * DoModal lets the system write the chosen path into the object's own buffer, and the path, name,
 * title and extension getters read it from there. While the dialog is up, a static hook finds the
 * object again and asks OnFileNameOK about the choice.
 */
#include "platform/mfc/file_dialog.h"

#include <cwchar>

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

namespace {
constexpr size_t kFileBuffer = 260 * 4;
} // namespace

CFileDialog::CFileDialog(BOOL openFileDialog, LPCTSTR defaultExtension, LPCTSTR fileName, DWORD flags, LPCTSTR filter,
                         CWnd* parentWnd, DWORD, BOOL)
    : m_bOpenFileDialog(openFileDialog), m_file(kFileBuffer, L'\0'), m_fileTitle(261, L'\0')
{
    m_pParentWnd = parentWnd;
    // Copies at most one character less than the buffer, whose zero fill then ends the string.
    if (fileName)
        std::wcsncpy(m_file.data(), fileName, m_file.size() - 1);
    if (filter) {
        m_filter = filter;
        // "Text|*.txt" becomes two null-ended strings; the null added after the loop helps end the
        // whole list with the double null the system expects.
        for (wchar_t& c : m_filter)
            if (c == L'|')
                c = L'\0';
        m_filter.push_back(L'\0');
    }
    if (defaultExtension)
        m_defaultExtension = defaultExtension;
    // The structure points into the member strings and buffers, so these are filled first and must
    // not be reallocated afterwards.
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.lpstrFile = m_file.data();
    m_ofn.nMaxFile = static_cast<DWORD>(m_file.size());
    m_ofn.lpstrFileTitle = m_fileTitle.data();
    m_ofn.nMaxFileTitle = static_cast<DWORD>(m_fileTitle.size());
    m_ofn.lpstrFilter = m_filter.empty() ? nullptr : m_filter.c_str();
    m_ofn.lpstrDefExt = m_defaultExtension.empty() ? nullptr : m_defaultExtension.c_str();
    m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLEHOOK;
    m_ofn.lpfnHook = &CFileDialog::Hook;
    // Lets the static Hook find its object through lpOFN.
    m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
}

CFileDialog::~CFileDialog() = default;

UINT_PTR CFileDialog::Hook(HWND, UINT message, WPARAM, LPARAM lParam)
{
    if (message != WM_NOTIFY)
        return 0;
    auto* notify = reinterpret_cast<OFNOTIFYW*>(lParam);
    if (!notify || notify->hdr.code != CDN_FILEOK || !notify->lpOFN)
        return 0;
    auto* self = reinterpret_cast<CFileDialog*>(notify->lpOFN->lCustData);
    // Zero accepts the file name.
    return self && self->OnFileNameOK() ? 1 : 0;
}

INT_PTR CFileDialog::DoModal()
{
    m_ofn.hwndOwner = CWnd::GetSafeOwner_(m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr);
    const BOOL ok = m_bOpenFileDialog ? GetOpenFileNameW(&m_ofn) : GetSaveFileNameW(&m_ofn);
    // A failure of the system dialog gives IDCANCEL just as a cancel does.
    return ok ? IDOK : IDCANCEL;
}

BOOL CFileDialog::OnFileNameOK() { return FALSE; }

CString CFileDialog::GetPathName() const { return CString(m_ofn.lpstrFile); }

CString CFileDialog::GetFileName() const
{
    const CString path = GetPathName();
    return path.Mid(m_ofn.nFileOffset);
}

CString CFileDialog::GetFileTitle() const
{
    const CString name = GetFileName();
    const int dot = name.ReverseFind(L'.');
    // Cuts at the last dot, so "a.tar.gz" gives "a.tar"; a name such as ".profile", with its one
    // dot in front, stays whole.
    return dot > 0 ? name.Left(dot) : name;
}

CString CFileDialog::GetFileExt() const
{
    // An offset of 0 means no extension; without this check the whole path would be returned.
    if (m_ofn.nFileExtension == 0)
        return CString();
    return GetPathName().Mid(m_ofn.nFileExtension);
}
