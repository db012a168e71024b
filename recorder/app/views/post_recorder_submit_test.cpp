// How the post-recording page ends, in the real frame over a scripted
// engine with the real timeline preview and the real uploader client: the
// hand-off to Portavo and the test server with the results it leads to, a
// queue that cannot be written, the trim and detail checks, the save to the
// portable drive, Discard and where the recorder goes afterwards.

#include "recorder/app/views/post_recorder_resources.h"
#include "recorder/app/views/post_recorder_test_support.h"

#include "recorder/app/pages/presenter_name.h"
#include "recorder/upload/results_dlg.h"
#include "recorder/upload/upload_list.h"
#include "recorder/upload/uploader_communicator.h"
#include "recorder/upload/usb_upload_list.h"
#include "foundation/presentation/upload_job.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/connection_status.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/util/file_utils.h"
#include "foundation/util/usage_data.h"
#include "foundation/xml/xml_parser.h"
#include "recording/engine/disaster_recovery_checker.h"
#include "timeline/engine/timeline_test_support.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/outside/tallybird/tallybird.h"
#include "platform/win32/shell.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/portavo_fixture.h"
#include "testing/service_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using EngineTesting::kSecond;
using PostPageTest::TestPostRecorderView;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

namespace {

std::string U(const CString& text) { return Win32::ToUtf8(text); }
CString W(const fs::path& path) { return Win32::FromUtf8(path.string()); }

// The frame with what the page asks of it kept: the sign-in, closing,
// showing and the profile reset.
class SubmitFrame : public CMainFrame {
public:
    using CMainFrame::CMainFrame;
    void ShowLoginDialog(CWnd*) override
    {
        ++logins;
        if (onLogin)
            onLogin();
    }
    void CloseRecorder() override { ++closes; }
    BOOL ShowFrameWindow(int command) override
    {
        shown.push_back(command);
        return CMainFrame::ShowFrameWindow(command);
    }
    void ResetProfileSelection() override { ++profileResets; }

    std::function<void()> onLogin;
    int logins = 0;
    int closes = 0;
    int profileResets = 0;
    std::vector<int> shown;
};

// The real client of the uploader; its restarts are counted.
class CountingCommunicator : public CUploaderCommunicator {
public:
    bool RestartUploads() override
    {
        const bool restarted = CUploaderCommunicator::RestartUploads();
        ++restarts;
        return restarted;
    }
    std::atomic<int> restarts{0};
};

// The engine with the thumbnail it wrote for the recording.
class SubmitEngine : public FrameTest::ScriptedEngine {
public:
    CString GetThumbnailPath() override { return thumbnailPath; }
    CString thumbnailPath;
};

// The page with the portable drive and its list where the test says.
class SubmitPage : public TestPostRecorderView {
public:
    static RecorderPageViewBase* Make()
    {
        auto* page = new SubmitPage();
        page->SetReopened(nextReopened);
        page->portable = nextPortable;
        if (!drive.IsEmpty())
            page->portableRoot = drive;
        page->portableList = list;
        return page;
    }
    static CString drive;
    static CUsbUploadList* list;

    using PostRecorderView::descriptionEdit;
    using PostRecorderView::presenterEdit;
    using PostRecorderView::profileCombo;
    using PostRecorderView::titleEdit;
};
CString SubmitPage::drive;
CUsbUploadList* SubmitPage::list = nullptr;

// Counts the status notices; the two flags as a case sets them.
class FlagApp : public CWinApp, public IVorlaneRecorderApp {
public:
    FlagApp(bool gui, bool com) : CWinApp(L"SubmitTest"), gui(gui), com(com) {}
    HRESULT FireRecorderStatusChanged() override
    {
        ++notices;
        return S_OK;
    }
    void SetStillRunningAsGui(BOOL running) override { gui = running != FALSE; }
    BOOL IsStillRunningAsGui() override { return gui; }
    BOOL IsStillRunningAsCom() override { return com; }
    bool gui;
    bool com;
    int notices = 0;
};

struct ResultsSeen {
    bool shown = false;
    int state = -1;
};

// The next modal loop is the results dialog: its kind is kept and it closes.
void CloseResults(ResultsSeen& seen)
{
    Ui::Test::RunInNextModalLoop([&seen](HWND modal) {
        if (auto* dialog = dynamic_cast<CResultsDlg*>(CWnd::FromHandlePermanent(modal))) {
            seen.shown = true;
            seen.state = dialog->GetState();
        }
        ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
    });
}

std::vector<fs::path> QueuedJobs()
{
    std::vector<fs::path> jobs;
    const fs::path folder = U(GetQueuedPresentationsFolder());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".xml")
            jobs.push_back(entry.path());
    return jobs;
}

CDisasterRecoveryChecker::CTempRecordingSet MakeSet(const std::string& name, const fs::path& screen)
{
    const fs::path folder = fs::path(U(QVXUtl::GetTempFolder())) / ("Ovanta_" + name);
    fs::create_directories(folder);
    WriteFile(folder / "segment.tmp", "part");
    return CDisasterRecoveryChecker::CTempRecordingSet(W(folder), W(screen), L"", L"", L"");
}

