/*
 * Serves the open and save dialogs from queued answers instead of a user's clicks. RunFileDialog
 * snapshots the caller's request, builds a real window, then takes answers one by one: each is
 * written into the caller's structure and offered to its hook, until one is accepted, one does not
 * fit, or a Cancel comes. The responder registers its state in a global slot that a dialog picks
 * up as it starts, so it must exist before the dialog is opened. The error code is kept per
 * thread.
 */
#include "platform/shell/file_dialog.h"

#include "platform/ui/desktop/list_box.h"
#include "platform/ui/dialogs/dialog.h"
#include "platform/ui/ui.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

// Shared by the responder and the dialogs it answers. The mutex guards the other three members,
// and a running dialog holds its own reference, so the state outlives a responder destroyed
// meanwhile.
struct Ui::Test::FileDialogResponder::State {
    mutable std::mutex mutex;
    std::deque<std::optional<std::vector<std::wstring>>> answers;   // nullopt: Cancel
    std::vector<FileDialogCall> calls;
    std::function<std::wstring(const FileDialogCall&)> unexpected;
};

namespace {

log4cxx::LoggerPtr FileDialogLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("FileDialog");
    return logger;
}

constexpr const wchar_t* kDialogClass = L"VorlaneFileDialog";

std::mutex g_responderMutex;
std::shared_ptr<Ui::Test::FileDialogResponder::State> g_responder;
// Per thread, so CommDlgExtendedError must be called on the thread that ran the dialog.
thread_local DWORD t_lastError = 0;

std::shared_ptr<Ui::Test::FileDialogResponder::State> CurrentResponder()
{
    std::lock_guard<std::mutex> lock(g_responderMutex);
    return g_responder;
}

// Walks the NUL-separated parts until an empty one ends the list: "Text\0*.txt\0\0" becomes
// "Text|*.txt". A null filter gives an empty text.
std::wstring FilterText(LPCWSTR filter)
{
    std::wstring text;
    for (LPCWSTR part = filter; part && *part; part += std::wcslen(part) + 1) {
        if (!text.empty())
            text += L'|';
        text += part;
    }
    return text;
}

using Answer = std::optional<std::vector<std::wstring>>;

// The next answer: nullopt is Cancel.
Answer NextAnswer(Ui::Test::FileDialogResponder::State& state, const Ui::Test::FileDialogCall& call)
{
    // The handler is copied under the lock but called after it is released. It may then use the
    // responder itself, for instance to queue another answer; with the mutex still held that would
    // deadlock.
    std::function<std::wstring(const Ui::Test::FileDialogCall&)> unexpected;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.answers.empty()) {
            auto answer = state.answers.front();
            state.answers.pop_front();
            return answer;
        }
        unexpected = state.unexpected;
    }
    if (!unexpected) {
        std::fprintf(stderr, "Unexpected file dialog \"%s\" (default name \"%s\")\n", Win32::ToUtf8(call.title).c_str(),
                     Win32::ToUtf8(call.defaultName).c_str());
        std::abort();
    }
    std::wstring answer = unexpected(call);
    if (answer.empty())
        return std::nullopt;
    // The handler's whole string is one path; it is not split into several.
    return std::vector<std::wstring>{answer};
}

std::wstring JoinedAnswer(const std::vector<std::wstring>& paths)
{
    std::wstring joined;
    for (const auto& path : paths) {
        if (!joined.empty())
            joined += L'\n';
        joined += path;
    }
    return joined;
}

// Records a buffer too short for needed characters.
bool BufferTooSmall(LPOPENFILENAMEW ofn, size_t needed)
{
    // The size goes into the start of the caller's buffer, replacing the default name, and is
    // capped to a WORD: 70000 is reported as 65535. A buffer of fewer than two characters is left
    // untouched and only the error code tells.
    t_lastError = FNERR_BUFFERTOOSMALL;
    if (ofn->lpstrFile && ofn->nMaxFile >= 2)
        *reinterpret_cast<WORD*>(ofn->lpstrFile) = static_cast<WORD>(std::min<size_t>(needed, 0xFFFF));
    return false;
}

// A save dialog names one file, so the multiple-selection flag is ignored there.
bool AllowsMany(LPOPENFILENAMEW ofn, bool save) { return !save && (ofn->Flags & OFN_ALLOWMULTISELECT); }

