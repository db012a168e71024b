// The post-recording page in the real frame over a scripted engine, with the
// real timeline preview: what the timeline's notices do, the recovery list
// and an unreadable recording, playback and trimming, the usage report and
// the commands the page hands to the main window.

#include "recorder/app/views/install_recorder_views.h"
#include "recorder/app/views/post_recorder_resources.h"
#include "recorder/app/views/post_recorder_test_support.h"
#include "recorder/app/views/recording_pause_counter.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/util/file_utils.h"
#include "foundation/util/usage_data.h"
#include "foundation/xml/xml_parser.h"
#include "recording/engine/disaster_recovery_checker.h"
#include "timeline/engine/timeline_test_support.h"

#include "platform/outside/tallybird/tallybird.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using EngineTesting::kSecond;
using PostPageTest::PostPageFixture;
using PostPageTest::TestPostRecorderView;

namespace {

// A recording's temporary folder where the engine makes them.
fs::path TempRecordingFolder(const std::string& name)
{
    // The name is only appended to a fixed prefix, so "own" gives the folder Ovanta_own under the
    // temporary folder. Nothing is created here; MakeSet does that.
    return fs::path(Win32::ToUtf8(QVXUtl::GetTempFolder())) / ("Ovanta_" + name);
}

// The folder is really created, so a test can later see whether the page removed it. The screen
// path is only written into the set and need not exist: the files named for other1 and other2 are
// never made.
CDisasterRecoveryChecker::CTempRecordingSet MakeSet(const fs::path& folder, const fs::path& screen)
{
    fs::create_directories(folder);
    return CDisasterRecoveryChecker::CTempRecordingSet(Win32::FromUtf8(folder.string()),
                                                      Win32::FromUtf8(screen.string()), L"", L"", L"");
}

// A new checker is built over the recorder's files directory at each call, so the result is what
// was saved there and not the state of a checker that a page or SeedRecoveryList used. The order
// of the list is kept, and callers compare by index.
std::vector<CString> ListedScreenFiles()
{
    CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
    std::vector<CString> files;
    for (int i = 0; i < checker.sets.GetSize(); ++i)
        files.push_back(checker.sets[i].screenRecordingFile);
    return files;
}

// Call this before the page is shown, because the page edits the saved list when its timeline
// loads. The function must return void for the assertion to compile, and a failed save ends only
// this helper: the failure is recorded while the calling test runs on.
void SeedRecoveryList(const std::vector<CDisasterRecoveryChecker::CTempRecordingSet>& sets)
{
    CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
    for (const auto& set : sets)
        checker.AddSet(set);
    ASSERT_TRUE(checker.Save());
}

// The name is compared as a whole, so asking for "tbEventTrack" does not also return the calls of
// "tbEventTrackTxt" or "tbEventTrackNum". The lines keep the order of the calls.
std::vector<std::string> TallyLines(const std::string& function)
{
    std::vector<std::string> lines;
    for (const Tallybird::Call& call : Tallybird::Calls())
        if (call.function == function)
            lines.push_back(call.Line());
    return lines;
}

// This is a plain substring search, so callers put the quotation marks into the part they look for
// to match a whole argument. An empty list gives false, which is the expected answer when nothing
// was reported.
bool AnyContains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

} // namespace

using PostRecordingPage = PostPageFixture;

// A built timeline enables trimming, pauses on the first frame and lets the
// finalizing progress go; a failed build lets it go too, with trimming off.
TEST_F(PostRecordingPage, TheTimelinesNoticesReleaseTheProgressAndEnableTrimmingOnlyForALoad)
{
    UseScreenFile();
    // The first flag asks for the page of a test recording, the second for a reopened
    // presentation, whose timeline is built at once without the finalizing progress. A third flag,
    // used further down, asks for the portable edition.
    TestPostRecorderView* page = ShowPostPage(false, true);
    ASSERT_TRUE(page);
    ASSERT_TRUE(WaitUntilLoaded(page));
    IMoviePreview* preview = page->GetPreview();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(page->trimmingButton.IsWindowEnabled());
    EXPECT_FALSE(preview->IsRunning());
    EXPECT_EQ(preview->GetPosition(), 0);
    // The screen file made without an argument lasts three seconds, and the trim control must have
    // taken over that length from the loaded timeline.
    EXPECT_EQ(page->GetTrimControl()->duration, 3 * kSecond);

    // A failed build of a later text: the event again, trimming as it was
    // for this page, and nothing else touched.
    page->trimmingButton.EnableWindow(FALSE);
    // The notice is sent and not posted, so the page has handled it before the next line runs. The
    // button was disabled by hand just before: if a failure were treated like a load, it would be
    // enabled again.
    page->SendMessage(WM_TIMELINE_LOADED, kTimelineLoadFailed, 0);
    // A timeout of zero only asks for the state of the event and never blocks the test.
    EXPECT_EQ(WaitForSingleObject(page->GetTimelineReadyEvent(), 0), WAIT_OBJECT_0);
    EXPECT_FALSE(page->trimmingButton.IsWindowEnabled());

    // After a test recording a load leaves trimming off.
    TestPostRecorderView* testPage = ShowPostPage(true, true);
    ASSERT_TRUE(WaitUntilLoaded(testPage));
    EXPECT_FALSE(testPage->trimmingButton.IsWindowEnabled());
}