std::vector<CString> ListedScreenFiles()
{
    CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
    std::vector<CString> files;
    for (int i = 0; i < checker.sets.GetSize(); ++i)
        files.push_back(checker.sets[i].screenRecordingFile);
    return files;
}

bool Tracked(const std::string& function, const std::string& part)
{
    for (const Tallybird::Call& call : Tallybird::Calls())
        if (call.function == function && call.Line().find(part) != std::string::npos)
            return true;
    return false;
}

class PostRecordingSubmit : public PostPageTest::PostPageFixture {
protected:
    void SetUp() override
    {
        FrameTest::FrameFixture::SetUp();
        ASSERT_EQ(EngineTesting::SetUpProgram(), "");
        SetRecorderPageCreator(kPostRecordingPage, &SubmitPage::Make);
        recordings = CurrentRoot() / "Recordings";
        NextRecording();
        ASSERT_FALSE(HasFatalFailure());
        submitFrame = new SubmitFrame(&submitEngine, &uploader, &current, &test);   // deletes itself with its window
        frame = submitFrame;
        ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle));
        frame->MoveWindow(0, 0, 600, 500);
        frame->ShowWindow(SW_SHOW);
        UseProfiles({L"Alice's lectures", L"Upload and Decide Later"}, L"Alice's lectures");
        fs::create_directories(U(GetQueuedPresentationsFolder()));
    }
    void TearDown() override
    {
        Win32::SetShellCopyAbortHook({});
        PostPageTest::PostPageFixture::TearDown();
        SubmitPage::drive.Empty();
        SubmitPage::list = nullptr;
        Vorlane::Testing::StopAllServices();
    }

    // A new recording of its own file, titled and dated, listed in both
    // presentations as the frame would have them after it stopped.
    void NextRecording(const std::string& name = "screen")
    {
        current.manifestPath = (recordings / "presentation.xml").string();
        current.title = L"Lecture one";
        current.creationdate = "2026-12-17 09:30:00 +0000";
        fs::create_directories(recordings);
        screenFile = recordings / (name + ".avi");
        ASSERT_EQ(EngineTesting::WriteTestAvi(screenFile, 320, 240, 45, MAKEFOURCC('q', 'v', 'x', '2')), "");
        RecordingFiles files;
        files.screenWidth = 320;
        files.screenHeight = 240;
        files.screenDuration = 3000;
        files.screenPath = screenFile.string();
        for (CPresentation* presentation : {&current, &test}) {
            presentation->AddRecordingFiles(files);
            presentation->duration = files.screenDuration;
            presentation->UpdateMaxResolution();
        }
    }
    void UseProfiles(const std::vector<CString>& titles, const CString& selected)
    {
        frame->profileCache.RemoveAll();
        int id = 7;
        for (const CString& title : titles)
            frame->profileCache.Add(CProfileCacheData{title, title == L"Upload and Decide Later" ? -1 : id++, true, true});
        frame->selectedProfileName = selected;
    }
    // A loaded page of the recording.
    SubmitPage* Loaded(bool portable = false)
    {
        auto* page = dynamic_cast<SubmitPage*>(ShowPostPage(false, true, portable));
        if (!page || !WaitUntilLoaded(page)) {
            ADD_FAILURE() << "the page and its timeline";
            return nullptr;
        }
        return page;
    }
    static void Press(CWnd* page, int id)
    {
        CWnd* button = page->GetDlgItem(id);
        page->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                          reinterpret_cast<LPARAM>(button ? button->m_hWnd : nullptr));
    }
    bool OnPage(SubmitPage* page) { return frame->currentPage.load() == kPostRecordingPage && Post() == page; }
    // The presentation as its manifest on disk lists it.
    CPresentation Manifest()
    {
        CPresentation saved;
        saved.Load(current.manifestPath);
        return saved;
    }
    void SignIn(const wchar_t* user = L"alice", const wchar_t* code = L"code-1")
    {
        uploader.SetSession(user, L"", L"alice@example.test", code);
    }

    SubmitEngine submitEngine;
    CountingCommunicator uploader;
    SubmitFrame* submitFrame = nullptr;
    fs::path recordings;
};

} // namespace

// --- the hand-off ---------------------------------------------------------------

