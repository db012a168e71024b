// The frame's first activation and the recovery of interrupted recordings:
// recordings of the real engine in child processes killed mid-capture are
// offered, rebuilt on the recovery thread, handed to the engine on the
// frame's thread and read back with ffprobe; the questions, the discard, the
// orphaned presentation, the flags that decide what the first activation
// does, and the downloaded installer's removal.
#include "recorder/app/frame/frame_test_support.h"

#include "recorder/app/dialogs/first_time_connection_dlg.h"
#include "recorder/app/dialogs/frame_dialogs_resources.h"
#include "recorder/app/dialogs/progress_dialog.h"
#include "recorder/app/dialogs/small_dialogs_resources.h"
#include "recorder/app/pages/page_interfaces.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/portable_ask_dlg.h"
#include "recorder/upload/usb_upload_list.h"
#include "recording/audio/audio_mixer.h"
#include "recording/audio/ovanta_audio_monitor.h"
#include "recording/engine/capture_engine.h"
#include "recording/engine/engine_test_support.h"
#include "recording/engine/record_engine.h"
#include "recording/engine/recording_recovery.h"
#include "foundation/presentation/media_file_info.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/settings/profile_cache.h"
#include "recorder/app/pages/page_fields_helper.h"
#include "foundation/settings/usb_config.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/file_utils.h"
#include "foundation/xml/xml_parser.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/outside/qvxrec3/qvxrec3_testing.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace FrameTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Set = CDisasterRecoveryChecker::CTempRecordingSet;

// Must stay a multiple of the 500 ms step by which the child advances the clock, or the child
// would record longer than the tests expect.
constexpr int kRecordedMs = 2000;
constexpr int kFramesPerSecond = 15;

// --- Recordings killed mid-capture -------------------------------------------

// The engine's frame callback, and the pipe each written frame's number goes to.
BrsoCompressedVideoCallback g_engineFrameCallback = nullptr;
// Kept apart because the capture itself is registered with a null context; ReportFrame passes this
// one on to the engine's own callback.
void* g_engineFrameContext = nullptr;
int g_frameReportFd = -1;

int ReportFrame(const BRSO_COMPRESSED_FRAME* frame, void*)
{
    // The engine handles the frame before its number goes down the pipe, so the parent hears of a
    // frame only after the engine's callback has returned. The engine's result is what the capture
    // gets back.
    const int result = g_engineFrameCallback ? g_engineFrameCallback(frame, g_engineFrameContext) : 0;
    // The descriptor travels as the value of the context pointer, not as an address.
    Qvxrec3Testing::OnFrameToPipe(frame, reinterpret_cast<void*>(static_cast<std::intptr_t>(g_frameReportFd)));
    return result;
}

// Takes the place of BrsoSetCompressedVideoCallback in the child's call table. It remembers the
// engine's callback and context before registering ReportFrame, so that the first frame already
// finds them.
BOOL ChainFrameCallback(HBRSOCAPTURE capture, BrsoCompressedVideoCallback callback, void* context)
{
    g_engineFrameCallback = callback;
    g_engineFrameContext = context;
    return ::BrsoSetCompressedVideoCallback(capture, &ReportFrame, nullptr);
}

// The engine records a normal recording on the test machine for the media
// clock's kRecordedMs, reporting each frame written, and waits to be killed.
int EngineRecordsUntilKilled(const std::vector<std::string>& args)
{
    // The argument is the number of the pipe's write end in the parent, so it is usable here only
    // because the child inherits the descriptor under the same number.
    g_frameReportFd = std::stoi(args.at(0));
    // UseTestMachine answers with an empty string when the machine is ready. The exit codes 2 and
    // 3 tell a missing machine from a recording that would not start.
    if (!EngineTesting::UseTestMachine().empty())
        return 2;
    // Static, because UseCaptureEngine is handed the table's address and the engine calls through
    // it until the process dies.
    static CaptureEngineCalls calls = EngineTesting::StaticCaptureEngine();
    calls.BrsoSetCompressedVideoCallback = &ChainFrameCallback;
    CaptureEngineTesting::UseCaptureEngine(&calls);
    static CPresentation presentation, testPresentation;
    presentation.manifestPath = (Vorlane::Testing::CurrentRoot() / "killed.xml").string();
    // Never destroyed: the process ends killed.
    auto* engine = new CRecordEngine(true, &presentation, &testPresentation);
    // Init, Prepare and Start must run in this order, and after the call table is in place, so
    // that the engine registers its callback through ChainFrameCallback.
    engine->Init(true);
    if (!engine->Prepare(kRecordingNormal, false) || !engine->Start(kRecordingNormal))
        return 3;
    // Four steps of 500 ms make the 2000 ms. The media clock is moved by hand, so the length of
    // the recording doesn't depend on how fast the machine runs.
    for (int ms = 0; ms < kRecordedMs; ms += 500)
        Devices::Test::Advance(500ms);
    // The recording must still be open when the kill arrives. Returning would end the process in
    // the ordinary way instead of in the middle of a capture.
    for (;;)
        ::pause();
}
// The name is what SpawnChild looks up, so it must match the string in RecordKilledRecordings.
const Vorlane::Testing::ChildMainRegistration kEngineRecordsUntilKilled("frame-engine-records-until-killed",
                                                                        EngineRecordsUntilKilled);

// Each recording in a child of its own, killed once every frame of the
// recorded time was written; their sets stay listed in this order.
void RecordKilledRecordings(int count)
{
    // 2000 ms at 15 frames a second give 2000 * 15 / 1000 = 30 frames.
    const DWORD frames = kRecordedMs * kFramesPerSecond / 1000;
    for (int i = 0; i < count; ++i) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The parent closes its own copy of the write end straight after this. Only then does a
        // child that dies early show up as the end of the pipe rather than as a wait for the full
        // timeout.
        const pid_t child = Vorlane::Testing::SpawnChild("frame-engine-records-until-killed", {std::to_string(fds[1])});
        ::close(fds[1]);
        ASSERT_GT(child, 0);
        DWORD reported = 0;
        pollfd wait{fds[0], POLLIN, 0};
        // Waits up to 60 seconds for each further number. A timeout or a poll error ends the loop
        // too, and the count checked below then falls short.
        while (reported < frames && ::poll(&wait, 1, 60000) == 1) {
            DWORD number = 0;
            // Zero bytes mean that the child is gone and the pipe has ended.
            if (::read(fds[0], &number, sizeof number) != sizeof number)
                break;
            // Frame numbers count from zero, so number 29 means 30 frames. Taking the maximum
            // keeps the count from falling if a lower number follows a higher one.
            reported = std::max(reported, number + 1);
        }
        ::kill(child, SIGKILL);
        // The child is reaped before the next one starts, so two children don't record at the same
        // time.
        Vorlane::Testing::WaitChild(child);
        ::close(fds[0]);
        // Checked only after the kill and the close, so a failure leaves no child or descriptor
        // behind. The assertion returns from this helper alone; callers notice a missing recording
        // by the number of listed sets.
        ASSERT_GE(reported, frames) << "recording " << i + 1 << " wrote its frames";
    }
}

// Builds a new checker on the recorder's folder for each call, so the answer is what is stored
// there and not what a frame or its thread holds in memory.
std::vector<Set> ListedSets()
{
    CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
    std::vector<Set> sets;
    for (INT_PTR i = 0; i < checker.sets.GetSize(); ++i)
        sets.push_back(checker.sets[i]);
    return sets;
}

