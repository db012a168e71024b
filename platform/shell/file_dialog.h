#pragma once
// The open and save dialogs. A confirmed name is offered to the hook as
// CDN_FILEOK (WM_NOTIFY with an OFNOTIFYW) when OFN_ENABLEHOOK is set; a
// hook that answers non-zero refuses it and the dialog stays open for the
// next.
// Answers come from the test API's file-dialog responder; without one the
// dialog is logged and cancelled, like a box with no one to answer it.

#include "platform/shell/common_dialogs.h"
#include "platform/ui/ui_types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_ENABLEHOOK 0x00000020u
#define OFN_ALLOWMULTISELECT 0x00000200u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u
#define OFN_ENABLESIZING 0x00800000u

#define CDN_FIRST (0u - 601u)
#define CDN_INITDONE (CDN_FIRST - 0u)
#define CDN_FILEOK (CDN_FIRST - 5u)

// CommDlgExtendedError codes.
#define CDERR_STRUCTSIZE 0x0001u
#define CDERR_INITIALIZATION 0x0002u
#define FNERR_BUFFERTOOSMALL 0x3003u

struct OFNOTIFYW {
    NMHDR hdr;
    LPOPENFILENAMEW lpOFN;
    LPWSTR pszFile;
};

// TRUE with the chosen path in lpstrFile (nFileOffset, nFileExtension and
// lpstrFileTitle filled); FALSE for Cancel, or with CommDlgExtendedError set.
// With OFN_ALLOWMULTISELECT the buffer ends with a second NUL; several files
// come as the folder, then each name, all NUL-terminated, then one more NUL,
// with nFileOffset at the first name and nFileExtension 0. A buffer too short
// for the whole answer gives FNERR_BUFFERTOOSMALL and the size it needs (in
// characters) in its first WORD.
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn);
DWORD CommDlgExtendedError();

namespace Ui::Test {

struct FileDialogCall {
    bool save = false;
    HWND owner = nullptr;
    DWORD flags = 0;
    std::wstring filter;        // the double-NUL list with "|" between its parts
    std::wstring title;
    std::wstring defaultName;   // lpstrFile as the dialog opened
    std::wstring defaultExtension;
    std::vector<std::wstring> answers;   // each answer tried, in order (several paths joined by "\n")
    bool refused = false;                // the last answer was refused
};

// While it lives, every file dialog takes its answers from it: Answer(path)
// confirms a path, AnswerMany(paths) several files of one folder (a dialog
// without OFN_ALLOWMULTISELECT takes the first), Cancel() cancels. A
// refused answer takes the next one. A
// dialog with no answer left calls the unexpected handler (by default: prints
// and aborts, which fails the test at once); the handler's answer (empty:
// Cancel) is used.
class FileDialogResponder {
public:
    FileDialogResponder();
    ~FileDialogResponder();
    FileDialogResponder(const FileDialogResponder&) = delete;
    FileDialogResponder& operator=(const FileDialogResponder&) = delete;

    FileDialogResponder& Answer(const std::wstring& path);
    // Paths of one folder, in the order the dialog hands them over.
    FileDialogResponder& AnswerMany(const std::vector<std::wstring>& paths);
    FileDialogResponder& Cancel();
    FileDialogResponder& OnUnexpected(std::function<std::wstring(const FileDialogCall&)> handler);

    std::vector<FileDialogCall> Calls() const;
    size_t Pending() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace Ui::Test
