/*
 * Builds a plain-text diagnostic report and shows it in a modal dialog, from which it can be
 * copied or saved to a file. The text is assembled once, when the dialog opens, from the frame,
 * its upload communicator, the connection status singleton, the registry and the configuration
 * dump. The result stays in the public report member, which feeds the edit control and is what
 * saving writes, while copying takes the text from the control. The dialog template and strings
 * are registered in code, so registration has to come before the first dialog or string load.
 * Building the report needs no window.
 */
#include "recorder/app/dialogs/ovanta_support.h"

#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/app/shared/system_information.h"
#include "recorder/upload/uploader_communicator_interface.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/connection_status.h"
#include "platform/mfc/file_dialog.h"
#include "platform/mfc/wait_cursor.h"
#include "platform/mmtypes/wave_format.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/styles.h"
#include "platform/win32/registry.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

log4cxx::LoggerPtr OvantaSupportLog() { return log4cxx::Logger::getLogger("recorder.app.dialogs.COvantaSupport"); }

// Callable from several places in any order: the constructor, Loaded() and the static initializer
// below all reach it, and the once_flag lets the tables be registered a single time.
void RegisterSupportResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_SAVE_DIAGNOSTICS_TITLE, L"Save Diagnostics As"},
            {IDS_SAVE_DIAGNOSTICS_FILTER, L"Text File (*.txt)|*.txt||"},
            {IDS_SAVE_DIAGNOSTICS_NAME, L"BrsoOvantaDiag.txt"},
            {IDS_CANNOT_OPEN_FILE, L"Can't open file %s, error = %u"},
        });
        // Static, so the template object lives on after the lambda returns, for dialogs opened
        // later.
        static const Ui::DialogResource support(
            IDD_OVANTA_SUPPORT,
            DIALOGEX(0, 0, 320, 250)
                .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU)
                .CAPTION(L"Diagnostic Information")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    LTEXT(L"Please contact your administrator to ask questions and report problems.", IDC_STATIC, 7,
                          7, 306, 10),
                    LTEXT(L"Include the following diagnostic information in the body of your email or save this "
                          L"information as an attachment.",
                          IDC_STATIC, 7, 20, 306, 18),
                    GROUPBOX(L"Diagnostic Information", IDC_STATIC, 7, 40, 306, 182),
                    EDITTEXT(IDC_SUPPORT_REPORT, 14, 52, 292, 164,
                             ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY | WS_VSCROLL | WS_HSCROLL),
                    PUSHBUTTON(L"&Copy To Clipboard", IDC_SUPPORT_COPY, 7, 229, 80, 14),
                    PUSHBUTTON(L"&Save To File...", IDC_SUPPORT_SAVE, 91, 229, 80, 14),
                    DEFPUSHBUTTON(L"OK", IDOK, 263, 229, 50, 14),
                }));
    });
}

// Runs the registration during static initialization, for its side effect; nothing reads the
// value, hence maybe_unused.
[[maybe_unused]] const bool g_registered = (RegisterSupportResources(), true);

// Registers first, so that a string can be loaded even before a dialog object exists.
CString Loaded(UINT id)
{
    RegisterSupportResources();
    CString text;
    text.LoadString(id);
    return text;
}

// Turns one registry value into text. The size argument is the byte count of this value, not of
// the vector: the caller reuses one buffer, so bytes past size may belong to an earlier value.
CString ValueText(const CString& name, DWORD type, const std::vector<BYTE>& data, DWORD size)
{
    CString text;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        const auto* chars = reinterpret_cast<const wchar_t*>(data.data());
        std::size_t count = size / sizeof(wchar_t);
        // Registry strings may be stored with or without a closing NUL, so trailing NULs are
        // dropped by count instead of relying on one being there.
        while (count > 0 && chars[count - 1] == L'\0')
            --count;
        return CString(std::wstring(chars, count).c_str());
    }
    if (type == REG_DWORD && size >= sizeof(DWORD)) {
        DWORD value = 0;
        // Copied instead of cast, since a byte buffer promises no DWORD alignment. The # flag adds
        // 0x to nonzero values only: 42 becomes 0x2a, while 0 stays 0.
        std::memcpy(&value, data.data(), sizeof value);
        text.Format(L"%#x", value);
        return text;
    }
    // Only these two names are read as audio formats, and only from 18 bytes up, the full size of
    // a WAVEFORMATEX. Shorter data and binary values under other names fall through to the last
    // line.
    if (type == REG_BINARY && size >= 18 && (name == L"AviAudioFmt" || name == L"AsfAudioFmt")) {
        WAVEFORMATEX format{};
        std::memcpy(&format, data.data(), 18);
        // Six fields in hexadecimal; cbSize is left out. 16-bit stereo PCM at 44100 Hz gives 0x1
        // 0x2 0xac44 0x2b110 0x4 0x10.
        text.Format(L"%#x %#x %#x %#x %#x %#x", format.wFormatTag, format.nChannels, format.nSamplesPerSec,
                    format.nAvgBytesPerSec, format.nBlockAlign, format.wBitsPerSample);
        return text;
    }
    return L"Bad Data Type";
}

} // namespace