// Signed in and online: the job reaches Portavo's queue with the session's
// auth code, the uploads restart, the results show kind 2 and the server
// gets the presentation under its creation date. Then the kinds a guest, the
// decide-later profile and a stopped Portavo lead to.
TEST_F(PostRecordingSubmit, TheHandOffQueuesTheJobAndShowsTheResultsOfItsKind)
{
    // Each case sets the connection state the page reads. The frame's monitor
    // would write its own rounds over it: an endpoint missing from before
    // Portavo answered, a check still under way, the registered service it
    // starts once Portavo is stopped. So it is ended before anything starts.
    frame->StopConnectionMonitor();
    ASSERT_EQ(frame->connectionMonitorThread, nullptr);
    CConnectionStatus& connection = CConnectionStatus::Instance();

    Vorlane::Testing::OvantaServerInstance server;
    ASSERT_TRUE(server.Started());
    Vorlane::Testing::DebugPortavo portavo(VORLANE_PORTAVO, server.Url());
    ASSERT_TRUE(portavo.Registered());
    ASSERT_TRUE(portavo.WaitUntilReady(uploader, server.Url()));
    CString displayName, email;
    int errorCode = 0;
    ASSERT_EQ(uploader.Authenticate(L"alice", L"secret", displayName, email, errorCode), 0);
    submitEngine.info.fullName = displayName;
    submitEngine.info.userName = L"alice";
    connection.SetEndpoint(Win32::FromUtf8(server.Url()));
    connection.AddCheckResult(true);
    ASSERT_TRUE(connection.IsOnline());
    OvantaUsageData::GetInstance().SetEnabled(true);

    SubmitPage* page = Loaded();
    ASSERT_TRUE(page);
    ResultsSeen seen;
    CloseResults(seen);
    Ui::Test::MessageBoxResponder boxes;   // none expected
    Press(page, IDOK);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.state, ResultsSubmittedCheckStatus);
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    EXPECT_EQ(submitEngine.info.authCode, uploader.GetSessionAuthCode()) << "the presenter record takes the session's code";
    EXPECT_TRUE(current.files.empty()) << "the handed-off presentation is reset";
    EXPECT_TRUE(Manifest().files.empty()) << "and saved so";
    EXPECT_TRUE(Tracked("tbEventTrackNum", "\"Title length\""));
    EXPECT_TRUE(PumpUntil([&] { return uploader.restarts.load() >= 1; })) << "the uploads restart";

    // The restarted uploader takes the job to the server for alice; the
    // outcome is known under the creation date the results dialog asks for.
    ASSERT_TRUE(server->GetJournal().WaitUntil(
        [](const std::vector<Vorlane::OvantaServer::JournalEntry>& entries) {
            return std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
                return entry.method == "Ovanta.Presentation.Create" && entry.replyStatus == 200;
            });
        },
        60s));
    const auto presentations = server->Presentations();
    ASSERT_EQ(presentations.size(), 1u);
    EXPECT_EQ(presentations[0].user, "alice");

    struct Case {
        const char* what;
        bool guest;
        const wchar_t* profile;
        bool portavoStopped;
        ResultsState kind;
    } cases[] = {
        {"a guest, whatever the profile", true, L"Alice's lectures", false, ResultsHostNotified},
        {"the decide-later profile", false, L"Upload and Decide Later", false, ResultsNeedsProfile},
        {"Portavo stopped", false, L"Alice's lectures", true, ResultsOffline},
    };
    for (const Case& c : cases) {
        if (c.portavoStopped) {
            // Portavo takes a job off the queue once its files are sent; stopped
            // before that, it would cut off a request the server holds against it.
            ASSERT_TRUE(PumpUntil([] { return QueuedJobs().empty(); })) << "the earlier jobs are sent";
            portavo.Stop();
            // What a round records of an uploader that does not answer.
            connection.SetEndpoint(L"");
            connection.AddCheckResult(false);
        }
        frame->isGuestPresenter = c.guest;
        frame->selectedProfileName = c.profile;
        NextRecording(c.what);
        SubmitPage* next = Loaded();
        ASSERT_TRUE(next) << c.what;
        ResultsSeen kind;
        CloseResults(kind);
        Ui::Test::MessageBoxResponder none;
        Press(next, IDOK);
        EXPECT_TRUE(kind.shown) << c.what;
        EXPECT_EQ(kind.state, c.kind) << c.what;
        EXPECT_EQ(frame->currentPage.load(), kStartPage) << c.what;
        EXPECT_TRUE(current.files.empty()) << c.what;
    }
}