// Writes path into the structure; false with FNERR_BUFFERTOOSMALL when it does not fit.
bool StorePath(LPOPENFILENAMEW ofn, std::wstring path, bool save)
{
    // The extension is looked for only after the last separator, so a dot in a folder name does
    // not count: "/a.b/c" with default extension "txt" becomes "/a.b/c.txt".
    size_t slash = path.find_last_of(L"/\\");
    size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    if (save && ofn->lpstrDefExt && *ofn->lpstrDefExt && path.find(L'.', nameStart) == std::wstring::npos)
        path += std::wstring(L".") + ofn->lpstrDefExt;
    // A multiple-selection buffer ends with two NULs.
    const size_t terminators = AllowsMany(ofn, save) ? 2 : 1;
    // Checked after the default extension is added and before anything is copied, so a path that
    // does not fit is never stored in part. "/media/in/a.mp4" has 15 characters and needs 16, or
    // 17 with multiple selection.
    if (!ofn->lpstrFile || path.size() + terminators > ofn->nMaxFile)
        return BufferTooSmall(ofn, path.size() + terminators);
    std::wmemcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
    if (terminators == 2)
        ofn->lpstrFile[path.size() + 1] = L'\0';
    const size_t dot = path.find_last_of(L'.');
    ofn->nFileOffset = static_cast<WORD>(nameStart);
    // Points just behind the last dot of the name, or is 0 without one. In "/media/in/a.mp4" the
    // name starts at 10, the dot is at 11 and the extension at 12.
    ofn->nFileExtension = static_cast<WORD>(dot != std::wstring::npos && dot >= nameStart ? dot + 1 : 0);
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
        const std::wstring title = path.substr(nameStart);
        // The title is cut to fit rather than refused. The check for a size above zero keeps the
        // subtraction from wrapping around.
        const size_t count = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
        std::wmemcpy(ofn->lpstrFileTitle, title.c_str(), count);
        ofn->lpstrFileTitle[count] = L'\0';
    }
    return true;
}

// The folder part of a path ("/" for the root) and the position of its name.
std::wstring FolderOf(const std::wstring& path, size_t& nameStart)
{
    // For "/a.mp4" the folder stays "/" and the name starts at 1. A bare name gives an empty
    // folder and position 0, which StorePaths takes as a sign that the folder is missing.
    const size_t slash = path.find_last_of(L"/\\");
    nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash == 0 ? 1 : slash);
}

// Several files of one folder: the folder, each name, then an empty string.
bool StorePaths(LPOPENFILENAMEW ofn, const std::vector<std::wstring>& paths, bool save)
{
    // A single file is stored as a full path even with multiple selection. The list must not be
    // empty here; RunFileDialog ends the dialog before that can happen.
    if (paths.size() == 1 || !AllowsMany(ofn, save))
        return StorePath(ofn, paths.front(), save);
    size_t nameStart = 0;
    const std::wstring folder = FolderOf(paths.front(), nameStart);
    std::wstring buffer = folder;
    buffer += L'\0';
    for (const auto& path : paths) {
        // The first path is checked too, which catches a list of bare names. A path ending in a
        // separator has no name, and its empty string would end the list early.
        if (FolderOf(path, nameStart) != folder || nameStart == 0 || nameStart == path.size()) {
            // One dialog shows one folder: the test asked for what no user can choose.
            std::fprintf(stderr, "File dialog answer \"%s\" is no file of \"%s\"\n", Win32::ToUtf8(path).c_str(),
                         Win32::ToUtf8(folder).c_str());
            std::abort();
        }
        buffer += path.substr(nameStart);
        buffer += L'\0';
    }
    buffer += L'\0';
    if (!ofn->lpstrFile || buffer.size() > ofn->nMaxFile)
        return BufferTooSmall(ofn, buffer.size());
    // Copied by length, because the text holds NULs and a string copy would stop after the folder.
    std::wmemcpy(ofn->lpstrFile, buffer.data(), buffer.size());
    // The first name follows the folder and its NUL: "/media/in" gives 10, the root "/" gives 2.
    ofn->nFileOffset = static_cast<WORD>(std::min<size_t>(folder.size() + 1, 0xFFFF));
    ofn->nFileExtension = 0;
    return true;
}