// Reduces sets to their screen file paths, which is enough to compare which sets are listed and in
// what order.
std::vector<CString> ScreensOf(const std::vector<Set>& sets)
{
    std::vector<CString> screens;
    for (const Set& set : sets)
        screens.push_back(set.screenRecordingFile);
    return screens;
}

// Paths cross between the wide strings of the program and std::filesystem as UTF-8 in both
// directions.
fs::path PathOf(const CString& path) { return Win32::ToUtf8(path); }
CString TextOf(const fs::path& path) { return Win32::FromUtf8(path.string()); }

// A set of files that exist, listed; its temporary folder holds no capture,
// so it cannot be rebuilt.
Set ListUnrebuildableSet(const std::string& name)
{
    const fs::path files = PathOf(GetRecorderFilesDirectory());
    // The name goes into the temporary folder and the kept files alike, so different names give
    // separate sets and the same name gives the same set again.
    const fs::path temp = PathOf(QVXUtl::GetTempFolder()) / ("Ovanta_" + name);
    fs::create_directories(temp);
    fs::create_directories(files);
    // Only a sound file is put here. A test that wants the set to be rebuildable adds
    // "Ovanta__screen.avi" to this folder afterwards.
    Vorlane::Testing::WriteFile(temp / "Ovanta__micaudio.wav", "RIFF");
    for (const char* suffix : {".avi", "_ppt.xml", "_sysaudio.wav"})
        Vorlane::Testing::WriteFile(files / (name + suffix), "kept");
    // The temporary folder is passed with its trailing separator. The third path stays empty, and
    // no file is written for it.
    const Set set(TextOf(temp) + L"/", TextOf(files / (name + ".avi")), L"", TextOf(files / (name + "_ppt.xml")),
                  TextOf(files / (name + "_sysaudio.wav")));
    // The checker starts from the sets already stored, so successive calls append: "first" and
    // then "second" leave two sets in that order. Tests that loop over cases must therefore empty
    // the list themselves where a case doesn't.
    CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
    checker.AddSet(set);
    EXPECT_TRUE(checker.Save());
    return set;
}

// --- Pages, frame and the modal answers ----------------------------------------