// A queue that cannot be written: string 606 names the folder the recordings
// are in, the presentation stays as stored, the timeline is built again and
// the page stays with its fields enabled; once the queue is back a second
// Submit goes through.
TEST_F(PostRecordingSubmit, AFailedHandOffKeepsThePresentationForASecondTry)
{
    SignIn();
    const fs::path queue = U(GetQueuedPresentationsFolder());
    fs::remove_all(queue);
    WriteFile(queue, "not a folder");
    SubmitPage* page = Loaded();
    ASSERT_TRUE(page);
    page->titleEdit.SetWindowText(L"Kept title");

    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, L"cannot submit it to the server");
    Press(page, IDOK);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    const std::wstring text = boxes.Calls()[0].text;
    const std::wstring folder = GetDataFolder(kDataFolderRecordings).GetString();
    EXPECT_NE(text.find(L"find the original recording file(s) in " + folder + L"."), std::wstring::npos) << U(text.c_str());
    EXPECT_EQ(text.find(L"%USERPROFILE%"), std::wstring::npos);
    EXPECT_TRUE(OnPage(page)) << "the page stays";
    ASSERT_EQ(current.files.size(), 1u) << "the presentation is kept";
    EXPECT_EQ(current.title, L"Kept title");
    const CPresentation saved = Manifest();
    ASSERT_EQ(saved.files.size(), 1u) << "and so is its manifest";
    EXPECT_EQ(saved.title, L"Kept title");
    EXPECT_TRUE(WaitUntilLoaded(page)) << "the timeline is built again";
    EXPECT_NE(page->GetPreview(), nullptr);
    for (CWnd* field : {static_cast<CWnd*>(&page->titleEdit), static_cast<CWnd*>(&page->descriptionEdit),
                        static_cast<CWnd*>(&page->presenterEdit)})
        EXPECT_TRUE(field->IsWindowEnabled());
    EXPECT_TRUE(QueuedJobs().empty());
    EXPECT_EQ(uploader.restarts.load(), 0) << "nothing to restart";

    fs::remove(queue);
    fs::create_directories(queue);
    ResultsSeen seen;
    CloseResults(seen);
    Press(page, IDOK);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    const auto jobs = QueuedJobs();
    ASSERT_EQ(jobs.size(), 1u);
    CUploadJob job;
    ASSERT_TRUE(job.LoadFromFile(jobs[0].string()));
    EXPECT_EQ(job.title, L"Kept title");
    EXPECT_EQ(job.authCode, "code-1");
    ASSERT_EQ(job.files.size(), 1u);
    EXPECT_EQ(fs::path(job.files[0].path), screenFile);
}

// --- the checks before the hand-off ---------------------------------------------

// The trim as the job stores it, or the question that keeps the page.
TEST_F(PostRecordingSubmit, TheTrimIsCheckedAndStoredInTheJob)
{
    SignIn();
    struct Case {
        const char* what;
        LONGLONG start;
        LONGLONG end;
        const wchar_t* question;   // null: none
        int answer;
        bool submitted;
        int trimstart;
        int trimend;   // the job's end: the duration when none was stored
    } cases[] = {
        {"start and end at one point", 1 * kSecond, 1 * kSecond, L"cut your whole presentation", IDOK, false, 0, 0},
        {"less than half kept, No", 0, 1 * kSecond, L"You trimmed over 50%", IDNO, false, 0, 0},
        {"less than half kept, Yes", 0, 1 * kSecond, L"You trimmed over 50%", IDYES, true, 0, 1000},
        {"exactly half kept", 1 * kSecond, 2500 * kSecond / 1000, nullptr, 0, true, 1000, 2500},
        {"an end within 100 ms of the end", 500 * kSecond / 1000, 2950 * kSecond / 1000, nullptr, 0, true, 500, 3000},
        {"an end 150 ms before the end", 0, 2850 * kSecond / 1000, nullptr, 0, true, 0, 2850},
    };
    for (const Case& c : cases) {
        for (const fs::path& job : QueuedJobs())
            fs::remove(job);
        if (current.files.empty())
            NextRecording(c.what);
        SubmitPage* page = Loaded();
        ASSERT_TRUE(page) << c.what;
        ASSERT_EQ(page->GetPreview()->GetDuration(), 3 * kSecond);
        Press(page, IDC_POST_TRIMMING);
        page->GetTrimControl()->SetEndPoint(c.end);
        page->GetTrimControl()->SetStartPoint(c.start);

        Ui::Test::MessageBoxResponder boxes;
        if (c.question)
            boxes.Expect(c.answer, c.question);
        ResultsSeen seen;
        if (c.submitted)
            CloseResults(seen);
        Press(page, IDOK);
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), c.question ? 1u : 0u) << c.what;
        if (c.question && c.answer != IDOK) {
            EXPECT_EQ(calls[0].type, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2)) << c.what;
        } else if (c.question) {
            EXPECT_EQ(calls[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION)) << c.what;
        }
        if (!c.submitted) {
            EXPECT_TRUE(OnPage(page)) << c.what;
            EXPECT_TRUE(page->titleEdit.IsWindowEnabled()) << c.what;
            EXPECT_TRUE(QueuedJobs().empty()) << c.what;
            continue;
        }
        EXPECT_EQ(frame->currentPage.load(), kStartPage) << c.what;
        const auto jobs = QueuedJobs();
        ASSERT_EQ(jobs.size(), 1u) << c.what;
        CUploadJob job;
        ASSERT_TRUE(job.LoadFromFile(jobs[0].string())) << c.what;
        EXPECT_EQ(job.trimstart, c.trimstart) << c.what;
        EXPECT_EQ(job.trimend, c.trimend) << c.what;
        EXPECT_FALSE(job.diagnostics.empty()) << "the diagnostics report goes with it";
    }
}

