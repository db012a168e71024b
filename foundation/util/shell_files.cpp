/*
 * Copies or deletes one path through SHFileOperationW. Each path is first turned into the
 * double-terminated list which that call reads, and the list stays alive in a local vector until
 * the call returns.
 */
#include "foundation/util/shell_files.h"

#include "platform/mfc/win_thread.h"
#include "platform/mfc/wnd.h"
#include "platform/shell/copy_progress.h"
#include "platform/win32/shell.h"

#include <algorithm>
#include <vector>

namespace QVXUtl {
namespace {

// A list of one path: the text, then two zero characters.
std::vector<wchar_t> SingleList(const CString& path)
{
    // The second zero ends the list; without it the shell would read on past the path.
    std::vector<wchar_t> list(static_cast<std::size_t>(path.GetLength()) + 2, L'\0');
    std::copy(path.GetString(), path.GetString() + path.GetLength(), list.begin());
    return list;
}

} // namespace

bool ShellCopyFiles(const CString& source, const CString& target, const CString& title)
{
    const std::vector<wchar_t> from = SingleList(source);
    const std::vector<wchar_t> to = SingleList(target);
    Shell::InstallCopyProgressWindow();
    const CWnd* mainWindow = AfxGetMainWnd();
    SHFILEOPSTRUCTW operation{};
    operation.hwnd = mainWindow ? mainWindow->GetSafeHwnd() : nullptr;
    operation.wFunc = FO_COPY;
    operation.pFrom = from.data();
    operation.pTo = to.data();
    // With FOF_MULTIDESTFILES the target names the copy itself, not a folder to put it in. The two
    // NOCONFIRM flags replace files and create folders without asking.
    operation.fFlags = FOF_MULTIDESTFILES | FOF_NOCONFIRMATION | FOF_SIMPLEPROGRESS | FOF_NOCONFIRMMKDIR;
    operation.lpszProgressTitle = title.GetString();
    // A cancelled operation can still return 0, so the abort flag is checked as well.
    return SHFileOperationW(&operation) == 0 && !operation.fAnyOperationsAborted;
}

bool ShellDeleteFile(const CString& path, bool toRecycleBin)
{
    const std::vector<wchar_t> from = SingleList(path);
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.data();
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
    // Without this flag the file is removed outright.
    if (toRecycleBin)
        operation.fFlags |= FOF_ALLOWUNDO;
    return SHFileOperationW(&operation) == 0;
}

} // namespace QVXUtl
