/*
 * Tests the download from its parts up to the whole installer run: temporary names, the callback's
 * arithmetic and interfaces, the worker against a local server, the signer check, and finally both
 * download methods. Callbacks and workers built with a null window post to the calling thread's
 * queue, so the tests run them in place and drain that queue to see what a dialog would have
 * received. The later tests replace the surroundings with recorders for message boxes, launches
 * and file dialogs, which must exist before the download starts. The temporary folder and the
 * recorded installer path outlast a case, so loops that depend on them reset them first.
 */
#include "recorder/app/dialogs/update_download.h"

#include "foundation/settings/usb_config.h"
#include "platform/crypto/test_signing.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/launch.h"
#include "platform/ui/test_api.h"
#include "platform/ui/window.h"
#include "platform/ui/message_queue.h"
#include "platform/wininet/test_download_server.h"
#include "platform/win32/folders.h"
#include "platform/win32/text.h"
#include "testing/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <numeric>
#include <vector>

namespace {

// A message reduced to the parts that are compared; the window is left out because the tests post
// without one.
struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Every message posted to this thread so far.
std::vector<Posted> DrainThreadMessages()
{
    std::vector<Posted> out;
    MSG msg{};
    // A window handle of -1 limits PeekMessage to messages that belong to no window, which is
    // where PostMessage puts those sent to a null handle. Removing them also makes this the way to
    // clear leftovers.
    while (PeekMessage(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE))
        out.push_back({msg.message, msg.wParam, msg.lParam});
    return out;
}

// Keeps the order of posting, so tests can compare the exact sequence of bar movements.
std::vector<LPARAM> Steps(const std::vector<Posted>& posted)
{
    std::vector<LPARAM> steps;
    for (const auto& p : posted)
        if (p.message == WM_DOWNLOAD_PROGRESS_STEP)
            steps.push_back(p.lParam);
    return steps;
}

std::vector<HRESULT> Results(const std::vector<Posted>& posted)
{
    std::vector<HRESULT> results;
    for (const auto& p : posted)
        if (p.message == WM_DOWNLOAD_DONE)
            results.push_back(static_cast<HRESULT>(static_cast<std::uint32_t>(p.wParam)));
    return results;
}

// The path ends in a separator, so callers append a file name directly.
CString TempFolder()
{
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, folder);
    return folder;
}

// One byte is written, so a file made here differs from the empty one MakeUniqueTempFileName
// creates.
void Touch(const CString& path) { std::ofstream(Win32::ToUtf8(path)) << "x"; }