// The title dialog comes for an empty title even with a profile chosen and
// for a profile still to be chosen, never for a list of two; Cancel keeps
// the page, OK takes the dialog's title and profile.
TEST_F(PostRecordingSubmit, AMissingTitleOrProfileIsAskedFor)
{
    SignIn();
    struct Case {
        const char* what;
        std::vector<CString> profiles;
        const wchar_t* selected;
        const wchar_t* title;
        const wchar_t* caption;   // null: no dialog
    } cases[] = {
        {"an empty title with a profile", {L"Alice's lectures", L"Upload and Decide Later"}, L"Alice's lectures", L"  ",
         L"Enter Title"},
        {"no profile chosen of three", {L"Alice's lectures", L"Bob's", L"Upload and Decide Later"}, L"", L"A title",
         L"Select Profile and Enter Title"},
        {"two entries and a title", {L"Alice's lectures", L"Upload and Decide Later"}, L"", L"A title", nullptr},
    };
    for (const Case& c : cases) {
        UseProfiles(c.profiles, c.selected);
        for (const fs::path& job : QueuedJobs())
            fs::remove(job);
        if (current.files.empty())
            NextRecording(c.what);
        SubmitPage* page = Loaded();
        ASSERT_TRUE(page) << c.what;
        page->titleEdit.SetWindowText(c.title);
        Ui::Test::MessageBoxResponder none;
        if (!c.caption) {
            ResultsSeen seen;
            CloseResults(seen);
            Press(page, IDOK);
            EXPECT_TRUE(seen.shown) << c.what << ": no dialog before the results";
            EXPECT_EQ(frame->currentPage.load(), kStartPage) << c.what;
            continue;
        }
        // Cancel first: the page stays as it was.
        std::wstring caption;
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            wchar_t text[128] = {};
            ::GetWindowText(modal, text, 128);
            caption = text;
            ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
        });
        Press(page, IDOK);
        EXPECT_EQ(caption, c.caption) << c.what;
        ASSERT_TRUE(OnPage(page)) << c.what;
        EXPECT_TRUE(page->titleEdit.IsWindowEnabled()) << c.what;

        // OK with a title and the first real profile.
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            ::SetDlgItemText(modal, kIdTitleEdit, L"From the dialog");
            const HWND list = ::GetDlgItem(modal, kIdProfileCombo);
            const LRESULT index = ::SendMessage(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                reinterpret_cast<LPARAM>(L"Alice's lectures"));
            ::SendMessage(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
            ::SendMessage(modal, WM_COMMAND, MAKEWPARAM(kIdProfileCombo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
            ::PostMessage(modal, WM_COMMAND, IDOK, 0);
        });
        ResultsSeen seen;
        CloseResults(seen);
        Press(page, IDOK);
        EXPECT_TRUE(seen.shown) << c.what;
        EXPECT_EQ(frame->currentPage.load(), kStartPage) << c.what;
        EXPECT_EQ(frame->selectedProfileName, L"Alice's lectures") << c.what;
        const auto jobs = QueuedJobs();
        ASSERT_EQ(jobs.size(), 1u) << c.what;
        CUploadJob job;
        ASSERT_TRUE(job.LoadFromFile(jobs[0].string())) << c.what;
        EXPECT_EQ(job.title, L"From the dialog") << c.what;
    }
}

// Without a session or a presenter's name the sign-in runs first; when it
// signs nobody in the page stays, and a session it makes lets the job go.
TEST_F(PostRecordingSubmit, NoSessionAndNoNameSignsInFirst)
{
    SubmitPage* page = Loaded();
    ASSERT_TRUE(page);
    Ui::Test::MessageBoxResponder none;
    Press(page, IDOK);
    EXPECT_EQ(submitFrame->logins, 1);
    EXPECT_TRUE(OnPage(page));
    EXPECT_TRUE(page->titleEdit.IsWindowEnabled());
    EXPECT_TRUE(QueuedJobs().empty());

    submitFrame->onLogin = [this] { SignIn(L"alice", L"code-2"); };
    ResultsSeen seen;
    CloseResults(seen);
    Press(page, IDOK);
    EXPECT_EQ(submitFrame->logins, 2);
    EXPECT_TRUE(seen.shown);
    ASSERT_EQ(QueuedJobs().size(), 1u);
    CUploadJob job;
    ASSERT_TRUE(job.LoadFromFile(QueuedJobs()[0].string()));
    EXPECT_EQ(job.authCode, "code-2");

    // A presenter's name alone needs no sign-in.
    uploader.ClearSession();
    submitEngine.info.fullName = L"Ann Example";
    NextRecording("named");
    SubmitPage* named = Loaded();
    ASSERT_TRUE(named);
    ResultsSeen again;
    CloseResults(again);
    Press(named, IDOK);
    EXPECT_EQ(submitFrame->logins, 2);
    EXPECT_TRUE(again.shown);
}

// --- the portable drive ------------------------------------------------------------

