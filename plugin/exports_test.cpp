/*
 * Tests the plug-in at three levels: the application class in this process, the built library
 * through its exports, and the library driven by the editor host. TestHost stands for the editor
 * and records the calls it gets, while FakeUploaderPipe answers the tasks the controller sends.
 * Run blocks in a modal dialog, so a test first registers a callback that closes the dialog and
 * then starts the run. Afterwards it compares the host's record, the uploader's requests and a
 * picture of the dialog with what is expected.
 */
#include "plugin/ovanta_plugin_app.h"

#include "plugin/controller_test_support.h"
#include "plugin/plugin_strings.h"
#include "plugin/resources/plugin_resources.h"

#include "platform/outside/editorhost/editor_host.h"

#include "platform/ui/styles.h"
#include "platform/ui/test_api.h"
#include "platform/ui/window.h"
#include "platform/win32/module.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"

#include "recorder/upload/upload_test_support.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A small editor: hands out a production and records what the plug-in calls.
class TestHost final : public IPluginHost {
public:
    // The text GetProductionInfo hands out; a test sets it before the run.
    CString productionInfo;
    CString metaDataList;
    // When false, QueryInterface refuses IPluginHost but still answers IUnknown, like an editor
    // that lacks the interface.
    bool offerPluginHost = true;
    // A host that reports this length instead of the text's (0: the text's).
    int reportedLength = 0;
    int phaseFinished = 0;
    std::vector<float> progress;
    // The numbers of the interface methods that were called, without order or repeats. A test
    // compares the whole set, so a call it does not expect shows up as an extra number.
    std::set<int> slots;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // The out pointer is already null at this point, so a refused request leaves the caller
        // with null and not with an old value.
        if (iid == IID_IUnknown || (offerPluginHost && iid == IID_IPluginHost)) {
            *object = static_cast<IPluginHost*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // The counts are constant because the test owns the host, mostly on its stack; a Release must
    // not delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE PluginPhaseFinished() override
    {
        slots.insert(3);
        ++phaseFinished;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProgress(float percent) override
    {
        slots.insert(5);
        progress.push_back(percent);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMetaDataList(wchar_t* buffer, int* length) override
    {
        slots.insert(17);
        return HandOut(metaDataList, buffer, length);
    }
    HRESULT STDMETHODCALLTYPE GetProductionInfo(wchar_t* buffer, int* length) override
    {
        slots.insert(25);
        return HandOut(productionInfo, buffer, length);
    }
    HRESULT STDMETHODCALLTYPE GetMetaDataValue(const wchar_t*, int, wchar_t* buffer, int* length) override
    {
        slots.insert(30);
        // Any single value that is asked for comes back as an empty text.
        return HandOut(CString(), buffer, length);
    }

// Makes one reserved method from its two-digit number, which is pasted into the name and into the
// message. A call to it fails the test at once but still returns E_NOTIMPL, so the run can go on
// to its end.
#define FILLER(n)                                                                                                    \
    HRESULT STDMETHODCALLTYPE Reserved##n() override                                                                 \
    {                                                                                                                \
        ADD_FAILURE() << "the plug-in called slot " #n;                                                              \
        return E_NOTIMPL;                                                                                            \
    }
    FILLER(04) FILLER(06) FILLER(07) FILLER(08) FILLER(09) FILLER(10) FILLER(11) FILLER(12) FILLER(13) FILLER(14)
    FILLER(15) FILLER(16) FILLER(18) FILLER(19) FILLER(20) FILLER(21) FILLER(22) FILLER(23) FILLER(24) FILLER(26)
    FILLER(27) FILLER(28) FILLER(29)
#undef FILLER

private:
    // Serves calls in two steps. A null buffer asks for the length, which leaves out the closing
    // zero; a second call with a buffer copies at most *length characters. A text of 5 with a
    // length of 5 is copied without a zero, while a length of 8 puts the zero at index 5.
    HRESULT HandOut(const CString& text, wchar_t* buffer, int* length)
    {
        if (!length)
            return E_POINTER;
        if (!buffer) {
            *length = reportedLength ? reportedLength : text.GetLength();
            return S_OK;
        }
        const int count = std::min(*length, text.GetLength());
        std::copy_n(text.GetString(), count, buffer);
        if (count < *length)
            buffer[count] = L'\0';
        return S_OK;
    }
};

// Builds the XML the editor hands out, with one element for each file. Paths go in as they are, so
// a case with & or < in a path has to pass it already escaped.
CString ProductionInfo(const std::vector<CString>& files)
{
    CString text = L"<ProductionInfo>";
    for (const CString& file : files)
        text += L"<FilenameWithPath>" + file + L"</FilenameWithPath>";
    return text + L"</ProductionInfo>";
}

// Copies the MFC array into a vector, which gtest can compare and print as a whole.
std::vector<CString> Files(const CStringArray& files)
{
    std::vector<CString> list;
    for (INT_PTR i = 0; i < files.GetSize(); ++i)
        list.push_back(files[i]);
    return list;
}

using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::ReceivedRequest;

// The link of the reviewed picture of the cloud state.
constexpr wchar_t kLink[] = L"https://ovanta.example/Play/1a2b?x=\"}{";

// An uploader that answers the hand-off with uploadReply and every link
// request with a cloud link.
FakeUploaderPipe::Script Uploader(const wchar_t* uploadReply)
{
    // The script keeps its own CString, so it does not depend on the caller's pointer when a
    // request arrives later.
    const CString reply = uploadReply;
    return [reply](const ReceivedRequest& request) {
        if (request.taskName == L"Upload")
            return FakeUploaderPipe::Reply(reply);
        // The reply is a list of name=value pairs, each ended by a semicolon. The link holds =, a
        // quote and braces, so it also tests that the value passes through unharmed.
        if (request.taskName == L"GetPresentationUrl")
            return FakeUploaderPipe::Reply(CString(L"ErrorCode=0;FromVorlaneCloud=1;PresentationUrl=") + kLink + L";");
        return FakeUploaderPipe::Reply(L"");
    };
}

// Lists the task names in the order in which the pipe holds the requests, so that a comparison
// checks the order as well.
std::vector<CString> Tasks(const FakeUploaderPipe& pipe)
{
    std::vector<CString> tasks;
    for (const ReceivedRequest& request : pipe.Requests())
        tasks.push_back(request.taskName);
    return tasks;
}

// What the results dialog that Run showed looked like when it was closed.
struct ShownResults {
    // Stays false when the callback did not run, which lets a test tell a missing dialog from an
    // empty one.
    bool shown = false;
    // Read while the dialog is open, since its window is gone once the run returns.
    HWND owner = nullptr;
    std::wstring mainButton;
    Ui::Test::Image picture;
};

// Runs run(), which shows the results dialog; the dialog is closed with
// Escape once it shows an outcome. Shared state: a dialog that never opens
// leaves the callback to a later loop.
int RunAndClose(const std::function<int()>& run, ShownResults& shown)
{
    // Held by this function and by the callback together. A reference to a local would dangle if
    // the callback ran after this function had returned.
    auto state = std::make_shared<ShownResults>();
    Ui::Test::RunInNextModalLoop([state](HWND window) {
        state->shown = true;
        state->owner = ::GetWindow(window, GW_OWNER);
        const HWND mainButton = ::GetDlgItem(window, IDC_RESULTS_VIEW);
        // The main button becomes visible with the outcome, so waiting for it keeps the text and
        // the picture from being taken while the dialog is still connecting.
        PluginTest::PumpUntil([&] { return ::IsWindowVisible(mainButton) != FALSE; });
        wchar_t text[64] = {};
        ::GetWindowTextW(mainButton, text, 64);
        state->mainButton = text;
        state->picture = Ui::Test::RenderWindow(window);
        ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    });
    // Blocks until the callback has closed the dialog, so the state is complete when it is copied
    // below.
    const int result = run();
    shown = *state;
    return result;
}

// The variant for tests that hold the application object themselves and do not go through an
// export.
int RunAndClose(CYarbekPluginApp& app, ShownResults& shown)
{
    return RunAndClose([&app] { return app.Run(); }, shown);
}

class PluginAppRun : public ::testing::Test {
protected:
    void SetUp() override { RegisterPluginStrings(nullptr); }
};

TEST(PluginApp, TheRegistryKeyLosesALeadingSoftwareInAnyCase)
{
    // The prefix is dropped when it stands at the start and its backslash follows, in any case.
    // Software alone and a Software further along stay as they are, and null gives an empty key.
    const struct {
        const wchar_t* given;
        const wchar_t* key;
    } cases[] = {
        {L"Software\\Brisolt\\Editor", L"Brisolt\\Editor"},
        {L"SOFTWARE\\Brisolt", L"Brisolt"},
        {L"sOfTwArE\\B", L"B"},
        {L"Software\\", L""},
        {L"Software", L"Software"},
        {L"Soft", L"Soft"},
        {L"Brisolt\\Software\\Editor", L"Brisolt\\Software\\Editor"},
        {L"", L""},
        {nullptr, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CYarbekPluginApp::ApplicationRegistryKey(c.given), c.key) << (c.given ? Win32::ToUtf8(c.given) : "null");

    CYarbekPluginApp app;
    TestHost host;
    app.Initialize(&host, L"SOFTWARE\\Brisolt\\Editor");
    EXPECT_STREQ(app.m_pszRegistryKey, L"Brisolt\\Editor");
    // The profile lies under the application's name in that key.
    EXPECT_TRUE(app.WriteProfileString(L"Ovanta", L"Probe", L"1"));
    HKEY key = nullptr;
    // MFC puts Software in front of the registry key itself. Had the given prefix been kept, the
    // value would lie under Software\SOFTWARE and this key would not open.
    const std::wstring path = std::wstring(L"Software\\Brisolt\\Editor\\") + app.m_pszAppName + L"\\Ovanta";
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(PluginApp, TextsAreCopiedCutAndEnded)
{
    // The name has 13 characters, so 14 is the exact fit with its zero. A size of 6 leaves room
    // for 5 characters, 1 for the zero alone, and zero or less must leave the buffer untouched.
    const struct {
        int chars;
        const wchar_t* expected; // null: nothing written
    } cases[] = {{100, L"Yarbek Plugin"}, {14, L"Yarbek Plugin"}, {6, L"Yarbe"}, {1, L""}, {0, nullptr}, {-3, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chars);
        wchar_t buffer[128];
        // The filler shows how far the copy wrote: it must still stand right after the closing
        // zero, or at index 0 when nothing may be written.
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        CYarbekPluginApp::CopyText(kPluginDisplayName, buffer, c.chars);
        if (!c.expected) {
            EXPECT_EQ(buffer[0], L'#');
        } else {
            EXPECT_STREQ(buffer, c.expected);
            EXPECT_EQ(buffer[wcslen(c.expected) + 1], L'#') << "nothing past the zero";
        }
    }
    // A null buffer must simply be accepted; there is nothing to compare afterwards.
    CYarbekPluginApp::CopyText(kPluginDisplayName, nullptr, 100);
}

TEST_F(PluginAppRun, RunTakesTheProducedFilesAndSkipsTheProductionInfo)
{
    // Each case gives the host's XML, the length it reports and the files that must remain. A
    // length of 20 cuts the text four characters after the 16 of the opening tag, so no file name
    // is left, while 4096 is more than enough and loses nothing. A negative length and one just
    // over 16 Mi must yield no files.
    const struct {
        const char* what;
        CString info;
        int reportedLength;
        std::vector<CString> files;
    } cases[] = {
        {"video and its production info",
         ProductionInfo({L"/p/movie.mp4", L"/p/ProductionInfo.XML", L"/p/notes.xml"}), 0,
         {L"/p/movie.mp4", L"/p/notes.xml"}},
        {"escaped path", ProductionInfo({L"/p/R&amp;D &lt;1&gt;.mp4"}), 0, {L"/p/R&D <1>.mp4"}},
        {"only the production info", ProductionInfo({L"/p/productioninfo.xml"}), 0, {}},
        {"no list", L"<ProductionInfo/>", 0, {}},
        {"a negative length", ProductionInfo({L"/p/movie.mp4"}), -5, {}},
        {"a length over 16 Mi", ProductionInfo({L"/p/movie.mp4"}), 16 * 1024 * 1024 + 1, {}},
        {"a length longer than the text", ProductionInfo({L"/p/movie.mp4"}), 4096, {L"/p/movie.mp4"}},
        {"a length shorter than the text", ProductionInfo({L"/p/movie.mp4"}), 20, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CYarbekPluginApp app;
        TestHost host;
        host.productionInfo = c.info;
        host.reportedLength = c.reportedLength;
        app.Initialize(&host, L"Software\\Brisolt");
        // The pipe exists before the login is queued and the run begins, so that no request finds
        // it missing.
        FakeUploaderPipe pipe(Uploader(L"SUCCESS"));
        // Queued before Run, so that the run has an account to work with and goes on to the
        // results dialog without a user.
        app.GetController()->QueueUseSavedLogin(L"ann", L"ann@x.example", L"code", L"Ann");
        ShownResults shown;
        EXPECT_EQ(RunAndClose(app, shown), TRUE);
        EXPECT_TRUE(shown.shown);
        EXPECT_EQ(Files(app.ProducedFiles()), c.files);
        // Holds for the cases without files too: the editor is told once that the phase is over,
        // whatever the production held.
        EXPECT_EQ(host.phaseFinished, 1);
        // Run must not return with the controller's call thread still going, since app is
        // destroyed at the end of this pass.
        EXPECT_FALSE(app.GetController()->IsCallThreadStarted());
    }
}

TEST_F(PluginAppRun, RunHandsTheProductionOverInTheResultsDialogAndEndsThePhaseOnce)
{
    // The slots tell the outcomes apart: 25 hands out the production, 5 takes the progress and 3
    // ends the phase. A refused hand-off reports no progress, so 5 is missing there, yet the phase
    // still ends.
    const struct {
        const char* what;
        const wchar_t* uploadReply;
        std::vector<float> progress;
        const wchar_t* mainButton;
        std::vector<CString> tasks; // less the link requests
        std::set<int> slots;
        const char* golden; // nothing but the plug-in starts the pictures' drawing
    } cases[] = {
        {"the uploader takes the job", L"SUCCESS", {100.0f}, L"View Now",
         {L"Upload", L"RestartUploads", L"ClearPresentationUrls"}, {3, 5, 25}, "results_cloud_link"},
        {"the uploader refuses the job", L"FAILED TO CREATE JOB FILE", {}, L"OK", {L"Upload", L"RestartUploads"},
         {3, 25}, "results_hand_off_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before app, so it is destroyed after it and the owner window outlives the
        // plug-in's use of it.
        EditorHost::CEditorHost editor(EditorHost::Production{});
        CYarbekPluginApp app;
        TestHost host;
        host.productionInfo = ProductionInfo({L"/p/movie.mp4", L"/p/ProductionInfo.xml"});
        app.Initialize(&host, L"Software\\Brisolt");
        // Must come before Run, which takes the owner of the results dialog from here.
        app.SetMainWndHandle(editor.MainWindow());
        FakeUploaderPipe pipe(Uploader(c.uploadReply));
        app.GetController()->QueueUseSavedLogin(L"ann", L"ann@x.example", L"code", L"Ann");
        ShownResults shown;
        EXPECT_EQ(RunAndClose(app, shown), TRUE);
        EXPECT_TRUE(shown.shown);
        EXPECT_EQ(shown.owner, editor.MainWindow()) << "the editor's window is the dialog's parent";
        EXPECT_EQ(shown.mainButton, c.mainButton);
        EXPECT_EQ(host.progress, c.progress);
        EXPECT_EQ(host.phaseFinished, 1);
        // Closed at once: what the dialog queued as it closed still reaches the uploader.
        std::vector<CString> tasks = Tasks(pipe);
        // The link requests are taken out, so the comparison does not depend on how many of them
        // were sent before the dialog closed.
        tasks.erase(std::remove(tasks.begin(), tasks.end(), CString(L"GetPresentationUrl")), tasks.end());
        EXPECT_EQ(tasks, c.tasks);
        EXPECT_EQ(host.slots, c.slots);
        EXPECT_FALSE(app.GetController()->IsCallThreadStarted());
        // The dialog is gone by now, so the controller must not keep a pointer to it.
        EXPECT_EQ(app.GetController()->GetCurrentDialog(), nullptr);
        Vorlane::Testing::ExpectMatchesGolden(shown.picture, VORLANE_PLUGIN_GOLDEN_DIR, c.golden);
        app.PluginCleanup();
    }
}

// The user closes the dialog while it connects; the uploader answers the
// hand-off only once the dialog has gone.
TEST_F(PluginAppRun, AHandOffAnsweredAfterTheDialogClosedIsStillReportedOnce)
{
    const struct {
        const char* what;
        const wchar_t* uploadReply;
        std::vector<float> progress;
    } cases[] = {
        {"the uploader takes the job", L"SUCCESS", {100.0f}},
        {"the uploader refuses the job", L"FAILED TO CREATE JOB FILE", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CYarbekPluginApp app;
        TestHost host;
        host.productionInfo = ProductionInfo({L"/p/movie.mp4"});
        app.Initialize(&host, L"Software\\Brisolt");
        // Taken once, ahead of the pipe, whose handler uses it during the run. The pipe is
        // declared after app and therefore destroyed before the controller's owner.
        const Controller* controller = app.GetController();
        const CString reply = c.uploadReply;
        FakeUploaderPipe pipe([controller, reply](const ReceivedRequest& request) {
            if (request.taskName != L"Upload")
                return FakeUploaderPipe::Reply(L"");
            // Holds the reply back until the dialog is gone, which forces the late answer each
            // time and does not leave it to chance. Without the wait the uploader could answer
            // while the dialog is still open.
            while (controller->GetCurrentDialog() != nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return FakeUploaderPipe::Reply(reply);
        });
        app.GetController()->QueueUseSavedLogin(L"ann", L"ann@x.example", L"code", L"Ann");
        // Shared with the callback for the same reason as in RunAndClose. Here the dialog is
        // closed at once, without waiting for an outcome.
        auto closed = std::make_shared<bool>(false);
        Ui::Test::RunInNextModalLoop([closed](HWND window) {
            *closed = true;
            ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(app.Run(), TRUE);
        EXPECT_TRUE(*closed);
        // The reply came after the dialog had closed, so a progress of 100 shows that Run waited
        // for it before it returned.
        EXPECT_EQ(host.progress, c.progress);
        EXPECT_EQ(host.phaseFinished, 1);
        // Checks the first task alone, since what follows the hand-off is not the subject here.
        EXPECT_EQ(Tasks(pipe).front(), L"Upload");
    }
}

TEST(PluginApp, PreProductionWorkWithoutASignInEndsThePhaseOnceAndDropsTheController)
{
    CYarbekPluginApp app;
    TestHost host;
    app.Initialize(&host, L"Software\\Brisolt");
    // Checked first, so that the null further down proves that PreProductionWork dropped the
    // controller and not that there was none.
    ASSERT_NE(app.GetController(), nullptr);
    EXPECT_EQ(app.PreProductionWork(), FALSE);
    EXPECT_EQ(host.phaseFinished, 1);
    EXPECT_EQ(app.GetController(), nullptr);
    EXPECT_TRUE(app.GetUserEmail().IsEmpty());
    // Slot 25 is missing, so the production was not even asked for without a sign-in.
    EXPECT_EQ(host.slots, (std::set<int>{3}));
}

TEST(PluginApp, AnEditorWithoutTheInterfaceOrAControllerIsRefusedQuietly)
{
    {
        CYarbekPluginApp app;
        TestHost host;
        // Set before Initialize, where the plug-in asks the host for its interface.
        host.offerPluginHost = false;
        app.Initialize(&host, L"Software\\Brisolt");
        EXPECT_EQ(app.Host(), nullptr);
        EXPECT_EQ(app.PreProductionWork(), FALSE);
        // Run answers TRUE even when it has nothing to work with, while PreProductionWork answers
        // FALSE.
        EXPECT_EQ(app.Run(), TRUE);
        EXPECT_EQ(host.phaseFinished, 0);
        EXPECT_TRUE(host.slots.empty());
    }
    {
        CYarbekPluginApp app;
        // A null host and a null key together must be accepted, and the calls after it must still
        // answer.
        app.Initialize(nullptr, nullptr);
        EXPECT_EQ(app.PreProductionWork(), FALSE);
        EXPECT_EQ(app.Run(), TRUE);
    }
    {
        // Nothing before Initialize.
        CYarbekPluginApp app;
        // The methods are called on a new object, so they have to cope with a host and a
        // controller that were never set.
        EXPECT_TRUE(app.GetUserEmail().IsEmpty());
        EXPECT_EQ(app.PreProductionWork(), FALSE);
        EXPECT_EQ(app.Run(), TRUE);
        app.PluginCleanup();
    }
}

// The deliverable, loaded by path into this process.
class OvantaPluginModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loads the built library by its full path, so its own module state, resources and strings
        // are in use and not those linked into the test.
        module = LoadLibraryW(std::filesystem::path(VORLANE_OVANTA_PLUGIN).wstring().c_str());
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override
    {
        // gtest calls TearDown even when the assertion in SetUp failed, so the handle can be null
        // here.
        if (module)
            FreeLibrary(module);
    }
    template <class T>
    T Export(const char* name)
    {
        // The lookup knows nothing of the signature: T must match the export exactly, or the call
        // goes wrong at run time. A missing name is reported and returned as null, so callers
        // check the pointer before they use it.
        auto function = reinterpret_cast<T>(GetProcAddress(module, name));
        EXPECT_NE(function, nullptr) << name;
        return function;
    }
    HMODULE module = nullptr;
};

TEST_F(OvantaPluginModule, ExportsTheNineNamesAndNothingElse)
{
    // Lists the defined symbols of the dynamic table, which is what a program that loads the
    // library can find.
    const std::string command = std::string("nm -D --defined-only ") + VORLANE_OVANTA_PLUGIN;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // A line reads address, type letter, name. In "0000 T RunPlugin" the last space is at 6,
        // so the type is at 5 and the name starts at 7; the length, counted up to the last
        // character that is not a line end, comes to 9.
        const auto space = text.find_last_of(' ');
        const std::string name = text.substr(space + 1, text.find_last_not_of("\r\n") - space);
        const char type = space >= 1 ? text[space - 1] : '?';
        // Keeps global code, data and weak symbols. Other kinds, such as the absolute symbols that
        // name versions, are not exports a caller would use.
        if (type == 'T' || type == 'W' || type == 'D' || type == 'B' || type == 'V' || type == 'i')
            names.insert(name);
    }
    // A failed nm would otherwise look like a library with missing exports.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(names, (std::set<std::string>{"CheckForUpdate", "GetUserEmail", "HostVersion", "Initialize",
                                             "PluginCleanup", "PreProductionWork", "ReportPluginName", "RunPlugin",
                                             "SetMainWndHandle"}));
}

TEST_F(OvantaPluginModule, RunPluginShowsTheModulesOwnResultsDialogAndEndsThePhaseOnce)
{
    const auto initialize = Export<void (*)(IUnknown*, const wchar_t*)>("Initialize");
    const auto runPlugin = Export<BOOL (*)()>("RunPlugin");
    const auto cleanup = Export<void (*)()>("PluginCleanup");
    // Stops before the first call if an export was not found, since calling a null pointer would
    // end the whole test program.
    ASSERT_TRUE(initialize && runPlugin && cleanup);
    FakeUploaderPipe pipe(Uploader(L"SUCCESS"));
    TestHost host;
    host.productionInfo = ProductionInfo({L"/p/movie.mp4"});
    initialize(&host, L"Software\\Brisolt");
    ShownResults shown;
    EXPECT_EQ(RunAndClose([&] { return static_cast<int>(runPlugin()); }, shown), TRUE);
    // Called before the assertion that can leave the test, so the plug-in is cleaned up while host
    // still exists and before TearDown unloads the module.
    cleanup();
    ASSERT_TRUE(shown.shown);
    EXPECT_EQ(shown.mainButton, L"View Now");
    EXPECT_EQ(host.progress, std::vector<float>{100.0f});
    EXPECT_EQ(host.phaseFinished, 1);
    // The module's own template, strings and pictures.
    Vorlane::Testing::ExpectMatchesGolden(shown.picture, VORLANE_PLUGIN_GOLDEN_DIR, "results_cloud_link");
}

// The paths and the title hold & and < unescaped, as plain values and not as XML. The key keeps
// its SOFTWARE prefix, since the event list expects it exactly as the editor passes it.
EditorHost::Production SampleProduction()
{
    EditorHost::Production production;
    production.files = {L"/videos/R&D/movie.mp4", L"/videos/R&D/ProductionInfo.XML"};
    production.metadata = {{L"Title", L"R&D <1>"}, {L"Description", L"Line one"}};
    production.registryKey = L"SOFTWARE\\Brisolt\\Editor";
    return production;
}

// Turns the events into UTF-8 strings in their order, so that a mismatch prints as readable text.
std::vector<std::string> Texts(const std::vector<EditorHost::Event>& events)
{
    std::vector<std::string> texts;
    for (const auto& event : events)
        texts.push_back(Win32::ToUtf8(event.Text()));
    return texts;
}

// The editor's calls up to a PreProductionWork that did not submit.
const std::string kLoaded = std::string("host LoadPlugin ") + VORLANE_OVANTA_PLUGIN;
// Uses kLoaded, which has to stay defined above it: constants of one file are initialised in the
// order they are written. The phase-finished event lies between the start and the result of
// PreProductionWork, so the plug-in must report it before that export returns.
const std::vector<std::string> kNotSubmitted = {
    kLoaded, "export ReportPluginName Yarbek Plugin", "export HostVersion", "export CheckForUpdate 0",
    "export Initialize SOFTWARE\\Brisolt\\Editor", "host QueryInterface IPluginHost", "export SetMainWndHandle",
    "export PreProductionWork", "host PluginPhaseFinished", "export PreProductionWork FALSE", "export PluginCleanup"};

TEST(OvantaPluginInTheEditor, RunsTheExportsInOrderAndEndsAnUnsubmittedPhaseOnce)
{
    // The second list equals the first without the phase-finished line: a plug-in that was refused
    // the interface has nothing to report through, so the count is 0.
    const struct {
        const char* what;
        bool offerPluginHost;
        std::vector<std::string> events;
        int phaseFinished;
    } cases[] = {
        {"the editor's interface", true, kNotSubmitted, 1},
        {"an editor without the interface", false,
         {kLoaded, "export ReportPluginName Yarbek Plugin", "export HostVersion", "export CheckForUpdate 0",
          "export Initialize SOFTWARE\\Brisolt\\Editor", "host QueryInterface IPluginHost", "export SetMainWndHandle",
          "export PreProductionWork", "export PreProductionWork FALSE", "export PluginCleanup"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditorHost::CEditorHost host(SampleProduction());
        // Set before the plug-in is loaded, so that its first request for the interface already
        // gets this answer.
        host.OfferPluginHost(c.offerPluginHost);
        CString error;
        ASSERT_TRUE(host.LoadPlugin(Win32::FromUtf8(VORLANE_OVANTA_PLUGIN), error)) << Win32::ToUtf8(error);
        // The user closes the preparing dialog, the first one the plug-in shows.
        if (c.offerPluginHost)
            Ui::Test::RunInNextModalLoop([](HWND dialog) { ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
        // Without the interface no dialog opens, so no callback was registered for that case; it
        // would stay behind and close some later dialog.
        EXPECT_EQ(host.RunProduction(), EditorHost::RunResult::NotSubmitted);
        EXPECT_EQ(Texts(host.Events()), c.events);
        EXPECT_EQ(host.PhaseFinishedCount(), c.phaseFinished);
        // The event texts alone would not show a call to an interface method that the plug-in has
        // no reason to use.
        EXPECT_TRUE(host.UnexpectedSlots().empty());
        EXPECT_EQ(host.PluginName(), L"Yarbek Plugin");
        EXPECT_TRUE(IsWindow(host.MainWindow())) << "the editor's window stays the editor's";
    }
}

} // namespace