// Only the sets of this recording leave the recovery list (their temporary
// folders go, the recording stays); other recordings' sets wait for the
// next start.
TEST_F(PostRecordingPage, ALoadRemovesOnlyThisRecordingsRecoverySets)
{
    UseScreenFile();
    const fs::path root = Vorlane::Testing::CurrentRoot();
    const auto own = MakeSet(TempRecordingFolder("own"), screenFile);
    const auto other1 = MakeSet(TempRecordingFolder("other1"), root / "Recordings" / "earlier.avi");
    const auto other2 = MakeSet(TempRecordingFolder("other2"), root / "Recordings" / "failed_recovery.avi");
    // This page's own set stands between the two others, so the check covers both neighbours and
    // their order: from other1, own, other2 the list must become other1, other2.
    SeedRecoveryList({other1, own, other2});

    TestPostRecorderView* page = ShowPostPage(false, true);
    ASSERT_TRUE(WaitUntilLoaded(page));

    const std::vector<CString> listed = ListedScreenFiles();
    // The size is asserted and not just expected, because the next lines index the vector and
    // would read past its end if too much had been removed.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], other1.screenRecordingFile);
    EXPECT_EQ(listed[1], other2.screenRecordingFile);
    EXPECT_FALSE(fs::exists(TempRecordingFolder("own")));
    EXPECT_TRUE(fs::exists(TempRecordingFolder("other1")));
    EXPECT_TRUE(fs::exists(TempRecordingFolder("other2")));
    EXPECT_TRUE(fs::exists(screenFile)) << "the recording's own file stays";
}

// A recording whose files give no timeline: the presenter is told, the frame
// goes back to the start page, and the presentation and its files stay.
TEST_F(PostRecordingPage, AnUnreadableRecordingIsReportedAndNothingIsDeleted)
{
    const fs::path root = Vorlane::Testing::CurrentRoot();
    // This path is never created. Only the table of contents exists on disk, so the presentation
    // lists a screen recording that is not there.
    const fs::path missing = root / "Recordings" / "gone.avi";
    const fs::path toc = root / "Recordings" / "gone.xml";
    fs::create_directories(toc.parent_path());
    std::FILE* file = std::fopen(toc.string().c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs("<toc/>", file);
    std::fclose(file);
    RecordingFiles files;
    files.screenWidth = 320;
    files.screenHeight = 240;
    files.screenDuration = 3000;
    files.screenPath = missing.string();
    files.tocPath = toc.string();
    current.AddRecordingFiles(files);
    // The count is taken after the files were added and before the page is shown, so any entry the
    // page drops on the failure shows up as a difference.
    const size_t listedFiles = current.files.size();

    // The responder has to exist before the page is shown, because the message box comes up inside
    // ShowPostPage and something must answer it there.
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, L"could not be read");
    // The returned page is ignored on purpose: by the time the call is over the frame has already
    // gone back to the start page.
    ShowPostPage(false, true);
    EXPECT_EQ(boxes.Pending(), 0u) << "the presenter is told";
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].caption, L"Recording Not Available");
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    EXPECT_EQ(current.files.size(), listedFiles) << "the presentation is kept as it is";
    EXPECT_TRUE(fs::exists(toc)) << "no file of the recording is deleted";
}

// The partial-recording warning comes once per page, on the first load.
TEST_F(PostRecordingPage, ThePartialRecordingWarningComesOnce)
{
    UseScreenFile();
    frame->pausedForDiskSpace = true;
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, L"exceeded the available disk space");
    TestPostRecorderView* page = ShowPostPage(false, true);
    ASSERT_TRUE(WaitUntilLoaded(page));
    // A second successful load is played by hand. Without the page's memory of having warned, this
    // would raise the same box again and the count below would be two.
    page->SendMessage(WM_TIMELINE_LOADED, 0, 0);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].caption, L"Partial Recording");
    // The type also carries the bits for the buttons, so the icon bits are masked out before the
    // comparison.
    EXPECT_EQ(boxes.Calls()[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION));
}