// A start page with a level meter of the machine's first input.
class RecoveryStartPage : public CTestPage {
public:
    RecoveryStartPage() : CTestPage(kStartPage) {}
    void ShowSelectedDisplay() override { ++displayReloads; }
    // Counts the call and really stops the meter, so a test can tell a meter that was restarted
    // from one that was left running.
    void StopFirstMeter() override
    {
        ++meterStops;
        meter.StopMonitoring();
    }
    int displayReloads = 0;
    int meterStops = 0;
    COvantaAudioMonitor meter;

protected:
    // Reached through the message map below, not as an override. The base page must exist first,
    // because the meter is created as its child.
    int OnCreate(LPCREATESTRUCT cs)
    {
        if (CTestPage::OnCreate(cs) == -1)
            return -1;
        // A meter that can't be created doesn't fail the page; it just doesn't monitor.
        if (meter.Create(CRect(10, 150, 110, 160), this, 4711)) {
            // Both indexes are set before monitoring starts on the wave input that belongs to
            // mixer 0.
            meter.deviceIndex = 0;
            meter.mixerIndex = 0;
            meter.StartMonitoring(GetWaveInIdForMixer(0));
        }
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

// Without this entry WM_CREATE would go to the base page alone and the meter would not be made.
BEGIN_MESSAGE_MAP(RecoveryStartPage, CTestPage)
    ON_WM_CREATE()
END_MESSAGE_MAP()

class RecoveryReviewPage : public CTestPage, public IPostRecordingPage {
public:
    RecoveryReviewPage() : CTestPage(kPostRecordingPage) {}
    void BuildTimeline() override {}
    void ReloadPreview() override {}
    void Discard() override {}
    // The only call this page remembers: the tests use it to see that the page was opened on an
    // existing recording.
    void SetReopened(bool value) override { reopened = value; }
    bool reopened = false;
};

// Plain functions, because the page registry takes a creator for each page id. The frame gets a
// new page from each call.
RecorderPageViewBase* MakeStartPage() { return new RecoveryStartPage; }
RecorderPageViewBase* MakeReviewPage() { return new RecoveryReviewPage; }

// The login dialog is counted instead of shown. A real one would run a modal loop of its own and
// take an answer queued for another window.
class RecoveryFrame : public CMainFrame {
public:
    using CMainFrame::CMainFrame;
    void ShowLoginDialog(CWnd*) override { ++loginDialogs; }
    int loginDialogs = 0;
};

// One modal window as it was answered.
struct Shown {
    std::wstring kind;   // "box", "first-time", "portable" or "progress"
    std::wstring caption;
    std::wstring text;
    std::vector<std::wstring> buttons;   // IDOK, 4, IDCANCEL
    bool submitAllEnabled = false;        // the saved-presentations prompt's
};

// A null window gives an empty string, so a missing control can be read without a check. Text
// beyond 1023 characters is cut off.
std::wstring TextOfWindow(HWND window)
{
    wchar_t text[1024] = {};
    if (window)
        ::GetWindowTextW(window, text, 1024);
    return text;
}

// The next modal loop is answered by posting command (a WM_COMMAND id, or
// the first-time dialog's "connected" message for IDOK) to its window.
void AnswerNextModal(std::vector<Shown>& shown, int command)
{
    // Each call answers one loop, and calls made before a test runs are used in the order they
    // were queued. The list is captured by reference and must outlive the loop.
    Ui::Test::RunInNextModalLoop([&shown, command](HWND modal) {
        Shown seen;
        // Gives null for a window without a permanent object; the casts below then fail quietly
        // and the kind is decided by the controls.
        CWnd* window = CWnd::FromHandlePermanent(modal);
        // The dialog classes with a type of their own are tried first, then the text control that
        // marks a message box. "other" makes an unexpected window show up in a comparison of
        // kinds.
        seen.kind = dynamic_cast<CFirstTimeConnectionDlg*>(window)   ? L"first-time"
                    : dynamic_cast<CPortableAskToSubmitDlg*>(window) ? L"portable"
                    : ::GetDlgItem(modal, IDC_MESSAGE_BOX_TEXT)      ? L"box"
                    : dynamic_cast<CProgressDialog*>(window)     ? L"progress"
                                                                 : L"other";
        seen.caption = TextOfWindow(modal);
        seen.text = TextOfWindow(::GetDlgItem(modal, IDC_MESSAGE_BOX_TEXT));
        // The order is fixed and absent buttons are skipped, so a box with two choices gives two
        // entries: the one for IDOK, then the one for IDCANCEL.
        for (int id : {IDOK, IDC_THIRD_BUTTON, IDCANCEL})
            if (HWND button = ::GetDlgItem(modal, id))
                seen.buttons.push_back(TextOfWindow(button));
        // In a dialog without this button GetDlgItem gives null, IsWindowEnabled answers FALSE for
        // it and the field stays false.
        seen.submitAllEnabled = ::IsWindowEnabled(::GetDlgItem(modal, IDC_ASK_SUBMIT_ALL)) != FALSE;
        // Noted before the answer is posted, so the entry exists by the time the modal call
        // returns to the frame.
        shown.push_back(seen);
        // The first-time dialog closes on a message of its own rather than on IDOK. Any command
        // but IDOK is turned into a click on its exit button, so IDCLOSE in a test's table simply
        // means declined. Posting lets the loop take the answer in its normal course.
        if (seen.kind == L"first-time")
            ::PostMessage(modal, command == IDOK ? WM_FIRST_TIME_CONNECTED : WM_COMMAND,
                          command == IDOK ? 0 : MAKEWPARAM(IDC_FIRST_TIME_EXIT, BN_CLICKED), 0);
        else
            ::PostMessage(modal, WM_COMMAND, static_cast<WPARAM>(command), 0);
    });
}

const std::wstring kIncompleteCaption = L"Incomplete Recording";
const std::wstring kIncompleteText =
    L"An incomplete recording was detected. Would you like to recover the recording or permanently discard it?";
const std::wstring kRecoveredCaption = L"Recording Recovered";
const std::wstring kRecoveredText = L"The recording was successfully recovered. Would you like to resume the recording "
                                    L"or open the recording in the review window?";
// The texts are compared character by character, so the double spaces after the full stops belong
// to them.
const std::wstring kAbandonedText = L"Vorlane Ovanta Recorder has found an abandoned recording.  Would you like to "
                                    L"resume the recording, open the recording, or discard the recording?";
// Arrives through a message box and not through a modal loop of the frame, so the tests meet it
// with MessageBoxResponder and not with AnswerNextModal.
const std::wstring kUnableToRecover = L"Unable to recover recording. Video file is missing.";

// The first activation runs while Make shows the window, so a test has to set up the list, the
// current presentation, the flags and the first answer before it calls Make.
class FirstActivation : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        RegisterFrameClass();
        Tallybird::Reset();
        // The frame creates its pages through these creators, so they have to be registered before
        // Make builds it.
        SetRecorderPageCreator(kStartPage, &MakeStartPage);
        SetRecorderPageCreator(kPostRecordingPage, &MakeReviewPage);
        communicator.profiles.Add(CProfileCacheData{L"Upload and Decide Later", -1, true, true});
        // Both manifests lie under the test's own root, so a presentation saved by one test isn't
        // found by another.
        current.manifestPath = (Vorlane::Testing::CurrentRoot() / "CurrentRecording.xml").string();
        test.manifestPath = (Vorlane::Testing::CurrentRoot() / "test-presentation.xml").string();
        // The flag belongs to the process, not to the frame. The first activation uses it up, so
        // tests that make a frame for each case set it again each time.
        SetFirstActivationPending(true);
    }
    void TearDown() override
    {
        // The frame deletes itself with its window, so the pointer may already dangle here. The
        // remembered handle is asked first, and the frame is touched only if its window still
        // exists.
        if (frame && ::IsWindow(frameWindow))
            frame->DestroyWindow();
        frame = nullptr;
        // Leaves no pending activation behind for a frame made by another fixture.
        SetFirstActivationPending(false);
        GdiplusTest::Started::TearDown();
    }
    // The frame as the program makes it; showing it activates it, and its
    // first activation runs inside. Without pump, what it posted waits.
    void Make(IRecordEngine* engine, BOOL gui = TRUE, BOOL com = FALSE, bool pump = true)
    {
        // The two flags stand for how the recorder was started, and the frame's first activation
        // branches on them.
        app = std::make_unique<TestRecorderApp>(gui, com);
        frame = new RecoveryFrame(engine, &communicator, &current, &test);   // deletes itself with its window
        ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle));
        // Kept before the window is shown, because after that the frame may be gone and could no
        // longer be asked for its handle.
        frameWindow = frame->m_hWnd;
        frame->MoveWindow(0, 0, 600, 500);
        // The whole first activation happens inside this call, including its modal loops. It may
        // close the frame, so nothing after it in this method uses the frame pointer.
        frame->ShowWindow(SW_SHOW);
        if (pump)
            Ui::Test::PumpMessages();
    }
    bool Gone() const { return !::IsWindow(frameWindow); }
    // Null when the current page isn't the start page, so callers check currentPage before they
    // rely on it.
    RecoveryStartPage* StartPage() const { return dynamic_cast<RecoveryStartPage*>(frame->CurrentPageView()); }
    std::wstring StartPageText(int id) const { return TextOfWindow(::GetDlgItem(StartPage()->m_hWnd, id)); }

    ScriptedEngine scripted;
    ScriptedCommunicator communicator;
    // The frame, and in the end-to-end tests the engine too, hold pointers to this presentation,
    // so what a recovery adds can be read here directly.
    CPresentation current;
    CPresentation test;
    TestPages pages;
    std::unique_ptr<TestRecorderApp> app;
    RecoveryFrame* frame = nullptr;
    // Outlives the frame as a plain handle, which makes it the one thing that can tell whether the
    // frame still exists.
    HWND frameWindow = nullptr;
    // Filled by AnswerNextModal in the order the windows appeared; tests with several cases clear
    // it before each.
    std::vector<Shown> shown;
};

// --- End to end over the real engine ---------------------------------------------

class RecoveryEndToEnd : public FirstActivation {
protected:
    // The real engine works on the same presentation as the frame, so the sets it is handed end up
    // in the fixture's current presentation.
    void SetUp() override
    {
        FirstActivation::SetUp();
        ASSERT_EQ(EngineTesting::UseTestMachine(), "");
        engine = std::make_unique<CRecordEngine>(true, &current, &test);
    }
    // The order matters. The frame goes first because it holds a pointer to the engine, then the
    // engine, then the wait for captures still winding down, and only then is the call table they
    // run through taken away.
    void TearDown() override
    {
        FirstActivation::TearDown();
        engine.reset();
        Qvxrec3::Testing::AwaitLeftCaptures();
        CaptureEngineTesting::UseCaptureEngine(nullptr);
        SetMediaFileInfoProvider(nullptr);
    }
    std::unique_ptr<CRecordEngine> engine;
};

