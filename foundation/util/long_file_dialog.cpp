/*
 * Runs the framework's file dialog and checks each confirmed name in OnFileNameOK, where TRUE
 * refuses the name and FALSE accepts it. The checks go from the path's length through forbidden
 * characters and extensions to the write test, and the first failure ends them. The write test
 * comes last because it touches the disk, so a name refused earlier creates no file.
 */
#include "foundation/util/long_file_dialog.h"

#include "foundation/util/file_strings.h"
#include "foundation/util/string_resources.h"
#include "platform/mfc/win_app.h"
#include "platform/win32/file_classes.h"
#include "platform/win32/resources.h"

IMPLEMENT_DYNAMIC(CLongFileDialog, CFileDialog)

BEGIN_MESSAGE_MAP(CLongFileDialog, CFileDialog)
END_MESSAGE_MAP()

namespace {
// Longer paths may lose their extension to truncation.
constexpr int kLongNameNoteLength = 254;
} // namespace

// Forbidden characters and the write test are not parameters: callers set those members before
// DoModal, and by default neither check applies.
CLongFileDialog::CLongFileDialog(BOOL openFileDialog, LPCTSTR defaultExtension, LPCTSTR fileName, DWORD flags,
                                 LPCTSTR filter, CWnd* parentWnd, int maxPathLength, LPCTSTR acceptedExtensions)
    : CFileDialog(openFileDialog, defaultExtension, fileName, flags, filter, parentWnd, 0, TRUE),
      m_maxPathLength(maxPathLength), m_acceptedExtensions(acceptedExtensions)
{
    QVXUtl::RegisterFileStrings();
    m_ofn.Flags |= OFN_ENABLESIZING;
}

CLongFileDialog::~CLongFileDialog() = default;

INT_PTR CLongFileDialog::DoModal()
{
    // Code that runs during the dialog may switch the module, so the handle is taken before and
    // put back after both OK and Cancel. A null handle is not put back.
    HINSTANCE resources = AfxGetResourceHandle();
    const INT_PTR result = CFileDialog::DoModal();
    if (resources)
        AfxSetResourceHandle(resources);
    return result;
}

BOOL CLongFileDialog::OnFileNameOK()
{
    const CString path = m_ofn.lpstrFile;
    // The limit itself is allowed: with 200, a path of 200 characters passes and one of 201 is
    // refused.
    if (m_maxPathLength > 0 && path.GetLength() > m_maxPathLength) {
        CString text;
        text.Format(m_bOpenFileDialog ? IDS_FILE_PATH_TOO_LONG_OPEN : IDS_FILE_PATH_TOO_LONG_SAVE, path.GetString());
        AfxMessageBox(text);
        return TRUE;
    }

    // Only the file name is searched, so a listed character in a folder's name is no reason to
    // refuse.
    const CString title = GetFileName();
    for (int i = 0; i < m_invalidCharacters.GetLength(); ++i) {
        const wchar_t character[2] = {m_invalidCharacters[i], L'\0'};
        if (title.Find(character[0]) >= 0) {
            CString text;
            text.Format(IDS_FILE_INVALID_CHARACTER, title.GetString(), character);
            AfxMessageBox(text);
            return TRUE;
        }
    }

    if (!m_acceptedExtensions.IsEmpty()) {
        bool accepted = false;
        int start = 0;
        // For ".txt;.csv" the first pass takes 0 to 4 and moves start to 5, the second takes 5 to
        // 9 and moves it to 10, past the length of 9. Empty items, as after a final ";", match
        // nothing.
        while (!accepted && start <= m_acceptedExtensions.GetLength()) {
            int end = m_acceptedExtensions.Find(L';', start);
            if (end < 0)
                end = m_acceptedExtensions.GetLength();
            const CString item = m_acceptedExtensions.Mid(start, end - start);
            // Compares the end of the path without regard to case. The item's own dot matters:
            // "txt" would also accept "mytxt".
            accepted = !item.IsEmpty() && path.GetLength() >= item.GetLength() &&
                       path.Right(item.GetLength()).CompareNoCase(item) == 0;
            start = end + 1;
        }
        if (!accepted) {
            CString list = m_acceptedExtensions;
            list.Replace(L';', L' ');
            CString text;
            QVXUtl::FormatStringResource(text, IDS_FILE_INVALID_EXTENSION, 2, path.GetString(), list.GetString());
            if (path.GetLength() > kLongNameNoteLength) {
                CString note;
                note.LoadString(IDS_FILE_LONG_NAME_NOTE);
                text += L"\r\n\r\n";
                text += note;
            }
            AfxMessageBox(text);
            return TRUE;
        }
    }

    if (m_writeTest) {
        CFile file;
        // modeCreate makes the file, and it stays on disk after the dialog accepts the name.
        if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
            CString text;
            text.Format(IDS_FILE_UNABLE_TO_WRITE, path.GetString());
            AfxMessageBox(text, MB_ICONEXCLAMATION);
            return TRUE;
        }
        file.Close();
    }
    return FALSE;
}