// Playback on the real preview: where Play starts, what the end of the
// selection does, the skips and the trim buttons.
TEST_F(PostRecordingPage, PlaybackFollowsTheSelection)
{
    // The argument 75 gives a recording of five seconds, long enough for a skip of three seconds
    // to land inside it as well as to run into either end.
    UseScreenFile(75);   // 5 s
    TestPostRecorderView* page = ShowPostPage(false, true);
    ASSERT_TRUE(WaitUntilLoaded(page));
    IMoviePreview* preview = page->GetPreview();
    CTimelineCtrl* trim = page->GetTrimControl();
    ASSERT_TRUE(preview && trim);
    const LONGLONG duration = preview->GetDuration();
    ASSERT_EQ(duration, 5 * kSecond);
    // A new position is not reached at once, so every seek is followed by this wait before the
    // position is read or a button uses it. The assertion inside ends only the lambda, not the
    // test.
    auto settle = [&] { ASSERT_TRUE(PumpUntil([&] { return preview->IsReady(); })); };

    // A skip moves by kSkipStep, 30000000 units of 100 ns or three seconds, and is held within the
    // recording. From 1 s back would be -2 s and becomes 0; from 4.5 s forward would be 7.5 s and
    // becomes the duration of 5 s. The two other rows stay inside and move by the full step.
    struct SkipCase {
        const char* what;
        LONGLONG from;
        bool forward;
        LONGLONG expected;
    } skips[] = {
        {"back from 1 s goes to 0", 1 * kSecond, false, 0},
        {"back from 4 s goes to 1 s", 4 * kSecond, false, 1 * kSecond},
        {"forward near the end stops at the duration", duration - kSecond / 2, true, duration},
        {"forward from 1 s goes to 4 s", 1 * kSecond, true, 4 * kSecond},
    };
    for (const SkipCase& c : skips) {
        preview->SetPosition(c.from, TRUE);
        settle();
        if (c.forward)
            page->SkipForward();
        else
            page->SkipBack();
        settle();
        EXPECT_EQ(preview->GetPosition(), c.expected) << c.what;
        // The preview and the trim control each hold a position of their own, so both are checked
        // after a skip.
        EXPECT_EQ(trim->position, c.expected) << c.what;
        EXPECT_FALSE(preview->IsRunning()) << c.what;
    }

    // Trimming: Start and End take the position; Reset forgets them.
    page->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_POST_TRIMMING, BN_CLICKED),
                      reinterpret_cast<LPARAM>(page->trimmingButton.m_hWnd));
    EXPECT_TRUE(page->GetDlgItem(IDC_POST_TRIM_START)->IsWindowVisible());
    EXPECT_FALSE(page->trimmingButton.IsWindowVisible());
    // The Start and End buttons take whatever position the preview has at the click. The seek must
    // therefore have settled first, or the selection would begin at an older position.
    preview->SetPosition(1 * kSecond, TRUE);
    settle();
    page->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_POST_TRIM_START, BN_CLICKED), 0);
    preview->SetPosition(2 * kSecond, TRUE);
    settle();
    page->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_POST_TRIM_END, BN_CLICKED), 0);
    LONGLONG start = 0;
    LONGLONG end = 0;
    trim->GetSelection(start, end);
    EXPECT_EQ(start, 1 * kSecond);
    EXPECT_EQ(end, 2 * kSecond);

    // Play at the selection's end starts at its start.
    page->TogglePlayback();
    // Playback was at 2 s, the end of the selection, when it was toggled. The state and the timer
    // change within the call, so they are checked without pumping; the position is compared with
    // "at least" because the preview may already have moved on from 1 s.
    EXPECT_EQ(page->GetPlayState(), 1);
    EXPECT_TRUE(page->IsPlayTimerRunning());
    EXPECT_GE(preview->GetPosition(), 1 * kSecond);
    // Reaching the end pauses there.
    ASSERT_TRUE(PumpUntil([&] { return !preview->IsRunning() && page->GetPlayState() == 0; }));
    settle();
    // The end is compared exactly, although the page's position timer looks only about every 33
    // ms: the preview must rest on 2 s and not somewhere behind it.
    EXPECT_EQ(preview->GetPosition(), 2 * kSecond);
    EXPECT_FALSE(page->IsPlayTimerRunning());

    // A seek outside the selection is forced: playback stops there.
    page->OnSeek(3 * kSecond, FALSE);
    settle();
    EXPECT_EQ(preview->GetPosition(), 3 * kSecond);
    EXPECT_EQ(page->GetPlayState(), 0);
    // The trim control's Play before the selection only shows Play.
    preview->SetPosition(kSecond / 2, TRUE);
    settle();
    // The position is 0.5 s and the selection runs from 1 s to 2 s. TogglePlayback moved to the
    // start of the selection when it stood at the end, but this call from the trim control must
    // leave the preview stopped.
    page->Play();
    EXPECT_FALSE(preview->IsRunning());
    EXPECT_EQ(page->GetPlayState(), 0);

    page->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_POST_TRIM_RESET, BN_CLICKED), 0);
    // Without trim handles the selection is the whole recording, so a reset gives 0 to the
    // duration and not an empty range. The first handle being null shows that the handles are
    // really gone and not just moved to the ends.
    trim->GetSelection(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, duration);
    EXPECT_EQ(trim->GetHandle(0), nullptr);
    EXPECT_FALSE(page->GetDlgItem(IDC_POST_TRIM_START)->IsWindowVisible());
    EXPECT_TRUE(page->trimmingButton.IsWindowVisible());

    // Play/Pause while playing pauses and stops the timer.
    preview->SetPosition(0, TRUE);
    settle();
    page->TogglePlayback();
    // The preview starts with a delay, so the test waits until it really runs. Otherwise the
    // second toggle might come before there is any playback to pause.
    ASSERT_TRUE(PumpUntil([&] { return preview->IsRunning(); }));
    page->TogglePlayback();
    EXPECT_EQ(page->GetPlayState(), 0);
    EXPECT_FALSE(page->IsPlayTimerRunning());
    // The page's state and timer have changed when the toggle returns, but the preview itself
    // stops later, so this last check needs messages to be pumped.
    EXPECT_TRUE(PumpUntil([&] { return !preview->IsRunning(); }));
}