// Three recordings are listed and the middle one is spoilt. The thread must add the first, fail at
// the second and not go on to the third, though that one could be rebuilt.
TEST_F(RecoveryEndToEnd, ASecondSetThatCannotBeRebuiltStopsTheRecoveryAfterAddingTheFirstAndKeepsTheRest)
{
    RecordKilledRecordings(3);
    const std::vector<Set> sets = ListedSets();
    ASSERT_EQ(sets.size(), 3u);
    // Only the captured video is removed. The folder and its other files stay, so the set is still
    // offered and fails later, during the rebuild.
    for (const auto& entry : fs::directory_iterator(PathOf(sets[1].tempRecordingDirectory)))
        if (entry.path().extension() == ".avi")
            fs::remove(entry.path());
    current.title = L"Lecture 7";
    // A value the recovery has to replace: it must read -1 further down.
    current.profileId = 5;

    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, kUnableToRecover);
    AnswerNextModal(shown, IDOK);   // Recover
    // Without pumping, the question about the recovered recording is still waiting in the queue.
    // That leaves room to check the state between the recovery and the question.
    Make(engine.get(), TRUE, FALSE, false);
    ASSERT_FALSE(Gone());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, kIncompleteCaption);
    EXPECT_EQ(shown[0].text, kIncompleteText);
    EXPECT_EQ(shown[0].buttons, (std::vector<std::wstring>{L"&Recover", L"&Discard"}));
    EXPECT_EQ(frame->recoveryProgressDialog, nullptr) << "the progress dialog exists only while the thread runs";
    // One stop together with a meter that is monitoring shows that the frame stopped the meter for
    // the recovery and started it again afterwards.
    EXPECT_EQ(StartPage()->meterStops, 1);
    EXPECT_TRUE(StartPage()->meter.IsMonitoring()) << "the first meter monitors its input again";

    // The question follows what was added.
    ASSERT_EQ(boxes.Calls().size(), 1u) << "string 149 once";
    EXPECT_EQ(boxes.Calls()[0].owner, nullptr);
    EXPECT_NE(boxes.Calls()[0].threadId, ::GetCurrentThreadId()) << "shown by the recovery thread";
    // Queued only now because the second question opens its loop during the pump on the next line.
    AnswerNextModal(shown, IDCANCEL);   // Open
    Ui::Test::PumpMessages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].caption, kRecoveredCaption);
    EXPECT_EQ(shown[1].text, kRecoveredText);
    EXPECT_EQ(shown[1].buttons, (std::vector<std::wstring>{L"&Resume", L"&Open"}));
    EXPECT_EQ(frame->currentPage.load(), kPostRecordingPage);
    EXPECT_TRUE(dynamic_cast<RecoveryReviewPage*>(frame->CurrentPageView())->reopened);
    // Two sets are still listed, but this frame has made its offer. The flag is set again by the
    // next frame, as the end of the test shows.
    EXPECT_FALSE(frame->needToAskAboutUnrecoveredRecordings);
    EXPECT_EQ(current.profileId, -1) << "nobody is remembered: no profile";

    // The first set is the presentation's, rebuilt; the others stay listed.
    ASSERT_FALSE(current.files.empty());
    EXPECT_EQ(current.files[0].type, kFileTypeScreen);
    // The rebuilt video is expected at the path the set was listed with, not at a new one.
    EXPECT_EQ(current.files[0].path, PathOf(sets[0].screenRecordingFile).string());
    for (const PresentationFile& file : current.files)
        EXPECT_NE(file.path, PathOf(sets[1].screenRecordingFile).string());
    // The failed set and the one behind it keep their order.
    EXPECT_EQ(ScreensOf(ListedSets()),
              (std::vector<CString>{sets[1].screenRecordingFile, sets[2].screenRecordingFile}));
    EXPECT_FALSE(fs::exists(PathOf(sets[0].tempRecordingDirectory))) << "an added set's temporary folder goes";
    EXPECT_TRUE(fs::is_directory(PathOf(sets[2].tempRecordingDirectory)));
    // Keys are the stream's index and the field name. Stream 0 is the video and stream 1 the
    // sound, and each is asserted first because at() throws on a missing key.
    const auto probe = Qvxrec3Testing::ProbeFile(PathOf(sets[0].screenRecordingFile));
    ASSERT_TRUE(probe.count("0.codec_tag_string")) << "ffprobe read no video stream";
    EXPECT_EQ(probe.at("0.codec_tag_string"), "qvx2");
    ASSERT_TRUE(probe.count("1.codec_name")) << "no sound stream";
    EXPECT_EQ(probe.at("1.codec_name"), "adpcm_ima_wav");
    // One frame lasts 1000 / 15, about 66.7 ms; with 1 ms for rounding the duration may be off by
    // about 67.7 ms.
    EXPECT_NEAR(std::stod(probe.at("0.duration")) * 1000, kRecordedMs, 1000.0 / kFramesPerSecond + 1)
        << "the recorded time, give or take a frame";
    CPresentation saved;
    // Loaded into a separate object, so the comparison is with the saved file and not with memory.
    ASSERT_TRUE(saved.Load(current.manifestPath));
    EXPECT_EQ(saved.files.size(), current.files.size()) << "the presentation was saved";

    // The next start offers the two left.
    frame->DestroyWindow();
    // The frame has deleted itself with its window, so the pointer must be dropped before a new
    // frame is made.
    frame = nullptr;
    // The pending flag was used up by the first frame, so this one asks nothing and only notes
    // that recordings are left.
    Make(&scripted);
    EXPECT_TRUE(frame->needToAskAboutUnrecoveredRecordings);
}

// Runs both answers to the last question with the real engine: two recordings resumed on the start
// page, and one opened in the review page.
TEST_F(RecoveryEndToEnd, EverySetRebuiltEmptiesTheListAndResumeOrOpenTakesThePresentation)
{
    struct Case {
        const char* what;
        int recordings;
        int answer;
        int page;
    };
    const Case cases[] = {
        {"resume", 2, IDOK, kStartPage},
        {"open", 1, IDCANCEL, kPostRecordingPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new engine for each case. The frame that used the previous one was destroyed at the
        // end of the loop.
        engine = std::make_unique<CRecordEngine>(true, &current, &test);
        RecordKilledRecordings(c.recordings);
        const std::vector<Set> sets = ListedSets();
        ASSERT_EQ(static_cast<int>(sets.size()), c.recordings);
        current.Reset();
        current.title = L"Recovered lecture";
        current.description = L"Week 3: the interrupted part";
        // Names a device that doesn't exist, so that resuming has to deal with a camera it can't
        // open.
        CUserInfo::SetCameraPath(L"/dev/no-such-camera");
        shown.clear();
        SetFirstActivationPending(true);
        // Nothing is expected of it; it is here to record any failure message, and the test
        // requires that there is none.
        Ui::Test::MessageBoxResponder boxes;
        AnswerNextModal(shown, IDOK);
        Make(engine.get(), TRUE, FALSE, false);
        // The offer was answered inside Make. This answer is for the question that Make left in
        // the queue.
        AnswerNextModal(shown, c.answer);
        Ui::Test::PumpMessages();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].caption, kRecoveredCaption);
        EXPECT_TRUE(boxes.Calls().empty()) << "no failure";
        EXPECT_TRUE(ListedSets().empty());
        EXPECT_TRUE(frame->editingSavedPresentation);
        size_t screens = 0;
        // The comparison counts as 1 or 0, so this is the number of screen recordings, which must
        // equal the number of sets listed.
        for (const PresentationFile& file : current.files)
            screens += file.type == kFileTypeScreen;
        EXPECT_EQ(static_cast<int>(screens), c.recordings);
        for (const Set& set : sets)
            EXPECT_FALSE(fs::exists(PathOf(set.tempRecordingDirectory)));
        EXPECT_EQ(frame->currentPage.load(), c.page);
        if (c.page == kStartPage) {
            EXPECT_EQ(StartPageText(kIdTitleEdit), L"Recovered lecture");
            EXPECT_EQ(StartPageText(kIdDescriptionEdit), L"Week 3: the interrupted part");
            EXPECT_EQ(CUserInfo::GetCameraPath(), L"") << "a camera that cannot be opened is replaced by none";
            EXPECT_GE(StartPage()->displayReloads, 1);
        } else {
            EXPECT_TRUE(dynamic_cast<RecoveryReviewPage*>(frame->CurrentPageView())->reopened);
        }
        // Must happen before the next pass replaces the engine this frame points to.
        frame->DestroyWindow();
        frame = nullptr;
    }
}

