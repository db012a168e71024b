// The diagnostics report over a scripted communicator and frame: its
// session, profile and folder lines, every kind of registry value, no
// secret of a signed-in presenter; Copy and Save.
#include "recorder/app/dialogs/ovanta_support.h"

#include "recorder/upload/test_main_frame.h"
#include "recorder/upload/uploader_communicator_interface.h"

#include "foundation/settings/connection_status.h"
#include "foundation/settings/profile_cache.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/mmtypes/wave_format.h"
#include "platform/ui/test_api.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Answers from the four public members; the remaining overrides return fixed values that let the
// class be instantiated. BuildReport() calls just GetSessionUserName() and
// GetCachedUserProfilesRecordSettings() on it.
class ScriptedCommunicator : public IUploaderCommunicator {
public:
    bool SetEndpoint(CString, bool) override { return true; }
    bool SetIgnoreSslErrors(bool) override { return true; }
    bool RestartUploads() override { return true; }
    void RefreshEndpoints() override {}
    bool ShouldIgnoreSslErrors() override { return false; }
    int Authenticate(const CString&, const CString&, CString&, CString&, int&) override { return -1; }
    // Keeps the user and the code but drops the second argument, where the secrecy test passes the
    // password.
    void SetSession(const CString& user, const CString&, const CString&, const CString& code) override
    {
        userName = user;
        authCode = code;
    }
    int SubmitPresentationAs(const CPresentation&, const CCachedLogin&) override { return -1; }
    int SubmitPresentation(const CPresentation&, const CCachedLogin&) override { return -1; }
    bool GetPresentationUrl(CString, CString&, bool&) override { return false; }
    void ClearPresentationUrls() override {}
    CString GetSessionUserName() override { return userName; }
    bool GetLoginType(bool&, CString&, CString&) override { return false; }
    bool IsManagerAlive() override { return true; }
    bool IsEndpointAvailable() override { return true; }
    bool IsUploaderAlive() override { return true; }
    void ClearSession() override {}
    CString GetLastEndpoint() override { return CString(); }
    CString GetTeamId() override { return CString(); }
    CString GetSessionAuthCode() override { return authCode; }
    bool HasValidAuthCode() override { return !authCode.IsEmpty(); }
    CString GetUploaderVersion() override { return CString(); }
    CString GetManagerVersion() override { return CString(); }
    bool HasSession() override { return !userName.IsEmpty(); }
    bool IsDefaultEndpointSslCertificateValid() override { return true; }
    bool GetUpdateActionForClient(bool&, CString&) override { return false; }
    CString GetAvailableClientVersion() override { return CString(); }
    bool HasContactedServerBefore() override { return true; }
    bool HasUploadingPresentations() override { return false; }
    void DelUploadingAndProcessingPresentations() override {}
    bool GetUserProfilesRecordSettings() override { return true; }
    // Empties both arrays before filling them, so the result replaces whatever the caller had in
    // them.
    void GetCachedUserProfilesRecordSettings(CArray<CProfileCacheData>& outProfiles,
                                             CArray<FolderCacheData>& outFolders) override
    {
        outProfiles.RemoveAll();
        outFolders.RemoveAll();
        // Only the title of a profile and the name of a folder reach the report; the other fields
        // are filler.
        for (const CString& title : profiles)
            outProfiles.Add(CProfileCacheData{title, 1, false, false});
        for (const CString& name : folders)
            outFolders.Add(FolderCacheData{L"hash", name});
    }

    CString userName;
    CString authCode;
    std::vector<CString> profiles;
    std::vector<CString> folders;
};

class Frame : public RecorderUploadTest::TestMainFrame {
public:
    explicit Frame(IUploaderCommunicator* communicator) : TestMainFrame(communicator) {}
    // Returns a reference to the member, so a test picks the profile by assigning to selected
    // before the report is built.
    CString& GetSelectedProfileName() override { return selected; }
    CString selected;
};