// OnCtlColor serves each control that asks its parent for colours, so the static texts get the
// window colour as well as the read-only edit.
BEGIN_MESSAGE_MAP(COvantaSupport, CDialog)
    ON_BN_CLICKED(IDC_SUPPORT_COPY, &COvantaSupport::OnCopy)
    ON_BN_CLICKED(IDC_SUPPORT_SAVE, &COvantaSupport::OnSave)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

COvantaSupport::COvantaSupport(IMainFrame* mainFrame, CWnd* parent)
    : CDialog((RegisterSupportResources(), IDD_OVANTA_SUPPORT), parent), m_mainFrame(mainFrame)
{
}

// Enumerates the values by index until the registry reports an error, which is also how the normal
// end of the list shows itself. A key that cannot be opened gives an empty string, so the report
// keeps its heading with nothing below it.
CString COvantaSupport::BuildRegistryLines()
{
    CString lines;
    HKEY key = nullptr;
    if (::RegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\Vorlane\\Vorlane Recorder\\1.0", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return lines;
    // Shared by all the values and only ever enlarged: once a big value has grown it, later ones
    // are read with the larger size.
    std::vector<BYTE> data(256);
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        DWORD nameLength = 256;
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        LONG result = ::RegEnumValue(key, index, name, &nameLength, nullptr, &type, data.data(), &size);
        if (result == ERROR_MORE_DATA) {
            // Read again with a buffer of the size needed.
            data.resize(size);
            // RegEnumValue uses the length both as input and output, so it is set back to the
            // whole buffer before the second call; size already holds the needed byte count.
            nameLength = 256;
            result = ::RegEnumValue(key, index, name, &nameLength, nullptr, &type, data.data(), &size);
        }
        if (result != ERROR_SUCCESS)
            break;
        lines += name;
        lines += L"=";
        lines += ValueText(name, type, data, size);
        lines += L"\r\n";
    }
    ::RegCloseKey(key);
    return lines;
}

// Returns the text without storing it in report; OnInitDialog does that. A null frame or
// communicator is allowed and gives the user Guest, the profile None and zero profiles.
CString COvantaSupport::BuildReport()
{
    IUploaderCommunicator* communicator = m_mainFrame ? m_mainFrame->GetUploaderCommunicator() : nullptr;
    CString text = L"=== Diagnostics ===\r\n";
    CString user = communicator ? communicator->GetSessionUserName() : CString();
    text += L"Logged in user: " + (user.IsEmpty() ? CString(L"Guest") : user) + L"\r\n";
    text += L"Endpoint: " + CConnectionStatus::Instance().GetEndpoint() + L"\r\n";
    CString profile = m_mainFrame ? m_mainFrame->GetSelectedProfileName() : CString();
    text += L"Selected profile: " + (profile.IsEmpty() ? CString(L"None") : profile) + L"\r\n\r\n";

    CArray<CProfileCacheData> profiles;
    CArray<FolderCacheData> folders;
    if (communicator)
        communicator->GetCachedUserProfilesRecordSettings(profiles, folders);
    CString line;
    // This heading appears even for an empty list, whereas the folder heading below is left out
    // when there are no folders.
    line.Format(L"-- Profiles (%d total) --\r\n", static_cast<int>(profiles.GetSize()));
    text += line;
    for (INT_PTR i = 0; i < profiles.GetSize(); ++i) {
        // Profiles are numbered from 1 and folders from 0, so the first lines read "1) Biology"
        // and "0) My Folder". The test expects exactly this.
        line.Format(L"%d) %s\r\n", static_cast<int>(i + 1), static_cast<LPCWSTR>(profiles[i].title));
        text += line;
    }
    if (folders.GetSize() > 0) {
        line.Format(L"-- Folders (%d total) --\r\n", static_cast<int>(folders.GetSize()));
        text += line;
        for (INT_PTR i = 0; i < folders.GetSize(); ++i) {
            line.Format(L"%d) %s\r\n", static_cast<int>(i), static_cast<LPCWSTR>(folders[i].name));
            text += line;
        }
    }

    text += BuildSystemInformation(SystemInformationVariant::Recorder);

    text += L"\r\n";
    text += L"Vorlane Recorder";
    text += L" Settings:\r\n\r\n";
    text += BuildRegistryLines();

    text += L"\r\n";
    text += L"Vorlane Recorder Config File settings:";
    text += L" Settings:\r\n\r\n";
    text += DumpConfigForDiagnostics();
    return text;
}