// Nothing was added when the first set fails, so there is nothing to resume or open: no second
// question, no change of page, and both sets still listed.
TEST_F(FirstActivation, AFirstSetThatCannotBeRebuiltAsksNothingAndLeavesThePresentationAsItWas)
{
    const Set first = ListUnrebuildableSet("first");
    const Set second = ListUnrebuildableSet("second");
    current.title = L"As it was";
    current.profileId = 7;
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, kUnableToRecover);
    AnswerNextModal(shown, IDOK);
    Make(&scripted);
    // Make has already pumped once. A second round would bring up a question posted during the
    // first.
    Ui::Test::PumpMessages();
    ASSERT_EQ(shown.size(), 1u) << "only the offer; no \"Recording Recovered\"";
    EXPECT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(ScreensOf(ListedSets()), (std::vector<CString>{first.screenRecordingFile, second.screenRecordingFile}));
    EXPECT_TRUE(current.files.empty());
    // When a set is added the profile is replaced by -1; here the 7 must survive.
    EXPECT_EQ(current.profileId, 7);
    EXPECT_FALSE(frame->editingSavedPresentation);
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    EXPECT_TRUE(fs::is_directory(PathOf(first.tempRecordingDirectory)));
}

// --- The recovery thread's messages --------------------------------------------------

// Sets "rebuilt" by a stand-in of the capture engine's rebuild, which writes
// the output and reports two halves.
struct StandInRebuild {
    // The progress is given in parts that add up: 0.5 twice makes 1.0, which the thread must turn
    // into the full hundred steps of one set.
    static BOOL Rebuild(LPCWSTR, LPCWSTR, LPCWSTR output, BrsoProgressCallback progress, void* context)
    {
        std::ofstream(Win32::ToUtf8(output)) << "rebuilt";
        progress(0.5, context);
        progress(0.5, context);
        return TRUE;
    }
};

// Adds what it is handed to the presentation, noting the thread.
class AddingEngine : public ScriptedEngine {
public:
    explicit AddingEngine(CPresentation& presentation) : presentation(presentation) {}
    void AddRecoveredRecording(const CString& screen, const CString&, const CString&, const CString&) override
    {
        // Noted on each call, so the test can prove that the hand-over took place on the frame's
        // thread and not on the recovery thread.
        threads.push_back(std::this_thread::get_id());
        presentation.AddFile(kFileTypeScreen, 320, 240, 1000, Win32::ToUtf8(screen), 0);
    }
    CPresentation& presentation;
    std::vector<std::thread::id> threads;
};

// Takes the final message in place of CMainFrame, whose answer to it doesn't run. The count can be
// checked without a question opening a modal loop.
class RecordingFinished : public RecoveryFrame {
public:
    using RecoveryFrame::RecoveryFrame;
    std::vector<WPARAM> finished;

protected:
    LRESULT OnFinished(WPARAM added, LPARAM)
    {
        finished.push_back(added);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

// The entry in the derived class is found before the one of the base class, which is what diverts
// the message.
BEGIN_MESSAGE_MAP(RecordingFinished, RecoveryFrame)
    ON_MESSAGE(WM_RECOVERY_FINISHED, &RecordingFinished::OnFinished)
END_MESSAGE_MAP()

TEST_F(FirstActivation, TheThreadSetsTheRangeHandsEachRebuiltSetToTheFramesThreadAndReportsTheCount)
{
    // Starts from a table without an engine and fills in the rebuild alone, the one call this test
    // means to be made.
    CaptureEngineCalls calls = CaptureEngineTesting::MissingCaptureEngine();
    calls.BrsoRecoverType2AVI = &StandInRebuild::Rebuild;
    CaptureEngineTesting::UseCaptureEngine(&calls);
    struct Case {
        const char* what;
        std::vector<bool> rebuildable;
        WPARAM added;
        size_t left;
    };
    // Added and left don't always sum to the number of sets. With the second of three failing, 1
    // is added and 2 stay: the failed one and the one behind it. A recording listed twice is added
    // once and leaves nothing.
    const Case cases[] = {
        {"the second fails", {true, false, true}, 1, 2},
        {"all rebuilt", {true, true}, 2, 0},
        {"the first fails", {false, true}, 0, 2},
        {"one recording listed twice", {true, true}, 1, 0},
    };
    // The thread is started by hand here, so the first activation must not start a recovery of its
    // own.
    SetFirstActivationPending(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The helper appends to the stored list, so each case has to begin without one.
        fs::remove(PathOf(GetRecorderFilesDirectory()) / "Recovery.xml");
        current.Reset();
        const bool twice = std::string(c.what) == "one recording listed twice";
        for (size_t i = 0; i < c.rebuildable.size(); ++i) {
            // Three letters of the description keep the names of the cases apart: "the second
            // fails" gives "sec0", "sec1" and "sec2". The duplicate case uses index 0 both times,
            // so "rec0" is listed twice with the same paths.
            const Set set = ListUnrebuildableSet(std::string(c.what).substr(4, 3) + std::to_string(twice ? 0 : i));
            if (c.rebuildable[i])
                Vorlane::Testing::WriteFile(PathOf(set.tempRecordingDirectory) / "Ovanta__screen.avi", "captured");
        }
        AddingEngine adding(current);
        // Not freed here: it deletes itself when its window is destroyed at the end of the case.
        auto* recording = new RecordingFinished(&adding, &communicator, &current, &test);
        frame = recording;
        ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle));
        frameWindow = frame->m_hWnd;
        // Stands in for the progress dialog's window and collects what the thread posts to it.
        EngineTesting::MessageWindow progress(WM_PROGRESS_STEP, WM_PROGRESS_RANGE);
        CProgressDialog dialog;
        // The dialog only borrows the handle. It must be detached again below, or its destructor
        // would destroy a window that belongs to the collector.
        dialog.Attach(progress.window);
        frame->recoveryProgressDialog = &dialog;
        // Shared between the frame and the thread, and filled with the two windows the thread
        // reports to.
        frame->recoveryRun = std::make_shared<RecoveryRun>();
        frame->recoveryRun->frameWindow = frame->m_hWnd;
        frame->recoveryRun->progressDialog = &dialog;

        Ui::Test::MessageBoxResponder boxes;
        boxes.AnswerAll(IDOK);
        // The thread gets a reference of its own on the heap, so the run doesn't depend on how
        // long the frame keeps its reference.
        std::thread worker(&CMainFrame::RunRecoveryThread, new std::shared_ptr<RecoveryRun>(frame->recoveryRun));
        // The sends are served while the posts are awaited.
        ASSERT_TRUE(progress.WaitFor(1));
        // The first wait guarantees one message, so back() is valid. Each further wait asks for
        // one more than has arrived, until the end message is the last.
        while (progress.posted.back().message != WM_PROGRESS_END)
            ASSERT_TRUE(progress.WaitFor(progress.posted.size() + 1));
        // Joining any earlier could block for good: the thread sends each rebuilt set to this
        // thread and waits until it is served.
        worker.join();
        // Delivers what the thread posted to the frame and is still queued, such as the final
        // count.
        Ui::Test::PumpMessages();
        dialog.Detach();
        frame->recoveryProgressDialog = nullptr;
        frame->recoveryRun.reset();

        ASSERT_FALSE(progress.posted.empty());
        // The range is a hundred for each listed set, so three sets give 300, including sets that
        // will not be reached.
        EXPECT_EQ(progress.posted.front(),
                  (EngineTesting::Posted{WM_PROGRESS_RANGE, 0, static_cast<LPARAM>(c.rebuildable.size() * 100)}));
        EXPECT_EQ(progress.posted.back(), (EngineTesting::Posted{WM_PROGRESS_END, 0, 0}));
        LPARAM steps = 0;
        for (const EngineTesting::Posted& posted : progress.posted)
            if (posted.message == WM_PROGRESS_STEP)
                steps += posted.lParam;
        // With the second of three failing, only 100 of 300 steps are made. For the recording
        // listed twice it is 200 although 1 was added, because the duplicate that is passed over
        // still fills its share.
        EXPECT_EQ(steps, static_cast<LPARAM>((c.left ? c.added : c.rebuildable.size()) * 100))
            << "each set rebuilt or passed over fills its hundred";
        // Compares the whole list, so a second final message would fail the test as well.
        EXPECT_EQ(recording->finished, std::vector<WPARAM>{c.added});
        EXPECT_EQ(adding.threads.size(), c.added);
        for (const std::thread::id& thread : adding.threads)
            EXPECT_EQ(thread, std::this_thread::get_id()) << "added on the frame's thread";
        EXPECT_EQ(ListedSets().size(), c.left);
        EXPECT_EQ(boxes.Calls().size(), c.left > 0 ? 1u : 0u);
        frame->DestroyWindow();
        frame = nullptr;
    }
    // The table is a local variable, so it must be withdrawn before the function returns.
    CaptureEngineTesting::UseCaptureEngine(nullptr);
}