// The folder the dialog opens in: lpstrInitialDir, else the folder of the
// default name, else the current one.
std::filesystem::path StartFolder(LPOPENFILENAMEW ofn)
{
    // The error code overloads report failure here instead of throwing. The default name's folder
    // is used only if it exists, while lpstrInitialDir is taken as given.
    std::error_code error;
    if (ofn->lpstrInitialDir && *ofn->lpstrInitialDir)
        return std::filesystem::path(Win32::ToUtf8(ofn->lpstrInitialDir));
    if (ofn->lpstrFile && *ofn->lpstrFile) {
        const std::filesystem::path parent = std::filesystem::path(Win32::ToUtf8(ofn->lpstrFile)).parent_path();
        if (!parent.empty() && std::filesystem::is_directory(parent, error))
            return parent;
    }
    return std::filesystem::current_path(error);
}

// Folders first (with a trailing "/"), then files, each sorted.
void FillEntries(HWND list, const std::filesystem::path& folder)
{
    std::vector<std::wstring> folders, files;
    std::error_code error;
    // A folder that cannot be opened gives an end iterator, so the list is simply left empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::wstring name = Win32::WideFromUtf8(entry.path().filename().string());
        if (entry.is_directory(error))
            folders.push_back(name + L"/");
        else
            files.push_back(name);
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    for (const auto* group : {&folders, &files})
        for (const auto& name : *group)
            SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    SetDlgItemTextW(GetParent(list), 1088, Win32::WideFromUtf8(folder.string()).c_str());
}

HWND CreateDialogWindow(LPOPENFILENAMEW ofn, bool save)
{
    static std::once_flag registered;
    // Dialogs may start on several threads, and the class must be registered just once before the
    // first window is created.
    std::call_once(registered, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = kDialogClass;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
        RegisterClassEx(&wc);
    });
    const wchar_t* title = ofn->lpstrTitle ? ofn->lpstrTitle : save ? L"Save As" : L"Open";
    HWND dialog = CreateWindowEx(WS_EX_DLGMODALFRAME, kDialogClass, title, WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0,
                                 560, 380, ofn->hwndOwner, nullptr, nullptr, nullptr);
    if (!dialog)
        return nullptr;
    // The dialog's own controls: folder, entry list, file name and the two buttons.
    CreateWindowEx(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 10, 10, 530, 20, dialog,
                   reinterpret_cast<HMENU>(1088), nullptr, nullptr);
    HWND entries = CreateWindowEx(0, WC_LISTBOX, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY, 10, 40, 530,
                                  230, dialog, reinterpret_cast<HMENU>(1120), nullptr, nullptr);
    // Must follow the creation of the folder label, since FillEntries also writes the folder's
    // name into control 1088 of the list's parent.
    FillEntries(entries, StartFolder(ofn));
    CreateWindowEx(0, L"Edit", ofn->lpstrFile ? ofn->lpstrFile : L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 280,
                   400, 24, dialog, reinterpret_cast<HMENU>(1152), nullptr, nullptr);
    CreateWindowEx(0, L"Button", save ? L"Save" : L"Open", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 420, 280, 120, 26,
                   dialog, reinterpret_cast<HMENU>(IDOK), nullptr, nullptr);
    CreateWindowEx(0, L"Button", L"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 420, 320, 120, 26, dialog,
                   reinterpret_cast<HMENU>(IDCANCEL), nullptr, nullptr);
    return dialog;
}