class PortableSubmit : public PostRecordingSubmit {
protected:
    void SetUp() override
    {
        PostRecordingSubmit::SetUp();
        if (HasFatalFailure())
            return;
        drive = CurrentRoot() / "Stick";
        fs::create_directories(drive);
        local = CurrentRoot() / "Local" / "Recordings";
        fs::create_directories(local);
        list = std::make_unique<CUsbUploadList>(W(drive / "Recordings" / "recordings.xml"),
                                                W(drive / "Recordings"), W(local));
        SubmitPage::drive = W(drive) + L"/";
        SubmitPage::list = list.get();
        thumbnail = U(GetThumbnailFile());
        WriteFile(thumbnail, "\x89PNG thumbnail");
        // Two more files of the recording beside its screen.
        for (const char* name : {"camera.part", "notes.part"}) {
            WriteFile(recordings / name, std::string(name) + " bytes");
            current.AddFile(kFileTypePicture, 0, 0, 0, (recordings / name).string(), 0);
        }
        SetPresenterName(L"Ann Example");
    }

    std::vector<std::string> ManifestPaths()
    {
        std::vector<std::string> paths;
        for (const PresentationFile& file : Manifest().files)
            paths.push_back(file.path);
        return paths;
    }

    fs::path drive;
    fs::path local;
    fs::path thumbnail;
    std::unique_ptr<CUsbUploadList> list;
};

// A drive that went away is asked for until it is back; then the files move
// onto it, the list holds the entry with the presenter's name, and the
// results say it was saved to the device.
TEST_F(PortableSubmit, TheRemovedDriveIsAskedForUntilItIsBackAndTheFilesMove)
{
    SubmitPage* page = Loaded(true);
    ASSERT_TRUE(page);
    fs::rename(drive, CurrentRoot() / "Stick.away");
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, L"has been removed").Expect(IDOK, L"has been removed");
    boxes.OnUnexpected([&](const Ui::Test::MessageBoxCall& call) {
        if (call.text.find(L"has been removed") != std::wstring::npos)
            fs::rename(CurrentRoot() / "Stick.away", drive);
        return IDOK;
    });
    ResultsSeen seen;
    CloseResults(seen);
    Press(page, IDOK);

    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) {
        EXPECT_NE(call.text.find(L"has been removed"), std::wstring::npos);
        EXPECT_EQ(call.type & MB_TYPEMASK, static_cast<UINT>(MB_OKCANCEL));
    }
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.state, ResultsSavedToDevice);
    EXPECT_EQ(frame->currentPage.load(), kStartPage);

    std::vector<UploadListItem> items;
    list->GetPresentations(items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].presenter.fullName, L"Ann Example");
    const CPresentation& saved = items[0].presentation;
    ASSERT_EQ(saved.files.size(), 4u) << "screen, two files and the thumbnail";
    for (const PresentationFile& file : saved.files) {
        EXPECT_EQ(fs::path(file.path).parent_path(), drive / "Recordings") << file.path;
        EXPECT_TRUE(fs::exists(file.path)) << file.path;
    }
    EXPECT_EQ(ReadFile(saved.files[1].path), "camera.part bytes");
    EXPECT_FALSE(fs::exists(screenFile)) << "the local files are moved, not copied";
    EXPECT_FALSE(fs::exists(recordings / "notes.part"));
    EXPECT_FALSE(fs::exists(thumbnail));
    EXPECT_TRUE(current.files.empty());
}

// The portable edition asks for a missing presenter (or title) instead of a
// sign-in; Cancel keeps the page, OK takes both into the saved entry.
TEST_F(PortableSubmit, AMissingPresenterIsAskedForAndGoesWithTheEntry)
{
    SetPresenterName(L"");
    SubmitPage* page = Loaded(true);
    ASSERT_TRUE(page);
    Ui::Test::MessageBoxResponder none;
    std::wstring caption;
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        wchar_t text[128] = {};
        ::GetWindowText(modal, text, 128);
        caption = text;
        ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
    });
    Press(page, IDOK);
    EXPECT_EQ(caption, L"Enter Presenter And Title");
    ASSERT_TRUE(OnPage(page));
    EXPECT_TRUE(page->presenterEdit.IsWindowEnabled());
    EXPECT_EQ(submitFrame->logins, 0) << "no sign-in on the portable drive";
    EXPECT_TRUE(fs::exists(screenFile));

    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        ::SetDlgItemText(modal, kIdPresenterEdit, L"Bea Example");
        ::SetDlgItemText(modal, kIdTitleEdit, L"Saved lecture");
        ::PostMessage(modal, WM_COMMAND, IDOK, 0);
    });
    ResultsSeen seen;
    CloseResults(seen);
    Press(page, IDOK);
    EXPECT_EQ(seen.state, ResultsSavedToDevice);
    std::vector<UploadListItem> items;
    list->GetPresentations(items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].presenter.fullName, L"Bea Example");
    EXPECT_EQ(items[0].presentation.title, L"Saved lecture");
    EXPECT_EQ(GetPresenterName(), L"Bea Example") << "the process keeps the presenter for the next recording";
}