// Left, Right, E and S with the trim control focused go to the trim control.
TEST_F(PostRecordingPage, TrimKeysReachTheTrimControl)
{
    UseScreenFile(75);
    TestPostRecorderView* page = ShowPostPage(false, true);
    ASSERT_TRUE(WaitUntilLoaded(page));
    IMoviePreview* preview = page->GetPreview();
    CTimelineCtrl* trim = page->GetTrimControl();
    page->OnTrimming();
    trim->SetFocus();
    // The page routes these keys by focus. If the trim control did not get it, every key below
    // would test the wrong path, so the test stops here.
    ASSERT_EQ(::GetFocus(), trim->m_hWnd);
    // The messages are handed to PreTranslateMessage directly, as a message loop would do before
    // dispatching them. A true result for the key press means the page consumed it. The key
    // release follows to complete the stroke, its result is not checked, and then the seek may
    // settle.
    auto press = [&](UINT key) {
        MSG msg{trim->m_hWnd, WM_KEYDOWN, key, 1, 0, {}};
        EXPECT_TRUE(page->PreTranslateMessage(&msg)) << key;
        MSG up{trim->m_hWnd, WM_KEYUP, key, 1, 0, {}};
        page->PreTranslateMessage(&up);
        ASSERT_TRUE(PumpUntil([&] { return preview->IsReady(); }));
    };
    // Each arrow moves by one second: 0 to 1 to 2, S sets the start at 2, Right goes to 3, E sets
    // the end there, and Left returns to 2. That gives the selection from 2 s to 3 s checked
    // below.
    press(VK_RIGHT);
    press(VK_RIGHT);
    EXPECT_EQ(preview->GetPosition(), 2 * kSecond);
    press('S');
    press(VK_RIGHT);
    press('E');
    press(VK_LEFT);
    EXPECT_EQ(preview->GetPosition(), 2 * kSecond);
    LONGLONG start = 0;
    LONGLONG end = 0;
    trim->GetSelection(start, end);
    EXPECT_EQ(start, 2 * kSecond);
    EXPECT_EQ(end, 3 * kSecond);

    // Elsewhere the keys are the dialog's.
    page->GetDlgItem(kIdTitleEdit)->SetFocus();
    // The same key is now addressed to the title edit while that has the focus. Whether the page
    // consumes it is left open; it must only not reach the preview.
    MSG msg{page->GetDlgItem(kIdTitleEdit)->m_hWnd, WM_KEYDOWN, 'S', 1, 0, {}};
    page->PreTranslateMessage(&msg);
    EXPECT_EQ(preview->GetPosition(), 2 * kSecond);
}

// The usage report names the devices only while usage data is on; the
// pause counter is reported once and starts again.
TEST_F(PostRecordingPage, TheUsageReportNamesDevicesOnlyWhenUsageIsOn)
{
    UseScreenFile();
    frame->selectedAudioDeviceName = L"Microphone (Simulated)";
    frame->selectedCameraName = L"Presenter Camera";
    struct Case {
        const char* what;
        bool usageOn;
    } cases[] = {{"usage on", true}, {"usage off", false}};
    for (const Case& c : cases) {
        OvantaUsageData::GetInstance().SetEnabled(c.usageOn);
        // The recorded calls are cleared for each case. Otherwise the pass with usage off would
        // still find the device names reported by the pass with usage on.
        Tallybird::Reset();
        OvantaUsageData::GetInstance().SetEnabled(c.usageOn);
        // The pauses are counted before the page is shown, because the page reports them. Two
        // increments must appear as "Pause count", 2 in both the counter and the report.
        IncrementRecordingPauseCount();
        IncrementRecordingPauseCount();
        TestPostRecorderView* page = ShowPostPage(false, true);
        ASSERT_TRUE(WaitUntilLoaded(page)) << c.what;
        const auto texts = TallyLines("tbEventTrackTxt");
        const auto numbers = TallyLines("tbEventTrackNum");
        const auto events = TallyLines("tbEventTrack");
        // Comparing with the usage flag lets one line check both directions: the name must be
        // reported when usage is on and must be absent when it is off.
        EXPECT_EQ(AnyContains(texts, "\"Microphone (Simulated)\""), c.usageOn) << c.what;
        EXPECT_EQ(AnyContains(texts, "\"Presenter Camera\""), c.usageOn) << c.what;
        EXPECT_EQ(AnyContains(texts, "\"320x240\""), c.usageOn) << c.what;
        EXPECT_EQ(AnyContains(events, "\"Webcam recorded\""), c.usageOn) << c.what;
        EXPECT_EQ(AnyContains(numbers, "\"Pause count\", 2"), c.usageOn) << c.what;
        // The counter returns to zero even when nothing was reported. If it did not, the pauses of
        // one recording would be added to the next one's count.
        EXPECT_EQ(GetRecordingPauseCount(), 0) << c.what;
    }
    // The test recording reports only that it happened.
    Tallybird::Reset();
    OvantaUsageData::GetInstance().SetEnabled(true);
    frame->selectedCameraName = LoadPostRecorderString(IDS_POST_NO_CAMERA_SELECTED);
    TestPostRecorderView* page = ShowPostPage(true, true);
    ASSERT_TRUE(WaitUntilLoaded(page));
    EXPECT_TRUE(AnyContains(TallyLines("tbEventTrack"), "\"Test recording\""));
    // No text event at all may be sent for a test recording, which covers the microphone name
    // still set on the frame from the cases above.
    EXPECT_TRUE(TallyLines("tbEventTrackTxt").empty());
}