BOOL RunFileDialog(LPOPENFILENAMEW ofn, bool save)
{
    // Cleared first, so that FALSE with error 0 means Cancel and an earlier failure is not
    // reported again.
    t_lastError = 0;
    if (!ofn || (ofn->lStructSize != sizeof(OPENFILENAMEW) && ofn->lStructSize != OPENFILENAME_SIZE_VERSION_400W)) {
        t_lastError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    // Taken before the first answer, because StorePaths overwrites lpstrFile and the default name
    // would be lost.
    Ui::Test::FileDialogCall call;
    call.save = save;
    call.owner = ofn->hwndOwner;
    call.flags = ofn->Flags;
    call.filter = FilterText(ofn->lpstrFilter);
    call.title = ofn->lpstrTitle ? ofn->lpstrTitle : L"";
    call.defaultName = ofn->lpstrFile ? ofn->lpstrFile : L"";
    call.defaultExtension = ofn->lpstrDefExt ? ofn->lpstrDefExt : L"";

    auto responder = CurrentResponder();
    if (!responder) {
        LOG4CXX_WARN(FileDialogLog(), "RunFileDialog(): a file dialog with no one to answer it is cancelled");
        return FALSE;
    }
    HWND dialog = CreateDialogWindow(ofn, save);
    if (!dialog) {
        t_lastError = CDERR_INITIALIZATION;
        return FALSE;
    }
    // An owner that was already disabled is not touched, so it is not wrongly enabled when this
    // dialog ends.
    const bool ownerEnabled = ofn->hwndOwner && IsWindowEnabled(ofn->hwndOwner);
    if (ownerEnabled)
        EnableWindow(ofn->hwndOwner, FALSE);
    BOOL result = FALSE;
    for (;;) {
        const auto answer = NextAnswer(*responder, call);
        if (!answer)
            break;
        // An empty list counts as Cancel; the code below relies on a first path.
        if (answer->empty())
            break;
        // Noted before it is stored, so an answer that does not fit still shows up in the record.
        call.answers.push_back(JoinedAnswer(*answer));
        SetDlgItemTextW(dialog, 1152, answer->front().c_str());
        if (!StorePaths(ofn, *answer, save))
            break;
        bool refused = false;
        // The hook runs with the structure already filled, so it can read the path through lpOFN
        // or pszFile. A non-zero result goes round the loop for another answer.
        if ((ofn->Flags & OFN_ENABLEHOOK) && ofn->lpfnHook) {
            OFNOTIFYW notify{};
            notify.hdr.hwndFrom = dialog;
            notify.hdr.code = CDN_FILEOK;
            notify.lpOFN = ofn;
            notify.pszFile = ofn->lpstrFile;
            refused = ofn->lpfnHook(dialog, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify)) != 0;
        }
        // The record also goes to the unexpected handler, which can see there what was tried and
        // that it was refused. A Cancel after a refusal leaves this true.
        call.refused = refused;
        if (!refused) {
            result = TRUE;
            break;
        }
    }
    // The owner is enabled before the dialog is destroyed; while it is disabled, Windows would
    // activate some other window instead.
    if (ownerEnabled)
        EnableWindow(ofn->hwndOwner, TRUE);
    DestroyWindow(dialog);
    // A dialog is recorded only once it has ended, so Calls() does not show one still waiting for
    // its answer.
    std::lock_guard<std::mutex> lock(responder->mutex);
    responder->calls.push_back(call);
    return result;
}

} // namespace

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) { return RunFileDialog(ofn, false); }
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) { return RunFileDialog(ofn, true); }
DWORD CommDlgExtendedError() { return t_lastError; }

namespace Ui::Test {

// The newest responder takes the slot from an earlier one. Dialogs already running keep the state
// they started with.
FileDialogResponder::FileDialogResponder() : m_state(std::make_shared<State>())
{
    std::lock_guard<std::mutex> lock(g_responderMutex);
    g_responder = m_state;
}

FileDialogResponder::~FileDialogResponder()
{
    std::lock_guard<std::mutex> lock(g_responderMutex);
    // An older responder that goes away leaves a newer one in place. When the newest goes, the
    // slot becomes empty and the older one is not brought back.
    if (g_responder == m_state)
        g_responder.reset();
}

FileDialogResponder& FileDialogResponder::Answer(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->answers.emplace_back(std::vector<std::wstring>{path});
    return *this;
}

FileDialogResponder& FileDialogResponder::AnswerMany(const std::vector<std::wstring>& paths)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->answers.emplace_back(paths);
    return *this;
}

FileDialogResponder& FileDialogResponder::Cancel()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->answers.emplace_back(std::nullopt);
    return *this;
}

FileDialogResponder& FileDialogResponder::OnUnexpected(std::function<std::wstring(const FileDialogCall&)> handler)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->unexpected = std::move(handler);
    return *this;
}

std::vector<FileDialogCall> FileDialogResponder::Calls() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->calls;
}

// Answers not yet taken; a number above zero at the end of a test means that fewer were asked for
// than queued.
size_t FileDialogResponder::Pending() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->answers.size();
}

} // namespace Ui::Test