// Without a thumbnail written the saved entry lists only the recording's
// own files, each on the drive, so that nothing keeps it from its upload.
TEST_F(PortableSubmit, AThumbnailNeverWrittenIsNotListed)
{
    fs::remove(thumbnail);
    SubmitPage* page = Loaded(true);
    ASSERT_TRUE(page);
    Ui::Test::MessageBoxResponder none;
    ResultsSeen seen;
    CloseResults(seen);
    Press(page, IDOK);
    EXPECT_EQ(seen.state, ResultsSavedToDevice);
    std::vector<UploadListItem> items;
    list->GetPresentations(items);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].presentation.files.size(), 3u);
    for (const PresentationFile& file : items[0].presentation.files) {
        EXPECT_NE(file.type, kFileTypeThumbnail);
        EXPECT_TRUE(fs::exists(file.path)) << file.path;
    }
}

// Discarding in the portable edition also deletes the recording's thumbnail.
TEST_F(PortableSubmit, DiscardDeletesTheThumbnailToo)
{
    const fs::path written = CurrentRoot() / "engine-thumbnail.png";
    WriteFile(written, "\x89PNG");
    submitEngine.thumbnailPath = W(written);
    SubmitPage* page = Loaded(true);
    ASSERT_TRUE(page);
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDYES, L"permanently discard");
    Press(page, IDCANCEL);
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    EXPECT_FALSE(fs::exists(written));
    EXPECT_FALSE(fs::exists(screenFile));
    EXPECT_FALSE(fs::exists(recordings / "camera.part"));
    EXPECT_TRUE(fs::exists(thumbnail)) << "the list's thumbnail was never the recording's";
}

// Cancel while the drive is away: nothing moves, the save fails with 251 and
// 252, the timeline is built again and the page stays.
TEST_F(PortableSubmit, CancelWhileTheDriveIsAwayFailsTheSaveAndKeepsThePage)
{
    SubmitPage* page = Loaded(true);
    ASSERT_TRUE(page);
    fs::rename(drive, CurrentRoot() / "Stick.away");
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDCANCEL, L"has been removed").Expect(IDOK, L"Unable to copy all of the required files");
    Press(page, IDOK);
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].caption, L"Save Unsuccessful");
    EXPECT_EQ(calls[1].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    EXPECT_TRUE(OnPage(page));
    EXPECT_FALSE(fs::exists(drive)) << "no folder is made where the drive was";
    EXPECT_TRUE(fs::exists(screenFile));
    ASSERT_EQ(current.files.size(), 4u);
    EXPECT_EQ(fs::path(current.files[0].path), screenFile);
    EXPECT_TRUE(WaitUntilLoaded(page)) << "the timeline is built again";
    EXPECT_TRUE(page->titleEdit.IsWindowEnabled());
    EXPECT_TRUE(page->presenterEdit.IsWindowEnabled());
}

// A copy that fails part-way: the manifest names every file where it is (the
// first on the drive, the rest at their sources). A thumbnail that does not
// copy keeps its source and its path, and the save goes on.
TEST_F(PortableSubmit, AMoveBrokenOffLeavesTheManifestNamingEachFileWhereItIs)
{
    SubmitPage* page = Loaded(true);
    ASSERT_TRUE(page);
    const std::string second = (recordings / "camera.part").string();
    Win32::SetShellCopyAbortHook([&](const std::wstring& source) { return source == Win32::WideFromUtf8(second); });
    {
        Ui::Test::MessageBoxResponder boxes;
        boxes.Expect(IDOK, L"Unable to copy all of the required files");
        Press(page, IDOK);
        EXPECT_EQ(boxes.Pending(), 0u);
    }
    ASSERT_TRUE(OnPage(page));
    const std::vector<std::string> paths = ManifestPaths();
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(fs::path(paths[0]), drive / "Recordings" / "screen.avi");
    EXPECT_EQ(paths[1], second);
    EXPECT_EQ(fs::path(paths[2]), recordings / "notes.part");
    EXPECT_EQ(fs::path(paths[3]), thumbnail);
    for (const std::string& path : paths)
        EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(screenFile));
    ASSERT_TRUE(WaitUntilLoaded(page)) << "the timeline of the moved screen";

    // Again, with only the thumbnail refusing to copy: the save succeeds and
    // the listed thumbnail is the one that is there.
    Win32::SetShellCopyAbortHook(
        [&](const std::wstring& source) { return source == Win32::WideFromUtf8(thumbnail.string()); });
    ResultsSeen seen;
    CloseResults(seen);
    Ui::Test::MessageBoxResponder none;
    Press(page, IDOK);
    EXPECT_EQ(seen.state, ResultsSavedToDevice);
    std::vector<UploadListItem> items;
    list->GetPresentations(items);
    ASSERT_EQ(items.size(), 1u);
    const CPresentation& saved = items[0].presentation;
    ASSERT_EQ(saved.files.size(), 4u);
    EXPECT_EQ(fs::path(saved.files[3].path), thumbnail);
    EXPECT_TRUE(fs::exists(thumbnail));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fs::path(saved.files[static_cast<size_t>(i)].path).parent_path(), drive / "Recordings");
}

// --- Discard and leaving the page -----------------------------------------------------