// The message carries a pointer, and the frame must accept it only for the set being handed over
// at that moment. A valid set that isn't that one and a null pointer both get 0 and add nothing.
TEST_F(FirstActivation, ASendThatNamesNoSetBeingHandedOverIsRefused)
{
    Make(&scripted);
    Set stray;
    stray.screenRecordingFile = L"/nowhere.avi";
    EXPECT_EQ(::SendMessage(frame->m_hWnd, WM_RECOVERED_SET, 0, reinterpret_cast<LPARAM>(&stray)), 0);
    EXPECT_EQ(::SendMessage(frame->m_hWnd, WM_RECOVERED_SET, 0, 0), 0);
    EXPECT_TRUE(current.files.empty());
}

// --- Discarding, the orphan and the flags ----------------------------------------------

TEST_F(FirstActivation, DiscardDeletesEveryListedRecordingTheListAndThePresentationsFiles)
{
    struct Case {
        const char* what;
        BOOL gui, com;
        bool hidden;
        int statusChanges;
    };
    // The same discard from both kinds of start. The automation start must end with the frame
    // hidden and one status change, the other with a visible frame and none.
    const Case cases[] = {
        {"a presenter's start", TRUE, FALSE, false, 0},
        {"an automation start", FALSE, TRUE, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFirstActivationPending(true);
        shown.clear();
        const Set one = ListUnrebuildableSet("one");
        const Set two = ListUnrebuildableSet("two");
        // The current presentation has a file of its own, so an orphan exists beside the listed
        // sets. The recovery goes first, and its discard has to take the orphan along.
        const fs::path orphan = PathOf(GetRecorderFilesDirectory()) / "orphan.avi";
        Vorlane::Testing::WriteFile(orphan, "screen");
        current.Reset();
        current.AddFile(kFileTypeScreen, 320, 240, 1000, orphan.string(), 0);
        CUserInfo::SetCameraPath(L"/dev/video7");
        CUserInfo::SetPreferredDesktop(1);
        // A single answer is queued, so a second question would find none.
        AnswerNextModal(shown, IDCANCEL);   // Discard
        Make(&scripted, c.gui, c.com);
        ASSERT_EQ(shown.size(), 1u) << "only the recovery is offered";
        EXPECT_EQ(shown[0].caption, kIncompleteCaption);
        for (const Set& set : {one, two}) {
            EXPECT_FALSE(fs::exists(PathOf(set.screenRecordingFile)));
            EXPECT_FALSE(fs::exists(PathOf(set.tableOfContentsFile)));
            EXPECT_FALSE(fs::exists(PathOf(set.systemAudioFile)));
            EXPECT_FALSE(fs::exists(PathOf(set.tempRecordingDirectory)));
        }
        EXPECT_FALSE(fs::exists(PathOf(GetRecorderFilesDirectory()) / "Recovery.xml"));
        EXPECT_FALSE(fs::exists(orphan));
        EXPECT_TRUE(current.files.empty());
        EXPECT_EQ(CUserInfo::GetCameraPath(), L"");
        EXPECT_FALSE(frame->needToAskAboutOrphanedRecordings);
        EXPECT_FALSE(frame->needToAskAboutUnrecoveredRecordings);
        EXPECT_EQ(frame->IsWindowVisible() == FALSE, c.hidden);
        EXPECT_EQ(app->statusChanges.load(), c.statusChanges);
        frame->DestroyWindow();
        frame = nullptr;
    }
}

// Nothing is listed for recovery, so the files of the current presentation alone lead to the
// question with three buttons.
TEST_F(FirstActivation, TheAbandonedPresentationIsResumedOpenedOrDiscarded)
{
    struct Case {
        const char* what;
        int answer;
        int page;
        bool filesKept;
    };
    // Opening is the third button, between IDOK and IDCANCEL. Only discarding removes the file
    // from the disk and from the presentation.
    const Case cases[] = {
        {"resume", IDOK, kStartPage, true},
        {"open", IDC_THIRD_BUTTON, kPostRecordingPage, true},
        {"discard", IDCANCEL, kStartPage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFirstActivationPending(true);
        shown.clear();
        const fs::path screen = PathOf(GetRecorderFilesDirectory()) / "abandoned.avi";
        Vorlane::Testing::WriteFile(screen, "screen");
        current.Reset();
        current.title = L"Abandoned";
        current.description = L"Left for review";
        current.AddFile(kFileTypeScreen, 320, 240, 1000, screen.string(), 0);
        AnswerNextModal(shown, c.answer);
        Make(&scripted);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, L"Vorlane Ovanta Recorder");
        EXPECT_EQ(shown[0].text, kAbandonedText);
        EXPECT_EQ(shown[0].buttons, (std::vector<std::wstring>{L"&Resume", L"&Open", L"&Discard"}));
        EXPECT_EQ(frame->currentPage.load(), c.page);
        EXPECT_EQ(fs::exists(screen), c.filesKept);
        EXPECT_EQ(current.files.empty(), !c.filesKept);
        EXPECT_FALSE(frame->needToAskAboutOrphanedRecordings);
        if (c.answer == IDOK) {
            EXPECT_EQ(StartPageText(kIdTitleEdit), L"Abandoned");
            EXPECT_EQ(StartPageText(kIdDescriptionEdit), L"Left for review");
        }
        if (c.page == kPostRecordingPage) {
            EXPECT_TRUE(dynamic_cast<RecoveryReviewPage*>(frame->CurrentPageView())->reopened);
        }
        frame->DestroyWindow();
        frame = nullptr;
    }
}

// The remembered presenter of the profile cache.
void RememberPresenter()
{
    CProfileCache cache;
    // Has to succeed without a cache file as well, since the caller removes it just before.
    ASSERT_TRUE(cache.Load());
    // The presenter is stored first and then made the active user; the sign-in is remembered only
    // once the cache is saved.
    cache.SavePresenter(L"ada", L"Ada Lovelace", L"ada@example.com", L"stored-hash", L"auth-1");
    cache.SetActiveUser(L"ada", false, L"ada@example.com", true);
    ASSERT_TRUE(cache.Save());
}

TEST_F(FirstActivation, TheWayTheRecorderStartedDecidesWhatTheFirstActivationDoes)
{
    struct Case {
        const char* what;
        BOOL gui, com;
        bool contactedBefore;
        int firstTimeAnswer;   // 0: no first-time dialog
        bool remembered;
        std::vector<std::wstring> kinds;   // the modal windows, in order
        bool gone;
        std::wstring sessionUser;
        int loginDialogs;
    };
    // Only a presenter's start that has not reached a server shows the first-time dialog, and
    // declining it closes the frame before the sign-in, so the session stays empty even with a
    // remembered presenter. The last row has neither flag: it counts one login dialog and shows no
    // modal window.
    const Case cases[] = {
        {"a declined first-time dialog closes before any offer", TRUE, FALSE, false, IDCLOSE, true, {L"first-time"},
         true, L"", 0},
        {"an accepted first-time dialog goes on to the sign-in and the offer", TRUE, FALSE, false, IDOK, true,
         {L"first-time", L"box"}, false, L"ada", 0},
        {"a server reached before: the remembered sign-in and the offer", TRUE, FALSE, true, 0, true, {L"box"}, false,
         L"ada", 0},
        {"an automation start skips the dialog and the sign-in but offers", FALSE, TRUE, false, 0, true, {L"box"},
         false, L"", 0},
        {"neither flag: the sign-in dialog and no offer", FALSE, FALSE, false, 0, false, {}, false, L"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFirstActivationPending(true);
        shown.clear();
        // The communicator is shared by the cases, so the session of the case before has to be
        // cleared.
        communicator.SetSession(L"", L"", L"", L"");
        communicator.contactedBefore = c.contactedBefore;
        fs::remove(PathOf(GetRecorderFilesDirectory()) / "Recovery.xml");
        fs::remove(PathOf(GetProfileCachePath()));
        if (c.remembered)
            RememberPresenter();
        ListUnrebuildableSet("listed");
        current.Reset();
        // An orphan is present in each case as well, to show that the recovery question is not
        // followed by the one about the orphan.
        Vorlane::Testing::WriteFile(PathOf(GetRecorderFilesDirectory()) / "orphan.avi", "screen");
        current.AddFile(kFileTypeScreen, 320, 240, 1000, (PathOf(GetRecorderFilesDirectory()) / "orphan.avi").string(),
                        0);
        const fs::path installer = PathOf(QVXUtl::GetTempFolder()) / "Setup.exe";
        Vorlane::Testing::WriteFile(installer, "installer");
        SetLastDownloadedUpdater(TextOf(installer));
        // Just as many answers are queued as windows are expected. One left over would be taken by
        // the first window of the next case.
        if (c.firstTimeAnswer) {
            AnswerNextModal(shown, c.firstTimeAnswer);
            if (c.firstTimeAnswer == IDOK)
                AnswerNextModal(shown, IDCANCEL);
        } else if (!c.kinds.empty()) {
            AnswerNextModal(shown, IDCANCEL);
        }
        Make(&scripted, c.gui, c.com);
        std::vector<std::wstring> kinds;
        for (const Shown& s : shown)
            kinds.push_back(s.kind);
        EXPECT_EQ(kinds, c.kinds);
        for (const Shown& s : shown)
            if (s.kind == L"box") {
                EXPECT_EQ(s.caption, kIncompleteCaption) << "the recovery, never the orphan as well";
            }
        EXPECT_EQ(Gone(), c.gone);
        EXPECT_EQ(communicator.GetSessionUserName(), CString(c.sessionUser.c_str()));
        // The offer's discard empties the list; without an offer it stays.
        EXPECT_EQ(ListedSets().empty(), !c.kinds.empty() && c.kinds.back() == L"box");
        CString updater;
        GetLastDownloadedUpdater(updater);
        // The installer survives only where the first-time dialog was declined, because the frame
        // closes before the activation gets as far as removing it.
        EXPECT_EQ(fs::exists(installer), c.gone) << "the installer goes unless the recorder closed first";
        // A frame that is gone has deleted itself, so its members may be read only in the other
        // case.
        if (!c.gone) {
            EXPECT_EQ(frame->loginDialogs, c.loginDialogs);
            EXPECT_TRUE(updater.IsEmpty());
            frame->DestroyWindow();
        }
        frame = nullptr;
    }
}

TEST_F(FirstActivation, AFrameClosedUnderItsOfferEndsTheActivationAndKeepsTheRecordingsListed)
{
    const Set listed = ListUnrebuildableSet("listed");
    // The box itself gets no answer. The close goes to the frame behind it while the loop of the
    // box is running.
    Ui::Test::RunInNextModalLoop([this](HWND) { ::PostMessage(frameWindow, WM_CLOSE, 0, 0); });
    Make(&scripted);
    EXPECT_TRUE(Gone());
    frame = nullptr;
    // Closing isn't discarding: the set must still be listed and its file must still exist.
    EXPECT_EQ(ScreensOf(ListedSets()), std::vector<CString>{listed.screenRecordingFile});
    EXPECT_TRUE(fs::exists(PathOf(listed.screenRecordingFile)));
}

TEST_F(FirstActivation, OnlyTheFirstActivationOfTheProcessOffers)
{
    ListUnrebuildableSet("first");
    AnswerNextModal(shown, IDOK);   // Recover: the set fails and stays listed
    Ui::Test::MessageBoxResponder boxes;
    boxes.AnswerAll(IDOK);
    Make(&scripted);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(IsFirstActivationPending());
    // A later activation, and the next frame, offer nothing; an offer would
    // take the answer meant for the loop below.
    AnswerNextModal(shown, IDCANCEL);
    ::SendMessage(frame->m_hWnd, WM_ACTIVATE, WA_INACTIVE, 0);
    ::SendMessage(frame->m_hWnd, WM_ACTIVATE, WA_ACTIVE, 0);
    Ui::Test::PumpMessages();
    frame->DestroyWindow();
    frame = nullptr;
    // The second frame still notes the recordings left in the list; it just doesn't ask about
    // them.
    Make(&scripted);
    EXPECT_TRUE(frame->needToAskAboutUnrecoveredRecordings);
    EXPECT_EQ(shown.size(), 1u);
    // Uses up the answer queued above. That it is still there proves that no window took it in the
    // meantime, and without this loop it would wait for a window of a later test.
    Ui::RunModalLoop(nullptr, nullptr, [&] { return shown.size() > 1; });
    EXPECT_EQ(ListedSets().size(), 1u);
}

TEST_F(FirstActivation, UnfinishedBusinessIsEitherFlag)
{
    SetFirstActivationPending(false);
    Make(&scripted);
    struct Case {
        bool unrecovered, orphaned, unfinished;
    };
    // The full truth table of the two flags; in a copy that isn't portable nothing else counts as
    // unfinished.
    const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
    for (const Case& c : cases) {
        frame->needToAskAboutUnrecoveredRecordings = c.unrecovered;
        frame->needToAskAboutOrphanedRecordings = c.orphaned;
        EXPECT_EQ(frame->HasUnfinishedBusiness(), c.unfinished) << c.unrecovered << c.orphaned;
        EXPECT_FALSE(frame->HasSavedPortablePresentations()) << "not the portable edition";
    }
}

// A portable copy is this program with "USBConfig.xml" one folder above it:
// the test runs again in such a copy, of another team than the uploader's.
TEST_F(FirstActivation, APortableCopyWithSavedPresentationsPromptsUnlessARecoveryIsOffered)
{
    // The environment variable tells the two runs apart. The outer run builds the copy and judges
    // it by its exit code; the inner run carries on below.
    if (!std::getenv("VORLANE_PORTABLE_COPY")) {
        const fs::path stick = Vorlane::Testing::CurrentRoot() / "Stick";
        fs::create_directories(stick / "App");
        std::ofstream(stick / "USBConfig.xml")
            << "<?xml version=\"1.0\"?><usbconfig><teamid>other</teamid></usbconfig>\n";
        const fs::path copy = stick / "App" / "recorder";
        // On Linux this link leads to the running program itself, so the copy is the same binary
        // in another place.
        fs::copy_file("/proc/self/exe", copy);
        // The modules beside the program go along, so the copy finds in its own folder what the
        // program had in its.
        for (const auto& entry : fs::directory_iterator(fs::read_symlink("/proc/self/exe").parent_path()))
            if (entry.path().extension() == ".so" || entry.path().extension() == ".prx")
                fs::copy_file(entry.path(), stick / "App" / entry.path().filename());
        // Must spell this test's own name exactly. A filter that matches nothing would run no test
        // in the copy.
        const std::string filter = "FirstActivation.APortableCopyWithSavedPresentationsPromptsUnlessARecoveryIsOffered";
        const std::string command = "VORLANE_PORTABLE_COPY=1 '" + copy.string() + "' --gtest_filter=" + filter +
                                    " >'" + (stick / "out.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << Vorlane::Testing::ReadFile(stick / "out.txt");
        return;
    }
    ASSERT_TRUE(IsPortableMode());
    CPresentation saved;
    saved.title = L"Saved on the stick";
    // The file name is appended directly, so the folder is expected to end with a separator.
    saved.AddFile(kFileTypeScreen, 320, 240, 1000, Win32::ToUtf8(GetPortableRecordingsFolder()) + "talk.avi", 0);
    CCachedLogin presenter;
    presenter.userName = L"ada";
    // The list is one object for the whole process, so the saved presentation is there in each of
    // the cases below.
    CUsbUploadList::GetInstance().AddPresentation(saved, presenter);
    communicator.contactedBefore = false;   // the portable copy never shows the first-time dialog

    struct Case {
        const char* what;
        bool listed;
        BOOL gui, com;
        std::vector<std::wstring> kinds;
    };
    const Case cases[] = {
        {"saved presentations", false, TRUE, FALSE, {L"portable"}},
        {"a recovery first", true, TRUE, FALSE, {L"box"}},
        {"an automation client holds it", false, FALSE, TRUE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFirstActivationPending(true);
        shown.clear();
        // Listed for one case only. The discard that answers it empties the list again, so the
        // next case starts without a recovery.
        if (c.listed)
            ListUnrebuildableSet("listed");
        // The automation case shows no window, so an answer queued for it would be left over.
        if (!c.kinds.empty())
            AnswerNextModal(shown, IDCANCEL);
        Make(&scripted, c.gui, c.com);
        std::vector<std::wstring> kinds;
        for (const Shown& s : shown)
            kinds.push_back(s.kind);
        EXPECT_EQ(kinds, c.kinds);
        if (!shown.empty() && shown[0].kind == L"portable") {
            EXPECT_FALSE(shown[0].submitAllEnabled) << "another team's copy cannot submit them all";
        }
        // An automation start must report no saved presentations here, while unfinished business
        // is expected in each case.
        EXPECT_EQ(frame->HasSavedPortablePresentations(), !c.com);
        EXPECT_TRUE(frame->HasUnfinishedBusiness()) << "the saved presentations are unfinished business";
        frame->DestroyWindow();
        frame = nullptr;
    }
}

// --- The downloaded installer ----------------------------------------------------------------

TEST_F(FirstActivation, OnlyARegularFileDirectlyInTheTemporaryFolderIsDeletedAndTheSettingAlwaysCleared)
{
    // The first activation removes an installer too. With it switched off, only the direct calls
    // below do any deleting.
    SetFirstActivationPending(false);
    Make(&scripted);
    // For a path that ends in a separator parent_path() drops just the separator, which leaves the
    // temporary folder itself.
    const fs::path temp = PathOf(QVXUtl::GetTempFolder()).parent_path();
    const fs::path elsewhere = Vorlane::Testing::CurrentRoot() / "Documents";
    fs::create_directories(elsewhere);
    struct Case {
        const char* what;
        std::string named;   // the setting, relative names under temp
        fs::path file;       // what must stay or go
        bool deleted;
    };
    // The path with ".." begins with the temporary folder but leads out of it, so comparing the
    // beginning would not be enough. For the link, the file to watch is its target. A missing file
    // counts as deleted because it doesn't exist afterwards.
    const Case cases[] = {
        {"the downloaded installer", (temp / "Setup 2.1.exe").string(), temp / "Setup 2.1.exe", true},
        {"a file elsewhere", (elsewhere / "Thesis.docx").string(), elsewhere / "Thesis.docx", false},
        {"a file below the temporary folder", (temp / "sub" / "Setup.exe").string(), temp / "sub" / "Setup.exe", false},
        {"a way out of the temporary folder", (temp / ".." / "Keep.exe").string(), temp.parent_path() / "Keep.exe",
         false},
        {"a link in the temporary folder", (temp / "Link.exe").string(), elsewhere / "Target.exe", false},
        {"a folder in the temporary folder", (temp / "Folder.exe").string(), temp / "Folder.exe", false},
        {"a missing file", (temp / "Gone.exe").string(), temp / "Gone.exe", true},
    };
    fs::create_directories(temp / "sub");
    // A folder that carries a program's name, so the name alone must not decide.
    fs::create_directories(temp / "Folder.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) != "a missing file" && std::string(c.what) != "a folder in the temporary folder")
            Vorlane::Testing::WriteFile(c.file, "bytes");
        if (std::string(c.what) == "a link in the temporary folder") {
            // create_symlink throws if the name is taken, so a link left there has to go first.
            fs::remove(temp / "Link.exe");
            fs::create_symlink(c.file, temp / "Link.exe");
        }
        SetLastDownloadedUpdater(Win32::FromUtf8(c.named));
        frame->DeleteDownloadedUpdater();
        // exists() follows links, so in the link case this asks about the target. The link itself
        // needs the separate is_symlink check below.
        EXPECT_EQ(!fs::exists(c.file), c.deleted);
        if (std::string(c.what) == "a link in the temporary folder") {
            EXPECT_TRUE(fs::is_symlink(temp / "Link.exe")) << "the link is kept too";
        }
        CString left;
        GetLastDownloadedUpdater(left);
        // Cleared even where the file was kept, so the same name isn't tried again at the next
        // start.
        EXPECT_TRUE(left.IsEmpty());
    }
}

} // namespace