BOOL COvantaSupport::OnInitDialog()
{
    // The base call runs DoDataExchange, which attaches m_reportEdit to its control; OnCopy
    // depends on that.
    CDialog::OnInitDialog();
    // Held as a member because OnCtlColor hands out its handle on each call, and the receiver of
    // the handle does not own it.
    m_windowBrush.CreateSolidBrush(::GetSysColor(COLOR_WINDOW));
    {
        CWaitCursor wait;
        report = BuildReport();
    }
    SetDlgItemText(IDC_SUPPORT_REPORT, report);
    return TRUE;
}

void COvantaSupport::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_SUPPORT_REPORT, m_reportEdit);
}

void COvantaSupport::OnCopy()
{
    // Without an attached control there is nothing to select or copy.
    if (!m_reportEdit.m_hWnd)
        return;
    // Copy() takes just the selection, so the whole text is selected first; it stays selected
    // afterwards.
    m_reportEdit.SetSel(0, -1);
    m_reportEdit.SendMessage(EM_SCROLLCARET);
    m_reportEdit.Copy();
}

// Writes the report member, not the text of the control, so it also works when the dialog is
// closed. A failed open is logged and shown in a message box; a failed write or close is logged
// and reported through the return value.
bool COvantaSupport::SaveReport(const CString& path)
{
    // Binary mode keeps the C library from expanding line feeds, which would break the two-byte
    // units.
    std::FILE* file = std::fopen(Win32::ToUtf8(path).c_str(), "wb");
    if (!file) {
        // Saved at once, because the logging and string calls that follow may change errno.
        const int cause = errno;
        LOG4CXX_WARN(OvantaSupportLog(), "SaveReport(): cannot open " << Win32::ToUtf8(path) << ": " << std::strerror(cause));
        CString message;
        message.Format(Loaded(IDS_CANNOT_OPEN_FILE), static_cast<LPCWSTR>(path), static_cast<unsigned>(cause));
        MessageBox(message, nullptr, MB_ICONEXCLAMATION);
        return false;
    }
    std::string bytes = "\xFF\xFE";
    bytes += Win32::ToUtf16LeBytes(report);
    bytes.append(2, '\0');
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The stream is buffered, so a full disk may show up only here. The close is a statement of
    // its own, so it also runs after a short write.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
        LOG4CXX_WARN(OvantaSupportLog(), "SaveReport(): writing " << Win32::ToUtf8(path) << " failed");
    return written && closed;
}

void COvantaSupport::OnSave()
{
    const CString name = Loaded(IDS_SAVE_DIAGNOSTICS_NAME);
    CFileDialog dialog(FALSE, L"txt", name,
                       OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST,
                       Loaded(IDS_SAVE_DIAGNOSTICS_FILTER), this);
    // lpstrTitle stores just the pointer, so this string has to outlive DoModal().
    const CString title = Loaded(IDS_SAVE_DIAGNOSTICS_TITLE);
    dialog.m_ofn.lpstrTitle = title;
    if (dialog.DoModal() == IDOK)
        SaveReport(dialog.GetPathName());
}

HBRUSH COvantaSupport::OnCtlColor(CDC* dc, CWnd*, UINT)
{
    // The text background has to match the returned brush, or the letters would sit on differently
    // coloured boxes.
    dc->SetBkColor(::GetSysColor(COLOR_WINDOW));
    dc->SetBkMode(OPAQUE);
    return static_cast<HBRUSH>(m_windowBrush.GetSafeHandle());
}