// A test recording goes silently with its files. Otherwise the question: No
// keeps everything, also when it came from closing the frame; Yes deletes the
// recording's files and its own recovery set, keeps another recording's set,
// and reports the discard.
TEST_F(PostRecordingSubmit, DiscardAsksThenDeletesOnlyThisRecording)
{
    {
        Ui::Test::MessageBoxResponder boxes;   // none expected
        TestPostRecorderView* testPage = ShowPostPage(true, true);
        ASSERT_TRUE(WaitUntilLoaded(testPage));
        Press(testPage, IDCANCEL);
        EXPECT_EQ(frame->currentPage.load(), kStartPage);
        EXPECT_TRUE(test.files.empty());
        EXPECT_FALSE(fs::exists(screenFile)) << "the test recording's file";
        EXPECT_EQ(submitFrame->profileResets, 0);
    }

    NextRecording("kept");
    test.files.clear();
    OvantaUsageData::GetInstance().SetEnabled(true);
    SubmitPage* page = Loaded();
    ASSERT_TRUE(page);
    const auto own = MakeSet("own", screenFile);
    const auto other = MakeSet("other", recordings / "earlier.avi");
    {
        CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
        checker.AddSet(other);
        checker.AddSet(own);
        ASSERT_TRUE(checker.Save());
    }

    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDNO, L"permanently discard your changes").Expect(IDNO, L"permanently discard your changes");
    Press(page, IDCANCEL);
    frame->SendMessage(WM_CLOSE);
    ASSERT_EQ(boxes.Calls().size(), 2u);
    for (const auto& call : boxes.Calls()) {
        EXPECT_EQ(call.caption, L"Delete Presentation");
        EXPECT_EQ(call.type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    }
    EXPECT_TRUE(OnPage(page));
    EXPECT_TRUE(fs::exists(screenFile));
    EXPECT_EQ(ListedScreenFiles().size(), 2u);

    boxes.Expect(IDYES, L"permanently discard your changes");
    Press(page, IDCANCEL);
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    EXPECT_FALSE(fs::exists(screenFile));
    EXPECT_TRUE(current.files.empty());
    EXPECT_TRUE(Manifest().files.empty()) << "the emptied presentation is saved";
    const std::vector<CString> listed = ListedScreenFiles();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], other.screenRecordingFile);
    EXPECT_FALSE(fs::exists(U(own.tempRecordingDirectory)));
    EXPECT_TRUE(fs::exists(U(other.tempRecordingDirectory)));
    EXPECT_TRUE(Tracked("tbEventTrack", "\"Recording discarded\""));
    EXPECT_EQ(submitFrame->profileResets, 1);
}

// Where the recorder goes: under an automation client the start page (the
// frame hidden unless a user runs it too); for a user the start page; with
// neither the recorder closes and nothing else happens.
TEST_F(PostRecordingSubmit, LeavingThePageFollowsWhoHoldsTheRecorder)
{
    struct Case {
        const char* what;
        bool com;
        bool gui;
        bool hidden;
        bool startPage;
        bool closed;
    } cases[] = {
        {"automation only", true, false, true, true, false},
        {"automation and a user", true, true, false, true, false},
        {"a user", false, true, false, true, false},
        {"nobody", false, false, false, false, true},
    };
    for (const Case& c : cases) {
        FlagApp app(c.gui, c.com);
        submitFrame->shown.clear();
        submitFrame->closes = 0;
        submitFrame->profileResets = 0;
        NextRecording(c.what);
        SubmitPage* page = Loaded();
        ASSERT_TRUE(page) << c.what;
        Ui::Test::MessageBoxResponder boxes;
        boxes.Expect(IDYES, L"permanently discard");
        Press(page, IDCANCEL);
        const bool hid = std::find(submitFrame->shown.begin(), submitFrame->shown.end(), SW_HIDE) !=
                         submitFrame->shown.end();
        EXPECT_EQ(hid, c.hidden) << c.what;
        EXPECT_EQ(frame->currentPage.load() == kStartPage, c.startPage) << c.what;
        EXPECT_EQ(app.notices, c.startPage ? 1 : 0) << c.what;
        EXPECT_EQ(submitFrame->closes, c.closed ? 1 : 0) << c.what;
        EXPECT_EQ(submitFrame->profileResets, 1) << c.what;
        if (c.closed) {
            ASSERT_TRUE(OnPage(page)) << c.what << ": the page is left as it is for the closing frame";
            frame->ShowPage(kStartPage, false, false);
        }
    }

    // After a test recording Submit only leaves the page.
    FlagApp app(true, false);
    NextRecording("test");
    const size_t listed = current.files.size();
    TestPostRecorderView* testPage = ShowPostPage(true, true);
    ASSERT_TRUE(WaitUntilLoaded(testPage));
    Ui::Test::MessageBoxResponder boxes;   // none expected
    testPage->Submit();
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    EXPECT_EQ(app.notices, 1);
    EXPECT_EQ(current.files.size(), listed) << "the recording is left alone";
    EXPECT_TRUE(fs::exists(screenFile));
}