// ASSERT_EQ leaves only this helper on failure; the calling test runs on and fails at its own
// checks.
void SetValue(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    ASSERT_EQ(::RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

// Checks the opening part of the report word for word, and the later headings by search, since
// what follows them depends on the machine.
TEST(OvantaSupport, TheReportShowsTheSessionProfilesFoldersAndEveryKindOfRegistryValue)
{
    struct Case {
        const char* name;
        CString user, selected;
        std::vector<CString> profiles, folders;
        // The expected text from the first line up to, but not including, the system information.
        std::wstring head;
    };
    // The first case covers the fallbacks Guest and None and the missing folder heading; the
    // second covers both lists, with profiles counted from 1 and folders from 0.
    const Case cases[] = {
        {"guest without a profile", L"", L"", {}, {},
         L"=== Diagnostics ===\r\nLogged in user: Guest\r\nEndpoint: https://ovanta.example.com\r\n"
         L"Selected profile: None\r\n\r\n-- Profiles (0 total) --\r\n"},
        {"signed in", L"ada", L"Biology", {L"Biology", L"Chemistry"}, {L"My Folder", L"- Lectures"},
         L"=== Diagnostics ===\r\nLogged in user: ada\r\nEndpoint: https://ovanta.example.com\r\n"
         L"Selected profile: Biology\r\n\r\n-- Profiles (2 total) --\r\n1) Biology\r\n2) Chemistry\r\n"
         L"-- Folders (2 total) --\r\n0) My Folder\r\n1) - Lectures\r\n"},
    };
    // The endpoint line comes from this singleton and not from the communicator, so it has to be
    // set before the reports are built.
    CConnectionStatus::Instance().SetEndpoint(L"https://ovanta.example.com");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCommunicator communicator;
        communicator.userName = c.user;
        communicator.profiles = c.profiles;
        communicator.folders = c.folders;
        Frame frame(&communicator);
        frame.selected = c.selected;
        // No window is created: BuildReport() works on a temporary dialog object.
        const std::wstring report(COvantaSupport(&frame).BuildReport().GetString());
        // If the marker were missing, find() would return npos and substr() the whole report, so
        // the comparison would fail instead of passing unnoticed.
        EXPECT_EQ(report.substr(0, report.find(L"\r\nSystem Information:\r\n")), c.head);
        EXPECT_NE(report.find(L"\r\nVorlane Recorder Settings:\r\n\r\n"), std::wstring::npos);
        EXPECT_NE(report.find(L"\r\nVorlane Recorder Config File settings: Settings:\r\n\r\nConfig File: "),
                  std::wstring::npos);
    }
}

// Writes one value for each branch of the formatting, then reads them back through the real
// enumeration.
TEST(OvantaSupport, RegistryValuesAreWrittenByKindAndALargeOneIsReadAgain)
{
    HKEY key = nullptr;
    // Creates the key if it does not exist and opens it otherwise; values already in it would stay
    // and upset the total length checked below.
    ASSERT_EQ(::RegCreateKeyEx(HKEY_CURRENT_USER, L"Software\\Vorlane\\Vorlane Recorder\\1.0", 0, nullptr, 0,
                               KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring text = L"C:\\Recordings";
    // The size is in bytes and includes the closing NUL, which must not show up in the expected
    // line.
    SetValue(key, L"Folder", REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    const DWORD dword = 0x2a;
    SetValue(key, L"Monitor", REG_DWORD, &dword, sizeof dword);
    // Zero has its own case because %#x prints it without the 0x prefix.
    const DWORD zero = 0;
    SetValue(key, L"Zero", REG_DWORD, &zero, sizeof zero);
    BYTE format[18] = {};
    // 44100 samples of 4 bytes make 176400 bytes a second; in hexadecimal these are 0xac44 and
    // 0x2b110.
    const WAVEFORMATEX pcm{1, 2, 44100, 176400, 4, 16, 0};
    std::memcpy(format, &pcm, sizeof format);
    SetValue(key, L"AviAudioFmt", REG_BINARY, format, sizeof format);
    // 22050 is 0x5622 and 4000 is 0xfa0. The zero bit depth shows that a zero inside the list is
    // also printed as a bare 0.
    const WAVEFORMATEX mono{0x55, 1, 22050, 4000, 1, 0, 0};
    std::memcpy(format, &mono, sizeof format);
    SetValue(key, L"AsfAudioFmt", REG_BINARY, format, sizeof format);
    // Seventeen bytes are one short of the format structure, and this name is not one of the two
    // that are decoded.
    SetValue(key, L"ShortFmt", REG_BINARY, format, 17);
    // Starts with a decoded name without being equal to it, and is too short as well, so it must
    // not be printed as a format.
    SetValue(key, L"AviAudioFmtCut", REG_BINARY, format, 17);
    // The literal's own closing NUL follows the written one, which makes the double NUL that ends
    // a multi-string. The type has no branch of its own, so the line says Bad Data Type.
    const wchar_t multi[] = L"a\0b\0";
    SetValue(key, L"List", REG_MULTI_SZ, multi, sizeof multi);
    // With its NUL this takes 401 characters, at least 802 bytes, so the first read into the
    // 256-byte buffer returns ERROR_MORE_DATA and the value is read again.
    const std::wstring large(400, L'x');
    SetValue(key, L"Large", REG_SZ, large.c_str(), static_cast<DWORD>((large.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);

    const std::wstring lines(COvantaSupport::BuildRegistryLines().GetString());
    const std::wstring expected[] = {
        L"Folder=C:\\Recordings\r\n",
        L"Monitor=0x2a\r\n",
        L"Zero=0\r\n",
        L"AviAudioFmt=0x1 0x2 0xac44 0x2b110 0x4 0x10\r\n",
        L"AsfAudioFmt=0x55 0x1 0x5622 0xfa0 0x1 0\r\n",
        L"ShortFmt=Bad Data Type\r\n",
        L"AviAudioFmtCut=Bad Data Type\r\n",
        L"List=Bad Data Type\r\n",
        L"Large=" + large + L"\r\n",
    };
    // The order of enumeration is not fixed, so each line is searched for and the lengths are
    // added up. An equal total then rules out extra lines.
    std::size_t total = 0;
    for (const std::wstring& line : expected) {
        EXPECT_NE(lines.find(line), std::wstring::npos) << Win32::ToUtf8(line.substr(0, 40));
        total += line.size();
    }
    EXPECT_EQ(lines.size(), total);
    // Every line of the key reaches the report.
    ScriptedCommunicator communicator;
    Frame frame(&communicator);
    const std::wstring report(COvantaSupport(&frame).BuildReport().GetString());
    EXPECT_NE(report.find(L" Settings:\r\n\r\n" + lines + L"\r\nVorlane Recorder Config File settings:"),
              std::wstring::npos);
}

// Stores a presenter with a password and a code, signs the same one in at the communicator, and
// looks for each secret in the finished report.
TEST(OvantaSupport, TheReportOfASignedInPresenterHoldsNoSecret)
{
    const CString password = L"Correct-Horse-7";
    const CString authCode = L"AUTH-5f1c9e0b7d";
    CProfileCache cache;
    ASSERT_TRUE(cache.SavePresenter(L"ada", L"Ada Lovelace", L"ada@example.com", password, authCode));
    cache.SetActiveUser(L"ada", false, L"ada@example.com", true);
    CString fullName, email, hash, code;
    // Reads through a second cache object to get the hash as it was stored, not a value the test
    // made up.
    ASSERT_TRUE(CProfileCache().GetPresenter(L"ada", fullName, email, hash, code));
    // An empty hash would be found at position 0 and make the search below fail for the wrong
    // reason.
    ASSERT_FALSE(hash.IsEmpty());
    ScriptedCommunicator communicator;
    communicator.SetSession(L"ada", password, L"ada@example.com", authCode);
    Frame frame(&communicator);
    const std::wstring report(COvantaSupport(&frame).BuildReport().GetString());
    // Shows that the report really is about this presenter; without it, a guest report would pass
    // the checks below.
    EXPECT_NE(report.find(L"Logged in user: ada\r\n"), std::wstring::npos);
    for (const CString& secret : {password, authCode, hash})
        EXPECT_EQ(report.find(secret.GetString()), std::wstring::npos) << Win32::ToUtf8(secret);
}

// Gives the dialogs a visible owner window and an application object whose main window is that
// owner, anew for each test.
class SupportDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(owner.CreateEx(0, nullptr, L"Recorder", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr));
        app.m_pMainWnd = &owner;
    }
    void TearDown() override
    {
        // Cleared before the window goes, so the application never points at a destroyed main
        // window.
        app.m_pMainWnd = nullptr;
        owner.DestroyWindow();
        MfcTest::Pump();
    }
    CWinApp app{L"Support Test"};
    CWnd owner;
};

// Drives the real dialog through its modal loop for Copy, then calls SaveReport() directly on the
// closed dialog, once with a writable path and once without.
TEST_F(SupportDialog, CopyFillsTheClipboardAndSaveWritesUtf16WithAMarkAndANul)
{
    ScriptedCommunicator communicator;
    communicator.userName = L"ada";
    Frame frame(&communicator);
    COvantaSupport dialog(&frame, &owner);
    std::wstring shown, copied;
    // DoModal() blocks until the dialog ends, so the steps are handed over beforehand and run
    // inside its loop.
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        // Holds at most 255 characters of the text, which is why the check further down compares
        // just the beginning.
        wchar_t buffer[256] = {};
        ::GetDlgItemText(modal, IDC_SUPPORT_REPORT, buffer, 256);
        shown = buffer;
        ::SendMessage(modal, WM_COMMAND, MAKEWPARAM(IDC_SUPPORT_COPY, BN_CLICKED),
                      reinterpret_cast<LPARAM>(::GetDlgItem(modal, IDC_SUPPORT_COPY)));
        if (::OpenClipboard(modal)) {
            if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
                // The clipboard keeps ownership of this memory: it is copied while locked and not
                // freed here.
                copied = static_cast<const wchar_t*>(::GlobalLock(data));
                ::GlobalUnlock(data);
            }
            ::CloseClipboard();
        }
        ::PostMessage(modal, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // rfind() with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(shown.rfind(L"=== Diagnostics ===\r\nLogged in user: ada\r\n", 0), 0u);
    // The report member outlives the window, so the full text can still be compared after
    // DoModal() has returned.
    EXPECT_EQ(copied, std::wstring(dialog.report.GetString()));

    const std::string path = (Vorlane::Testing::CurrentRoot() / "diag.txt").string();
    // Replacing the member shows that saving uses it and not the control; the accented letter
    // shows that the file is UTF-16.
    dialog.report = L"Line \u00e9\r\n";
    ASSERT_TRUE(dialog.SaveReport(Win32::FromUtf8(path)));
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two bytes of mark, eight characters of two bytes and two bytes of NUL make 20. The length is
    // given explicitly because the constructor would otherwise stop at the first zero byte.
    EXPECT_EQ(bytes, std::string("\xFF\xFE" "L\0i\0n\0e\0 \0\xE9\0\r\0\n\0\0\0", 20));

    Ui::Test::MessageBoxResponder boxes;
    boxes.AnswerAll(IDOK);
    // The folder does not exist and fopen() does not create it, so opening fails with ENOENT,
    // whose value is the 2 in the expected message.
    const CString unwritable = Win32::FromUtf8((Vorlane::Testing::CurrentRoot() / "missing" / "diag.txt").string());
    EXPECT_FALSE(dialog.SaveReport(unwritable));
    // Exactly one box: the failure must neither stay silent nor be shown twice.
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, L"Can't open file " + std::wstring(unwritable.GetString()) + L", error = 2");
}

} // namespace