// Covers the numbering, its exhaustion and each reason for refusing a name. A refusal must leave
// the caller's path alone, while running out of numbers hands out the last name tried.
TEST(MakeUniqueTempFileName, NumbersPastTakenNamesAndRefusesNamesThatAreNoFileNames)
{
    const CString temp = TempFolder();
    const struct {
        const char* what;
        const wchar_t* url;
        // With 2, Setup.exe, Setup001.exe and Setup002.exe exist, three names in all, so the next
        // free one is Setup003.exe.
        int present;            // -1 none; 0 the plain name; n: the plain name and 001..n
        BOOL result;
        const wchar_t* name;    // expected file name in the temporary folder, null: none handed out
    } cases[] = {
        {"free", L"https://host/dl/Setup.exe", -1, TRUE, L"Setup.exe"},
        {"taken once", L"https://host/dl/Setup.exe", 0, TRUE, L"Setup001.exe"},
        {"three taken", L"https://host/dl/Setup.exe", 2, TRUE, L"Setup003.exe"},
        {"all taken", L"https://host/dl/Setup.exe", 999, FALSE, L"Setup999.exe"},
        {"no dot after the last slash", L"https://host/dl.v2/Setup", -1, FALSE, nullptr},
        {"no slash", L"Setup.exe", -1, FALSE, nullptr},
        {"backslash", L"https://host/dl/..\\..\\Setup.exe", -1, FALSE, nullptr},
        {"dot dot", L"https://host/dl/...exe", -1, FALSE, nullptr},
        {"empty base", L"https://host/dl/.exe", -1, FALSE, nullptr},
        {"control character", L"https://host/dl/Set\nup.exe", -1, FALSE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder starts empty in each case; files from the case before would shift the
        // numbers.
        std::filesystem::remove_all(Win32::ToUtf8(temp));
        std::filesystem::create_directories(Win32::ToUtf8(temp));
        if (c.present >= 0) {
            Touch(temp + L"Setup.exe");
            for (int i = 1; i <= c.present; ++i) {
                CString name;
                name.Format(L"Setup%03d.exe", i);
                Touch(temp + name);
            }
        }
        // A marker that no valid result can equal, so an untouched path can be told from one that
        // was emptied.
        CString path = L"<untouched>";
        EXPECT_EQ(MakeUniqueTempFileName(c.url, path), c.result);
        if (!c.name) {
            EXPECT_EQ(path, CString(L"<untouched>"));
            continue;
        }
        EXPECT_EQ(path, temp + c.name);
        // When all numbers are taken the path is filled in but nothing was created, so the file
        // checks apply to success alone.
        if (c.result) {
            struct stat st {};
            // lstat, so that a link in place of the file would show up as such instead of passing
            // for its target.
            ASSERT_EQ(::lstat(Win32::ToUtf8(path).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(st.st_size, 0);
            // The folder must have been narrowed to its owner as well.
            ASSERT_EQ(::stat(Win32::ToUtf8(temp).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
}

// The steps are differences, so each expected list adds up to the highest share reported. A
// maximum of 0 means the size is unknown and posts nothing.
TEST(DownloadCallback, ProgressBecomesStepsThatAddUpToAHundred)
{
    const struct {
        const char* what;
        // In the row past the maximum, 250 of 100 is capped at 100 and posts the missing 50; the
        // later 300 adds nothing. The row near 4 GiB would overflow a 32-bit product.
        std::vector<std::pair<ULONG, ULONG>> reports;   // progress, maximum
        std::vector<LPARAM> steps;
    } cases[] = {
        {"halves", {{0, 200}, {100, 200}, {200, 200}}, {50, 50}},
        {"no maximum", {{10, 0}, {20, 0}}, {}},
        {"past the maximum", {{50, 100}, {250, 100}, {300, 100}}, {50, 50}},
        {"near 4 GiB", {{0xFFFFFFF0u / 2, 0xFFFFFFF0u}, {0xFFFFFFF0u, 0xFFFFFFF0u}}, {50, 50}},
        {"repeated and smaller", {{30, 100}, {30, 100}, {10, 100}, {100, 100}}, {30, 70}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Messages left by an earlier case or test would otherwise be counted here.
        DrainThreadMessages();
        // Made with new because the last Release deletes the object; its destructor is private, so
        // it could not live on the stack.
        auto* callback = new CDownloadCallback(nullptr);
        for (const auto& [progress, maximum] : c.reports)
            EXPECT_EQ(callback->OnProgress(progress, maximum, BINDSTATUS_DOWNLOADINGDATA, nullptr), S_OK);
        // Returning 0 shows that reporting progress took no reference that stayed behind.
        EXPECT_EQ(callback->Release(), 0u);
        EXPECT_EQ(Steps(DrainThreadMessages()), c.steps);
    }
}

// The text of the redirect decides: an address on the error pages posts the result, an ordinary
// redirect and a null text post nothing.
TEST(DownloadCallback, OnlyARedirectToTheErrorPagesEndsTheDialog)
{
    const struct {
        const wchar_t* text;
        std::vector<HRESULT> results;
    } cases[] = {
        {L"https://host/CustomErrors/Error.aspx?aspxerrorpath=/Setup.exe", {UPDATE_E_NOT_AVAILABLE}},
        {L"https://host/downloads/Setup.exe", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        DrainThreadMessages();
        auto* callback = new CDownloadCallback(nullptr);
        // Progress and maximum are 0, which shows that the redirect branch does not depend on
        // them.
        EXPECT_EQ(callback->OnProgress(0, 0, BINDSTATUS_REDIRECTING, c.text), S_OK);
        callback->Release();
        EXPECT_EQ(Results(DrainThreadMessages()), c.results);
    }
}

// Follows the reference count through both interfaces: it starts at 1, rises with each successful
// QueryInterface, and must be back at 0 after the final Release.
TEST(DownloadCallback, AnswersAsABindingCallbackWithItsSecondInterface)
{
    // The handle is merely stored and returned here, so it needs no real window behind it.
    auto* callback = new CDownloadCallback(reinterpret_cast<HWND>(0x1234));
    IHttpSecurity* security = nullptr;
    ASSERT_EQ(callback->QueryInterface(Com::IidOf<IHttpSecurity>(), reinterpret_cast<void**>(&security)), S_OK);
    HWND window = nullptr;
    EXPECT_EQ(security->GetWindow(Com::IidOf<IHttpSecurity>(), &window), S_OK);
    EXPECT_EQ(window, reinterpret_cast<HWND>(0x1234));
    EXPECT_EQ(security->OnSecurityProblem(ERROR_INTERNET_INVALID_CA), E_ABORT);
    // Two references existed, the constructor's and the one QueryInterface added, so 1 remains.
    EXPECT_EQ(security->Release(), 1u);
    void* other = &window;
    EXPECT_EQ(callback->QueryInterface(Com::IidOf<IWindowForBindingUI>(), &other), S_OK);
    // Gives back the reference from the query above; without it the last Release would not reach
    // 0.
    static_cast<IUnknown*>(other)->Release();
    // An identifier the object does not know. The pointer still holds the earlier address, so the
    // next check proves it was cleared.
    EXPECT_EQ(callback->QueryInterface(GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    DWORD flags = 0;
    EXPECT_EQ(callback->GetBindInfo(&flags, nullptr), S_OK);
    EXPECT_EQ(flags, BINDF_GETNEWESTVERSION);
    EXPECT_EQ(callback->OnStartBinding(0, nullptr), E_NOTIMPL);
    EXPECT_EQ(callback->OnStopBinding(S_OK, nullptr), S_OK);
    EXPECT_EQ(callback->Release(), 0u);
}

// Gives each test its own scratch folder and local download server, and starts it with an empty
// message queue.
class UpdateDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An assertion, since without a listening server the downloads would fail for the wrong
        // reason.
        ASSERT_TRUE(m_server.Listening());
        DrainThreadMessages();
    }

    // The worker run on this thread, its messages posted to this thread.
    std::vector<Posted> RunWorker(const std::string& url, const CString& file)
    {
        // Not deleted here: RunDownloadThread takes ownership. The null dialog sends its messages
        // to this thread's queue.
        auto* arguments = new DownloadThreadArguments{Win32::FromUtf8(url), file, nullptr};
        EXPECT_EQ(RunDownloadThread(arguments), 0u);
        return DrainThreadMessages();
    }

    Vorlane::Testing::ScratchFolder m_folder{"update-download-test"};
    Vorlane::Testing::DownloadServer m_server;
};

// 104857600 bytes are 100 times 1024 times 1024. Multiplied by 100 for the percentage, that
// exceeds 32 bits, so a real transfer exercises the wide product.
TEST_F(UpdateDownloadTest, AHundredMebibytesMoveTheBarEvenlyToExactlyAHundred)
{
    CString file;
    ASSERT_TRUE(MakeUniqueTempFileName(L"https://host/Setup.exe", file));
    const auto posted = RunWorker(m_server.Url("/bytes/104857600/Setup.exe"), file);
    const auto steps = Steps(posted);
    // The steps are gains between whole percentages, so rounding cannot make their sum miss 100.
    EXPECT_EQ(std::accumulate(steps.begin(), steps.end(), LPARAM{0}), 100);
    EXPECT_GE(steps.size(), 50u);   // evenly: no big jumps
    for (LPARAM step : steps)
        EXPECT_LE(step, 3);
    EXPECT_EQ(Results(posted), std::vector<HRESULT>{S_OK});
    ASSERT_FALSE(posted.empty());
    // The result must come last, because it ends the dialog and later steps would have no bar to
    // move.
    EXPECT_EQ(posted.back().message, WM_DOWNLOAD_DONE);
    EXPECT_EQ(std::filesystem::file_size(Win32::ToUtf8(file)), 104857600u);
}

// Each case starts with the empty file that MakeUniqueTempFileName has created, so its absence
// afterwards means the failed download removed it.
TEST_F(UpdateDownloadTest, FailuresEndTheDialogAndLeaveNoPartialFile)
{
    // A certificate for the server's own address whose issuer is not trusted by this process. The
    // callback answers that problem with E_ABORT, which is the result expected below.
    const auto keys = Crypto::Testing::MakeAuthority(m_folder.Path(), "server", "127.0.0.1");
    ASSERT_FALSE(keys.certificate.empty());
    Vorlane::Testing::DownloadServer tls(keys.certificate, keys.key);
    ASSERT_TRUE(tls.Listening());
    const struct {
        const char* what;
        std::string url;
        // The error page yields two results in order: the callback's as soon as the redirect is
        // seen, then the worker's own when the download returns.
        std::vector<HRESULT> results;
    } cases[] = {
        {"error page", m_server.Url("/redirect?to=/CustomErrors/Error404.aspx"),
         {UPDATE_E_NOT_AVAILABLE, INET_E_OBJECT_NOT_FOUND}},
        {"untrusted certificate", tls.Url("/bytes/1000/Setup.exe"), {E_ABORT}},
        {"nothing listens", "http://127.0.0.1:1/Setup.exe", {INET_E_CANNOT_CONNECT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CString file;
        ASSERT_TRUE(MakeUniqueTempFileName(L"https://host/Setup.exe", file));
        EXPECT_EQ(Results(RunWorker(c.url, file)), c.results);
        EXPECT_FALSE(std::filesystem::exists(Win32::ToUtf8(file)));
    }
}

// Varies one thing at a time around a properly signed file: the content, the signature's presence,
// the signer's name, and the root behind it.
TEST_F(UpdateDownloadTest, OnlyTheTrustedPublisherSignsAnInstaller)
{
    const auto& f = m_folder.Path();
    const auto root = Crypto::Testing::MakeAuthority(f, "root", "Test Root");
    // This root is never made trusted: the environment variables set below name the other one. Its
    // signer bears the right name, so that row fails on the chain alone.
    const auto stranger = Crypto::Testing::MakeAuthority(f, "stranger", "Other Root");
    const auto publisher = Crypto::Testing::MakeSigner(f, "publisher", root, "/CN=Vorlane Corporation");
    const auto lower = Crypto::Testing::MakeSigner(f, "lower", root, "/CN=vorlane corporation");
    const auto other = Crypto::Testing::MakeSigner(f, "other", root, "/CN=Vorlane Corporation Ltd");
    const auto untrusted = Crypto::Testing::MakeSigner(f, "untrusted", stranger, "/CN=Vorlane Corporation");
    ASSERT_FALSE(untrusted.certificate.empty());
    ::setenv("SSL_CERT_FILE", root.certificate.c_str(), 1);
    ::setenv("SSL_CERT_DIR", (f / "none").c_str(), 1);

    const std::vector<std::uint8_t> payload(5000, 0x90);
    auto tampered = Crypto::Testing::SignedBytes(payload, publisher, f);
    // Inverts one payload byte after signing, so the signature is present and well formed but no
    // longer matches the content.
    tampered[10] ^= 0xFF;
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        BOOL result;
    } cases[] = {
        {"publisher", Crypto::Testing::SignedBytes(payload, publisher, f), TRUE},
        {"tampered", tampered, FALSE},
        {"unsigned", payload, FALSE},
        {"name in another case", Crypto::Testing::SignedBytes(payload, lower, f), FALSE},
        {"longer name", Crypto::Testing::SignedBytes(payload, other, f), FALSE},
        {"unknown root", Crypto::Testing::SignedBytes(payload, untrusted, f), FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = f / "Setup.exe";
        // Every case overwrites the same path, so the differing answers come from the bytes and
        // not from the name.
        ASSERT_TRUE(Crypto::Testing::WriteBytes(path, c.bytes));
        EXPECT_EQ(IsSignedByPublisher(Win32::FromUtf8(path.string())), c.result);
    }
    // A file that cannot be opened counts as not signed.
    EXPECT_FALSE(IsSignedByPublisher(Win32::FromUtf8((f / "missing.exe").string())));
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
}

// A plain window that stands for the main frame: what was posted to it.
class FrameStandIn {
public:
    // STATIC is a window class the system provides, so no class has to be registered; the window
    // is never shown.
    FrameStandIn() { m_window = ::CreateWindowExW(0, L"STATIC", L"frame", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr); }
    ~FrameStandIn() { ::DestroyWindow(m_window); }
    HWND Handle() const { return m_window; }
    // Takes the messages it finds off the queue, so a second call reports only closes posted since
    // the first.
    bool ClosePosted() const
    {
        MSG msg{};
        bool posted = false;
        // The filter lets just WM_CLOSE through and leaves other messages of the window where they
        // are.
        while (PeekMessage(&msg, m_window, WM_CLOSE, WM_CLOSE, PM_REMOVE))
            posted = true;
        return posted;
    }

private:
    HWND m_window = nullptr;
};

// Gives an empty string when no path is recorded, so tests compare one value for both outcomes.
std::wstring Recorded()
{
    CString path;
    return GetLastDownloadedUpdater(path) ? std::wstring(static_cast<LPCWSTR>(path)) : std::wstring();
}

// Runs the whole installer path for files that differ in signer and content, and once with a shell
// that refuses. The launch, the closing of the frame, the message box and the file's mode must
// agree with each other.
TEST_F(UpdateDownloadTest, OnlyAnInstallerOfThePublisherStartsAndClosesTheFrame)
{
    const auto& f = m_folder.Path();
    const auto root = Crypto::Testing::MakeAuthority(f, "root", "Test Root");
    const auto stranger = Crypto::Testing::MakeAuthority(f, "stranger", "Other Root");
    const auto publisher = Crypto::Testing::MakeSigner(f, "publisher", root, "/CN=Vorlane Corporation");
    const auto lower = Crypto::Testing::MakeSigner(f, "lower", root, "/CN=vorlane corporation");
    const auto untrusted = Crypto::Testing::MakeSigner(f, "untrusted", stranger, "/CN=Vorlane Corporation");
    ASSERT_FALSE(untrusted.certificate.empty());
    ::setenv("SSL_CERT_FILE", root.certificate.c_str(), 1);
    ::setenv("SSL_CERT_DIR", (f / "none").c_str(), 1);

    const std::vector<std::uint8_t> payload(20000, 0xC3);
    auto tampered = Crypto::Testing::SignedBytes(payload, publisher, f);
    // A single flipped bit is enough to break the signature.
    tampered[100] ^= 0x01;
    const CString temp = TempFolder();
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // What the shell returns: 42 lies above 32 and means started, while SE_ERR_ACCESSDENIED is
        // 5 and means failure.
        UINT_PTR shellAnswer;
        // Tells whether a launch was attempted, not whether it worked; in the row with the failing
        // shell this is true while closed is false.
        bool started;
        bool closed;
    } cases[] = {
        {"publisher", Crypto::Testing::SignedBytes(payload, publisher, f), 42, true, true},
        {"publisher, the shell fails", Crypto::Testing::SignedBytes(payload, publisher, f), SE_ERR_ACCESSDENIED, true,
         false},
        {"tampered", tampered, 42, false, false},
        {"unsigned", payload, 42, false, false},
        {"signer name in another case", Crypto::Testing::SignedBytes(payload, lower, f), 42, false, false},
        {"unknown root", Crypto::Testing::SignedBytes(payload, untrusted, f), 42, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Win32::ToUtf8(temp));
        std::filesystem::create_directories(Win32::ToUtf8(temp));
        // Cleared so that the path read back below must come from this run.
        SetLastDownloadedUpdater(L"");
        m_server.Serve("Setup.exe", c.bytes);
        FrameStandIn frame;
        Win32::LaunchRecorder launches;
        launches.Answer(c.shellAnswer);
        Ui::Test::MessageBoxResponder boxes;
        // A rejected installer is reported with the same text as a failed download. A shell
        // failure shows no box, so none is expected there.
        if (!c.started)
            boxes.Expect(IDOK, L"Please check your internet connection and try again.");

        CUpdateInstallerDownload download(Win32::FromUtf8(m_server.Url("/file/Setup.exe")), frame.Handle());
        // TRUE even when the file is rejected, because a temporary name was found.
        EXPECT_TRUE(download.DownloadAndRunInstaller());

        const std::wstring installer = static_cast<LPCWSTR>(temp + L"Setup.exe");
        // Holds for the rejected files too, since the path is recorded before the signature is
        // checked.
        EXPECT_EQ(Recorded(), installer);
        EXPECT_EQ(boxes.Pending(), 0u);
        EXPECT_EQ(boxes.Calls().size(), c.started ? 0u : 1u);
        const auto started = launches.Launches();
        ASSERT_EQ(started.size(), c.started ? 1u : 0u);
        EXPECT_EQ(frame.ClosePosted(), c.closed);
        struct stat st {};
        // The file must still exist in every case; rejection leaves it on disk.
        ASSERT_EQ(::lstat(Win32::ToUtf8(installer.c_str()).c_str(), &st), 0);
        // Execute permission comes after the signature check, so a rejected file keeps the mode it
        // was created with, and a refused launch still leaves 0700.
        EXPECT_EQ(st.st_mode & 0777, c.started ? 0700u : 0600u);
        if (c.started) {
            EXPECT_EQ(started[0].program, installer);
            // The installer is started without arguments.
            EXPECT_TRUE(started[0].arguments.empty());
            EXPECT_EQ(started[0].showCommand, SW_SHOWNORMAL);
        }
    }
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
}

// Covers what goes wrong before there is a complete file. The three download failures show a box
// and return TRUE; the missing file name returns FALSE without a box, leaving the message to the
// caller.
TEST_F(UpdateDownloadTest, AFailedDownloadShowsWhyAndRecordsAndStartsNothing)
{
    const CString temp = TempFolder();
    const struct {
        const char* what;
        // The error page's address ends in "x=/Setup.exe" so that the text after its last '/'
        // gives the file name Setup.exe. The last row has no dot after its last '/', so no name
        // can be formed.
        std::string url;
        const wchar_t* box;   // part of the box's text; null: no box
        BOOL result;
    } cases[] = {
        {"missing on the server", m_server.Url("/missing/Setup.exe"), L"try again.", TRUE},
        {"error page", m_server.Url("/redirect?to=/CustomErrors/Error404.aspx&x=/Setup.exe"),
         L"The update is currently not available.", TRUE},
        {"nothing listens", "http://127.0.0.1:1/Setup.exe", L"Please check your internet connection", TRUE},
        {"no file name", m_server.Url("/downloads/setup"), nullptr, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Win32::ToUtf8(temp));
        std::filesystem::create_directories(Win32::ToUtf8(temp));
        SetLastDownloadedUpdater(L"");
        FrameStandIn frame;
        Win32::LaunchRecorder launches;
        Ui::Test::MessageBoxResponder boxes;
        if (c.box)
            boxes.Expect(IDOK, c.box);
        CUpdateInstallerDownload download(Win32::FromUtf8(c.url), frame.Handle());
        EXPECT_EQ(download.DownloadAndRunInstaller(), c.result);
        EXPECT_EQ(boxes.Pending(), 0u);
        EXPECT_EQ(boxes.Calls().size(), c.box ? 1u : 0u);
        // The path is recorded after a successful download, so a failure leaves it as cleared
        // above.
        EXPECT_EQ(Recorded(), L"");
        EXPECT_TRUE(launches.Launches().empty());
        EXPECT_FALSE(frame.ClosePosted());
    }
}

// Runs the portable branch with the file dialog answered and then cancelled. Both return TRUE;
// what tells them apart is whether the target file exists.
TEST_F(UpdateDownloadTest, ThePortableSaveDialogSavesTheZipAndStartsNothing)
{
    // The content is no real archive, which does not matter because nothing opens or checks the
    // download on this path.
    m_server.Serve("Portable.zip", std::vector<std::uint8_t>(3000, 0x5A));
    const auto url = Win32::FromUtf8(m_server.Url("/file/Portable.zip"));
    const auto target = m_folder.Path() / "Saved.zip";
    const struct {
        const char* what;
        bool cancel;
    } cases[] = {{"saved", false}, {"cancelled", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file saved by the first case, which would otherwise make the cancelled case
        // look as if it had saved.
        std::filesystem::remove(target);
        SetLastDownloadedUpdater(L"");
        FrameStandIn frame;
        Win32::LaunchRecorder launches;
        Ui::Test::MessageBoxResponder boxes;
        Ui::Test::FileDialogResponder files;
        if (c.cancel)
            files.Cancel();
        else
            files.Answer(Win32::FromUtf8(target.string()).GetString());
        CUpdateInstallerDownload download(url, frame.Handle());
        EXPECT_TRUE(download.DownloadInstallerAs());
        const auto calls = files.Calls();
        // Cancelling must still have shown the dialog once, so the checks of its setup apply to
        // both cases.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(calls[0].save);
        EXPECT_EQ(calls[0].filter, L"Zip files|*.zip");
        // Name and extension are taken from the end of the URL, not from the target the dialog
        // answers with.
        EXPECT_EQ(calls[0].defaultName, L"Portable.zip");
        EXPECT_EQ(calls[0].defaultExtension, L"zip");
        EXPECT_TRUE(calls[0].flags & OFN_HIDEREADONLY);
        EXPECT_TRUE(calls[0].flags & OFN_OVERWRITEPROMPT);
        EXPECT_EQ(std::filesystem::exists(target), !c.cancel);
        if (!c.cancel) {
            EXPECT_EQ(std::filesystem::file_size(target), 3000u);
        }
        // Neither saving nor cancelling shows a message, starts a program, records an installer or
        // closes the frame.
        EXPECT_TRUE(boxes.Calls().empty());
        EXPECT_TRUE(launches.Launches().empty());
        EXPECT_EQ(Recorded(), L"");
        EXPECT_FALSE(frame.ClosePosted());
    }
}

} // namespace