// Sign-in and help go to the main window as they came.
TEST_F(PostRecordingPage, SignInAndHelpReachTheMainWindow)
{
    UseScreenFile();
    TestPostRecorderView* page = ShowPostPage(false, true);
    ASSERT_TRUE(WaitUntilLoaded(page));
    for (UINT command : {32775u, 32888u}) {
        MSG drained;
        // Older commands waiting in the frame's queue are removed first, so that the message found
        // after OnCommand can only be the one it posted.
        while (PeekMessage(&drained, frame->m_hWnd, WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
        }
        EXPECT_TRUE(page->OnCommand(MAKEWPARAM(command, 0), 0));
        MSG posted{};
        // PeekMessage returns posted messages, not sent ones, so this also requires the page to
        // post the command and not to call the frame directly.
        ASSERT_TRUE(PeekMessage(&posted, frame->m_hWnd, WM_COMMAND, WM_COMMAND, PM_REMOVE)) << command;
        EXPECT_EQ(LOWORD(posted.wParam), command);
    }
}

// A reopened presentation is built at once; a fresh recording waits for the
// finalizing progress, which the load ends.
TEST_F(PostRecordingPage, AFreshRecordingIsFinalizedAndAReopenedOneBuiltAtOnce)
{
    UseScreenFile();
    TestPostRecorderView* page = ShowPostPage(false, true);
    EXPECT_EQ(::FindWindow(nullptr, L"Finalizing Presentation"), nullptr);
    ASSERT_TRUE(WaitUntilLoaded(page));

    page = ShowPostPage(false, false);
    // The progress window appears some time after the page, so it is awaited by its title. The
    // null class name makes FindWindow compare the title alone.
    ASSERT_TRUE(PumpUntil([] { return ::FindWindow(nullptr, L"Finalizing Presentation") != nullptr; }));
    // Before the build there may be no preview yet, and that counts as a duration of zero as well.
    EXPECT_EQ(page->GetPreview() ? page->GetPreview()->GetDuration() : 0, 0) << "nothing built before the stop";
    // This is the call the frame makes once the recording has stopped. The load that follows must
    // both enable trimming and close the progress, so the wait asks for the two together.
    page->ReloadPreview();
    ASSERT_TRUE(PumpUntil([&] {
        return page->trimmingButton.IsWindowEnabled() && !::FindWindow(nullptr, L"Finalizing Presentation");
    }));

    // A page left while its progress is up takes the progress with it.
    ShowPostPage(false, false);
    // The progress must really be up before the page is left; otherwise its absence afterwards
    // would prove nothing.
    ASSERT_TRUE(PumpUntil([] { return ::FindWindow(nullptr, L"Finalizing Presentation") != nullptr; }));
    frame->ShowPage(kStartPage, false, false);
    // There is no pumping before this check: the window has to be gone when ShowPage returns,
    // since its dialog knows the page that is being left.
    EXPECT_EQ(::FindWindow(nullptr, L"Finalizing Presentation"), nullptr);
}

// The three layouts: the normal page, the reduced page of a test recording
// and the portable edition's Save.
TEST_F(PostRecordingPage, EachKindOfPageHasItsLayout)
{
    UseScreenFile();
    TestPostRecorderView* page = ShowPostPage(false, true);
    ASSERT_TRUE(WaitUntilLoaded(page));
    // The sizes of the normal page are kept before the other layouts are shown, because the frame
    // is resized for the reduced page.
    CRect normalFrame;
    frame->GetWindowRect(&normalFrame);
    CRect normalPage;
    page->GetClientRect(&normalPage);
    CString text;
    page->submitButton.GetWindowText(text);
    EXPECT_EQ(text, L"&Submit");
    EXPECT_EQ(page->submitButton.iconId, static_cast<int>(IDB_POST_SUBMIT_ICON));
    page->discardButton.GetWindowText(text);
    EXPECT_EQ(text, L"Disca&rd");
    EXPECT_EQ(page->GetDlgItem(IDC_POST_CLOSE), nullptr) << "the Close button only lends its place";
    EXPECT_TRUE(page->GetDlgItem(kIdTitleEdit)->IsWindowVisible());
    EXPECT_EQ(::GetFocus(), page->GetDlgItem(kIdTitleEdit)->m_hWnd);
    EXPECT_FALSE(page->GetDlgItem(IDC_POST_DETAILS_GROUP)->IsWindowVisible()) << "the page paints the group box";
    CString tip;
    page->GetToolTip().GetText(tip, &page->discardButton);
    EXPECT_EQ(tip, L"Delete this presentation");
    page->GetToolTip().GetText(tip, &page->submitButton);
    EXPECT_EQ(tip, L"Send your presentation to the server");

    TestPostRecorderView* testPage = ShowPostPage(true, true);
    ASSERT_TRUE(WaitUntilLoaded(testPage));
    CRect testFrame;
    frame->GetWindowRect(&testFrame);
    CRect testPageRect;
    testPage->GetClientRect(&testPageRect);
    // The frame and the page inside it must shrink by the same 160 pixels, so the frame's border
    // and caption keep their height.
    EXPECT_EQ(normalFrame.Height() - testFrame.Height(), 160) << "160 pixels at 96 dots per inch: " << normalFrame.Height() << " " << testFrame.Height();
    EXPECT_EQ(normalPage.Height() - testPageRect.Height(), 160);
    // A null result means the button no longer exists. The controls in the loop below are
    // different: they still exist in the reduced page and are only hidden.
    EXPECT_EQ(testPage->GetDlgItem(IDOK), nullptr) << "no Submit after a test recording";
    // The reduced page has no separate button for leaving it; the discard button takes the Close
    // text and tooltip.
    testPage->discardButton.GetWindowText(text);
    EXPECT_EQ(text, L"&Close");
    testPage->GetToolTip().GetText(tip, &testPage->discardButton);
    EXPECT_EQ(tip, L"&Close");
    for (int id : {kIdTitleEdit, kIdDescriptionEdit, IDC_POST_DETAILS_GROUP, IDC_POST_TRIMMING, IDC_POST_SKIP_BACK,
                   IDC_POST_SKIP_FORWARD, kIdFolderCombo})
        EXPECT_FALSE(testPage->GetDlgItem(id)->IsWindowVisible()) << id;
    EXPECT_EQ(::GetFocus(), testPage->playPauseButton.m_hWnd);
    // Tab order: trim control, Close, Play/Pause, volume picture, volume slider.
    std::vector<HWND> order;
    // The child windows are walked in their Z order, which is also the order in which Tab goes
    // through a dialog. Hidden children are passed over because Tab does not stop on them.
    for (HWND child = ::GetWindow(testPage->m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        if (::IsWindowVisible(child))
            order.push_back(child);
    const std::vector<HWND> expected = {testPage->GetTrimControl()->m_hWnd, testPage->discardButton.m_hWnd,
                                        testPage->playPauseButton.m_hWnd,
                                        testPage->GetDlgItem(IDC_POST_VOLUME_PICTURE)->m_hWnd,
                                        testPage->volumeSlider.m_hWnd};
    // Visible children that are not in the expected list, such as labels, are left out, so only
    // the relative order of the five controls is compared.
    std::vector<HWND> tabbed;
    for (HWND child : order)
        if (std::find(expected.begin(), expected.end(), child) != expected.end())
            tabbed.push_back(child);
    EXPECT_EQ(tabbed, expected);

    TestPostRecorderView* portablePage = ShowPostPage(false, true, true);
    ASSERT_TRUE(WaitUntilLoaded(portablePage));
    portablePage->submitButton.GetWindowText(text);
    EXPECT_EQ(text, L"&Save");
    EXPECT_EQ(portablePage->submitButton.iconId, static_cast<int>(IDB_POST_SAVE_ICON));
    portablePage->GetToolTip().GetText(tip, &portablePage->submitButton);
    EXPECT_EQ(tip, L"Save your presentation to the external device");
    EXPECT_EQ(portablePage->backgroundColour, static_cast<COLORREF>(0x333333));
    EXPECT_TRUE(portablePage->GetDlgItem(kIdPresenterEdit)->IsWindowVisible());
}

// The controls keep their anchors as the page grows and shrinks.
TEST_F(PostRecordingPage, ControlsFollowTheirAnchorsAtTwoSizes)
{
    UseScreenFile();
    TestPostRecorderView* page = ShowPostPage(false, true);
    ASSERT_TRUE(WaitUntilLoaded(page));
    CRect client;
    page->GetClientRect(&client);
    struct Anchor {
        int id;
        const char* what;
        bool left, right, bottom, centre, top;
    } anchors[] = {
        {IDOK, "Submit: right, bottom", false, true, true, false, false},
        {IDCANCEL, "Discard: right, bottom", false, true, true, false, false},
        {IDC_POST_TRIMMING, "Trimming: left, bottom", true, false, true, false, false},
        {kIdTitleEdit, "title edit: left, right, bottom", true, true, true, false, false},
        {IDC_POST_SKIP_BACK, "Back: centred, bottom", false, false, true, true, false},
        {IDC_POST_PLAY_PAUSE, "Play: centred, bottom", false, false, true, true, false},
        {IDC_POST_PREVIEW, "preview: all edges", true, true, true, false, true},
        {IDC_POST_VOLUME_SLIDER, "volume: right, bottom", false, true, true, false, false},
    };
    // The places are measured once at the original size, and both later sizes are compared with
    // them. A small error in the first resize can therefore not hide in the second.
    std::vector<RECT> before;
    for (const Anchor& a : anchors)
        before.push_back(PostPageTest::ChildRect(page, a.id));
    // The page first grows by 120 by 90 pixels and then shrinks to only 40 by 10 more than at the
    // start, so the second pass tests moving controls back.
    const int widths[] = {client.Width() + 120, client.Width() + 40};
    const int heights[] = {client.Height() + 90, client.Height() + 10};
    for (int size = 0; size < 2; ++size) {
        const int dx = widths[size] - client.Width();
        const int dy = heights[size] - client.Height();
        page->MoveWindow(0, 0, widths[size], heights[size], TRUE);
        for (size_t i = 0; i < std::size(anchors); ++i) {
            const Anchor& a = anchors[i];
            const RECT was = before[i];
            const RECT now = PostPageTest::ChildRect(page, a.id);
            const int width = was.right - was.left;
            const int height = was.bottom - was.top;
            // Every control in the table is anchored to the bottom, so this holds without looking
            // at the row's flags.
            EXPECT_EQ(now.bottom, was.bottom + dy) << a.what << " at size " << size;
            if (a.centre)
                EXPECT_EQ(now.left, was.left + (widths[size] / 2 - client.Width() / 2)) << a.what;
            else if (a.left)
                EXPECT_EQ(now.left, was.left) << a.what;
            else
                EXPECT_EQ(now.left, was.left + dx) << a.what;
            // A control held at both sides stretches by the whole change in width, such as 120
            // pixels; one held at a single side, or centred, keeps its width. A centred control
            // moves by half the change, 60 and then 20 pixels.
            if (a.left && a.right)
                EXPECT_EQ(now.right - now.left, width + dx) << a.what;
            else
                EXPECT_EQ(now.right - now.left, width) << a.what;
            // Only the preview is held at the top too, so it takes up the change in height. All
            // the others keep their height and move down with the bottom edge.
            if (a.top)
                EXPECT_EQ(now.top, was.top) << a.what;
            else
                EXPECT_EQ(now.bottom - now.top, height) << a.what;
        }
    }
    // The preview window fills its placeholder's height across the page.
    CTimelinePreview* preview = page->GetTimelineControl().GetView()->GetPreview();
    CRect previewRect;
    preview->GetWindowRect(&previewRect);
    const RECT placeholder = PostPageTest::ChildRect(page, IDC_POST_PREVIEW);
    // Only the heights are compared, so it does not matter that the window rectangle is in screen
    // coordinates.
    EXPECT_EQ(previewRect.Height(), placeholder.bottom - placeholder.top);
}

// The playback volume takes the first playback line with a volume, in the
// order speakers, digital, headphones.
class PostRecordingPageOnACard : public PostPageFixture {
protected:
    // This replaces the simulated machine's devices. The speakers have no volume entry, and the
    // headphones stand before the digital output, so a page that simply followed the order of this
    // list would choose the headphones and fail the test.
    std::string MachineXml() override
    {
        return R"xml(<devices version="1">
  <usb id="mic" vid="f0f0" pid="0003">
    <audio mi="00" name="Desk Microphone" card="snd" formats="48000/1/16" signal="silence"/>
  </usb>
  <card id="snd" name="Onboard Sound">
    <line dst="wavein" type="microphone" name="Microphone" device="mic:00" channels="1" volume="0 65535 661 32768"/>
    <line dst="speakers" type="speakers" name="Speakers"/>
    <line dst="headphones" type="headphones" name="Headphones" volume="0 65535 655 20000"/>
    <line dst="digital" type="digital" name="SPDIF Out" volume="0 65535 655 45000"/>
  </card>
</devices>)xml";
    }
};

TEST_F(PostRecordingPageOnACard, ThePlaybackVolumeTakesTheFirstPlaybackLineWithAVolume)
{
    UseScreenFile();
    TestPostRecorderView* page = ShowPostPage(false, true);
    ASSERT_TRUE(WaitUntilLoaded(page));
    ASSERT_TRUE(page->volumeSlider.IsBound()) << "speakers without a volume give way to the digital output";
    EXPECT_EQ(page->volumeSlider.GetLineName(), L"SPDIF Out");
    EXPECT_TRUE(page->volumeSlider.IsWindowEnabled());
}

// The timeline's errors are logged one line each, warnings at warning level.
TEST(PostRecordingPageErrors, EachTimelineErrorIsLoggedAtItsLevel)
{
    PostPageTest::LoggedLines log;
    const int codes[] = {12, 40};
    // The texts lie one behind the other in a single buffer, each closed by a null character, and
    // the callback has to step over the first to reach the second. The codes and severities are
    // matched to them by index.
    const wchar_t texts[] = L"the file is short\0no video stream\0";
    const int severities[] = {1, 2};
    PostRecorderView::TimelineViewErrorCallback(nullptr, 2, codes, texts, severities);
    // A report of no errors comes with null arrays, so nothing may be read from them and no line
    // may be added to the two already logged.
    PostRecorderView::TimelineViewErrorCallback(nullptr, 0, nullptr, nullptr, nullptr);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "WARN TimelineViewErrorCallback(): Encountered error 12 in the encoder: the file is short");
    EXPECT_EQ(lines[1], "ERROR TimelineViewErrorCallback(): Encountered error 40 in the encoder: no video stream");
}

// Recorded files that cannot be read: the build fails and is logged, the
// page stays with trimming off, and the files stay.
TEST_F(PostRecordingPage, AnUnreadableScreenFileLeavesThePageWithoutTrimming)
{
    struct Case {
        const char* what;
        std::uintmax_t keep;   // bytes of the recording kept; 0: not an AVI file at all
    } cases[] = {{"truncated inside its headers", 200}, {"no AVI file", 0}};
    for (const Case& c : cases) {
        // The presentation is emptied for each case so that it lists only the newly made screen
        // file and not the damaged one of the case before.
        current.Reset();
        UseScreenFile();
        if (c.keep)
            fs::resize_file(screenFile, c.keep);
        else {
            std::FILE* file = std::fopen(screenFile.string().c_str(), "w");
            ASSERT_TRUE(file);
            std::fputs("not a recording", file);
            std::fclose(file);
        }
        // The size is taken after the damage was done, so the later comparison shows whether the
        // page changed or deleted the file.
        const auto size = fs::file_size(screenFile);
        PostPageTest::LoggedLines log;
        TestPostRecorderView* page = ShowPostPage(false, true);
        // This succeeds although the build fails, because a failure also gives the notice that
        // ends the wait. Whether the load worked is told by the trimming button and the log.
        ASSERT_TRUE(WaitUntilLoaded(page)) << c.what;
        // A screen file that exists but cannot be read keeps the page open, unlike the missing
        // file in the test above, which sends the frame back to the start page.
        EXPECT_EQ(frame->currentPage.load(), kPostRecordingPage) << c.what << ": Submit stays possible";
        EXPECT_FALSE(page->trimmingButton.IsWindowEnabled()) << c.what;
        const auto lines = log.Lines();
        EXPECT_TRUE(AnyContains(lines, "TimelineViewErrorCallback(): Encountered error")) << c.what;
        EXPECT_TRUE(AnyContains(lines, "OnTimelineLoaded(): the timeline could not be built")) << c.what;
        EXPECT_EQ(fs::file_size(screenFile), size) << c.what;
    }
}

// Saved texts longer than the edits take are cut at their limits.
TEST_F(PostRecordingPage, LongSavedTextsAreCutByTheEdits)
{
    UseScreenFile();
    // The texts are put into the presentation before the page is shown, because the edits are
    // filled from it when the page is made.
    current.title = CString(L't', 10000);
    current.description = CString(L'd', 10000);
    TestPostRecorderView* page = ShowPostPage(false, true);
    ASSERT_TRUE(WaitUntilLoaded(page));
    EXPECT_EQ(page->GetDlgItem(kIdTitleEdit)->GetWindowTextLength(), 197);
    EXPECT_EQ(page->GetDlgItem(kIdDescriptionEdit)->GetWindowTextLength(), 250);
}

// OK and Cancel reach Submit and Discard, which pause playback.
TEST_F(PostRecordingPage, SubmitAndDiscardPausePlayback)
{
    UseScreenFile(75);
    TestPostRecorderView* page = ShowPostPage(false, true);
    // A named presenter and a title: Submit goes as far as the hand-off,
    // which fails without an uploader and keeps the page with its timeline
    // built again; Discard is answered No.
    engine.info.fullName = L"Ann Example";
    page->titleEdit.SetWindowText(L"Lecture");
    Ui::Test::MessageBoxResponder boxes;
    // Every box is answered No, whichever command raises it, so Discard deletes nothing and the
    // page stays for the last check.
    boxes.AnswerAll(IDNO);
    for (UINT command : {static_cast<UINT>(IDOK), static_cast<UINT>(IDCANCEL)}) {
        // The failed hand-off in the first pass makes the page build its timeline again, so the
        // second pass must wait for that load. For the same reason the preview is fetched anew in
        // each pass and not kept from before the loop.
        ASSERT_TRUE(WaitUntilLoaded(page)) << command;
        IMoviePreview* preview = page->GetPreview();
        preview->SetPosition(0, TRUE);
        page->TogglePlayback();
        ASSERT_TRUE(PumpUntil([&] { return preview->IsRunning(); })) << command;
        page->SendMessage(WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
        EXPECT_EQ(page->GetPlayState(), 0) << command;
        EXPECT_FALSE(page->IsPlayTimerRunning()) << command;
        EXPECT_TRUE(PumpUntil([&] { return !preview->IsRunning(); })) << command;
        EXPECT_EQ(frame->currentPage.load(), kPostRecordingPage) << command;
    }
}

// The bottom-right square of the page sizes the frame while it is not
// maximized; the recorder's start-up installs the page for page 2.
TEST_F(PostRecordingPage, TheCornerSizesTheFrameAndThePageIsInstalled)
{
    UseScreenFile();
    TestPostRecorderView* page = ShowPostPage(false, true);
    ASSERT_TRUE(WaitUntilLoaded(page));
    CRect client;
    page->GetClientRect(&client);
    // The square has the width of a vertical scroll bar on both sides. The right and bottom edges
    // of the client area are exclusive: with a width of 800 and a side of 17, the columns 783 to
    // 799 belong to it and 782 does not.
    const int side = ::GetSystemMetrics(SM_CXVSCROLL);
    struct Case {
        const char* what;
        CPoint point;
        bool corner;
    } cases[] = {
        {"the last pixel", {client.right - 1, client.bottom - 1}, true},
        {"inside the square", {client.right - side, client.bottom - side}, true},
        {"left of the square", {client.right - side - 1, client.bottom - 1}, false},
        {"above the square", {client.right - 1, client.bottom - side - 1}, false},
        {"the middle", client.CenterPoint(), false},
    };
    for (const Case& c : cases) {
        // ClientToScreen overwrites the point it is given, so a copy is converted. The hit test
        // message carries screen coordinates.
        CPoint screen = c.point;
        page->ClientToScreen(&screen);
        const LRESULT hit = page->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
        EXPECT_EQ(hit == HTBOTTOMRIGHT, c.corner) << c.what;
    }

    // The creator is cleared first, so a page can be created below only if InstallRecorderViews
    // has registered one.
    SetRecorderPageCreator(kPostRecordingPage, nullptr);
    InstallRecorderViews();
    RecorderPageViewBase* installed = CreateRecorderPage(kPostRecordingPage);
    EXPECT_NE(dynamic_cast<PostRecorderView*>(installed), nullptr);
    // This page was created only as an object and never got a window, so the test deletes it
    // itself.
    delete installed;
}
