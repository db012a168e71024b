// One recording through the engine over the capture engine's static core:
// what the listeners hear and when, the files a recording leaves and what
// ffprobe reads in them, rollover, errors and cancel.

#include "recording/engine/engine_test_support.h"
#include "recording/engine/toc_test_support.h"

#include "foundation/presentation/presentation.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/util/file_utils.h"
#include "foundation/xml/xml_parser.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/outside/qvxrec3/qvxrec3_testing.h"
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sys/stat.h>

namespace EngineTesting {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The calls without the frame's late "StopEvent" (a stop that did not wait for it).
Strings WithoutStopEvent(Strings lines)
{
    lines.erase(std::remove(lines.begin(), lines.end(), "StopEvent"), lines.end());
    return lines;
}

// Permission bits only, without the file type. A path that cannot be read gives 0, which fails a
// comparison with 0600 or 0700. lstat reports on a link itself, not on its target.
unsigned ModeOf(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

using EngineSteps = EngineTest;

// Runs one recording through pause, resume and a presenter's stop, then compares the whole call
// list, so an extra, lacking or misplaced call fails the test.
TEST_F(EngineSteps, ListenersHearEveryStepOnTheUserInterfaceThreadAndTheStopWaitsForItsEvent)
{
    StartRecording();
    Advance(2000);
    engine->Pause();
    EXPECT_TRUE(engine->IsPaused());
    engine->Resume();
    EXPECT_TRUE(engine->IsCapturing());
    Advance(1000);
    engine->Stop(kStopByPresenter);
    EXPECT_TRUE(engine->IsStopped());
    EXPECT_FALSE(engine->IsPrepared());
    // Resume is heard as a second "Started". "StopEvent" stands between "Stopping" and
    // "BrsoStopCapture": the capture is stopped only once the event has come.
    const Strings expected = {"Started", "Paused", "Started", "Stopping", "StopEvent", "BrsoStopCapture", "Stopped"};
    EXPECT_EQ(Calls().Lines(), expected);
    EXPECT_TRUE(frame.AllOnUiThread());
}

// This stop does not wait, so "StopEvent" may come at a varying place or not yet at all. It is
// filtered out and the order of the rest is compared.
TEST_F(EngineSteps, StopOnEventPassesAtOnce)
{
    StartRecording();
    Advance(1000);
    engine->StopOnEvent();
    const Strings expected = {"Started", "Stopping", "BrsoStopCapture", "Stopped"};
    EXPECT_EQ(WithoutStopEvent(Calls().Lines()), expected);
}

TEST_F(EngineSteps, AfterStopOnEventTheNextPresentersStopWaitsForItsEventAgain)
{
    StartRecording();
    Advance(1000);
    engine->StopOnEvent();
    // That stop's progress dialog sets the event too, after the wait it passed.
    ASSERT_TRUE(PumpUntil([] {
        const Strings lines = Calls().Lines();
        return std::find(lines.begin(), lines.end(), "StopEvent") != lines.end();
    }));
    // Cleared only after the late "StopEvent" of the first stop has arrived; otherwise that call
    // could land among those of the second recording and look like its own.
    Calls().Clear();
    StartRecording();
    Advance(1000);
    engine->Stop(kStopByPresenter);
    // Here "StopEvent" is compared unfiltered: passing the wait once with StopOnEvent must not let
    // a later presenter's stop pass it as well.
    const Strings expected = {"Started", "Stopping", "StopEvent", "BrsoStopCapture", "Stopped"};
    EXPECT_EQ(Calls().Lines(), expected);
}

// Prepare and Start are given the same kind. The engine reaches the paused state without a
// "Started" or "Paused" call, as a segment that continues a paused recording needs.
TEST_F(EngineSteps, AStartThatBeginsPausedEndsPausedAndTellsNobody)
{
    ASSERT_TRUE(engine->Prepare(kRecordingRolloverPaused, false));
    ASSERT_TRUE(engine->Start(kRecordingRolloverPaused));
    EXPECT_EQ(engine->GetCaptureState(), kCapturePaused);
    EXPECT_TRUE(Calls().Lines().empty());
}

TEST_F(EngineSteps, AFailedOptionLeavesTheEngineUnprepared)
{
    LogLines log;
    // The failure is armed before Prepare, which therefore meets it while setting its options and
    // has to return false with the engine unprepared.
    Qvxrec3::Testing::FailNextCall("BrsoSetOutput", BRSO_ERROR_INVALID_INPUT);
    EXPECT_FALSE(engine->Prepare(kRecordingNormal, false));
    EXPECT_FALSE(engine->IsPrepared());
    EXPECT_TRUE(log.Contains("ERROR LogError(): Invalid Input: BrsoSetOutput")) << ::testing::PrintToString(log.Lines());
}

TEST_F(EngineSteps, AStartTheCaptureRefusesLeavesNoSetAndNoFile)
{
    LogLines log;
    ASSERT_TRUE(engine->Prepare(kRecordingNormal, false));
    // Armed only after Prepare has succeeded, so that Start is the call that fails and has the
    // already prepared names and folder to clean up.
    Qvxrec3::Testing::FailNextCall("BrsoStartCapture", BRSO_ERROR_VIDEO_CODEC_OPEN_FAILED);
    EXPECT_FALSE(engine->Start(kRecordingNormal));
    EXPECT_TRUE(log.Contains("ERROR LogError(): Video Codec Open Failed: BrsoStartCapture"));
    EXPECT_TRUE(RecoverySets().empty());
    EXPECT_FALSE(fs::exists(PathOf(engine->GetScreenFile())));
    // The table of contents name is built from the screen file's: REC_1a.avi loses its extension
    // and gains the suffix, giving REC_1a_ppt.xml.
    EXPECT_FALSE(fs::exists(PathOf(engine->GetScreenFile()).replace_extension().string() + "_ppt.xml"));
    EXPECT_FALSE(fs::exists(PathOf(engine->GetTempFolder())));
    EXPECT_TRUE(Calls().Lines().empty());
}

// With no segment at all the sizes and the percentage are 0, and "all segments stopped" holds as
// it does for an empty list.
TEST_F(EngineSteps, QueriesWithoutARecording)
{
    EXPECT_EQ(engine->GetRenderingPercent(), 0u);
    EXPECT_EQ(engine->GetRecordingSize(), 0u);
    EXPECT_EQ(engine->GetTotalRecordingSize(), 0u);
    EXPECT_EQ(engine->GetCameraFileSize(), 0u);
    EXPECT_TRUE(engine->IsStopped());
    EXPECT_TRUE(engine->AllSegmentsStopped());
}

TEST_F(EngineSteps, SizesGrowWhileCapturingAndAreZeroOnceStopped)
{
    StartRecording();
    Advance(2000);
    EXPECT_GT(engine->GetRecordingSize(), 0u);
    // With a single segment the total and the current size must agree; they could differ only
    // after a rollover.
    EXPECT_EQ(engine->GetTotalRecordingSize(), engine->GetRecordingSize());
    engine->StopOnEvent();
    EXPECT_EQ(engine->GetRecordingSize(), 0u);
}

// Follows the presenter's details through the getters, the log and the recovery file: the user
// name is written to the recovery file, while the code and the hash stay out of the log.
TEST_F(EngineSteps, ThePresenterIsStoredAndHandedOutAsACopy)
{
    RecordingPresentationInfo info;
    info.authCode = L"secret-code";
    info.userName = L"ada";
    info.fullName = L"Ada L.";
    info.passwordHash = L"hash";
    LogLines log;
    engine->SetPresentationInfo(info);
    EXPECT_EQ(engine->GetPresenterName(), L"ada");
    EXPECT_EQ(engine->GetPresentationInfo().fullName, L"Ada L.");
    StartRecording();
    Advance(500);
    // Taken while the recording runs, since its set is removed when the stop hands the files over.
    const auto sets = RecoverySets();
    engine->StopOnEvent();
    ASSERT_EQ(sets.size(), 1u);
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("secret-code"), std::string::npos) << line;
        EXPECT_EQ(line.find("hash"), std::string::npos) << line;
    }
    // Read after the stop, when the set has left the list; the user name is still expected in the
    // file.
    std::ifstream in(PathOf(GetRecorderFilesDirectory()) / "Recovery.xml");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<UserName>ada</UserName>"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-code"), std::string::npos);
}

// The failed call means the paused state never comes, so Pause blocks until its wait runs out.
// Moving the tick count forward makes that happen without ten real seconds.
TEST_F(EngineSteps, APauseThatNeverArrivesIsGivenUpAfterTenSeconds)
{
    LogLines log;
    StartRecording();
    Advance(500);
    Qvxrec3::Testing::FailNextCall("BrsoPauseCapture", BRSO_ERROR_INVALID_CONFIGURATION_STATE);
    // Ten seconds pass on the tick count while the engine waits.
    frame.RunWhenDispatched([] { Win32::AdvanceTicks(std::chrono::milliseconds(10000)); });
    // Pause does not return before its wait ends, so the step that advances the ticks had to be
    // queued first; it runs when the waiting engine dispatches messages.
    engine->Pause();
    EXPECT_TRUE(log.Contains("ERROR LogError(): Invalid Configuration State: BrsoPauseCapture"));
    EXPECT_TRUE(log.Contains("ERROR LogError(): No error: Block Wait timed out"));
    EXPECT_TRUE(engine->IsCapturing());
    // The listeners are told "Paused" even though the wait timed out and the engine still reports
    // capturing. A change to the order of telling and waiting shows up here.
    const Strings expected = {"Started", "Paused"};
    EXPECT_EQ(Calls().Lines(), expected);
}

// One thread polls the queries without pause while this one creates and ends recordings, so the
// queries meet segments that are just appearing or going away.
TEST_F(EngineSteps, SizesAreReadOnAnotherThreadWhileRecordingsComeAndGo)
{
    std::atomic<bool> done{false};
    std::atomic<unsigned long long> reads{0};
    std::thread reader([&] {
        while (!done) {
            reads += engine->GetTotalRecordingSize() + engine->GetRenderingPercent() + engine->IsCapturing();
            reads += engine->GetRecordingSize() > 0 ? 1 : 0;
        }
    });
    for (int i = 0; i < 3; ++i) {
        StartRecording();
        Advance(500);
        engine->StopOnEvent();
    }
    done = true;
    reader.join();
    // Three recordings with three files each: screen, table of contents and system sound.
    EXPECT_EQ(presentation.files.size(), 9u);
}

// --- Files --------------------------------------------------------------------

using EngineFiles = EngineTest;

TEST_F(EngineFiles, ASegmentsFilesReadBackAndStayListedUntilTheyAreHandedOver)
{
    const std::string root = Root().string();
    // Under a mask of 022 an ordinary new file would get 0644 and a folder 0755, so the 0600 and
    // 0700 expected below must come from the modes the engine asks for.
    const mode_t oldMask = ::umask(022);
    StartRecording();
    const fs::path screen = PathOf(engine->GetScreenFile());
    const fs::path temp = PathOf(engine->GetTempFolder());
    EXPECT_TRUE(std::regex_match(screen.filename().string(), std::regex("REC_[0-9a-f]+\\.avi")))
        << screen;
    EXPECT_EQ(PathOf(engine->GetSystemAudioFile()).filename().string(),
              screen.stem().string() + "_sysaudio.wav");
    EXPECT_EQ(PathOf(engine->GetTocFile()).filename().string(), screen.stem().string() + "_ppt.xml");
    EXPECT_TRUE(std::regex_match(temp.parent_path().filename().string(), std::regex("Ovanta_[0-9a-f]+")));
    EXPECT_EQ(ModeOf(temp), 0700u);
    EXPECT_EQ(ModeOf(screen), 0600u);
    // During the recording the set must name the same files as the engine's getters, because
    // recovery after a crash has nothing else to find them by.
    auto sets = RecoverySets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].screenRecordingFile, engine->GetScreenFile());
    EXPECT_EQ(sets[0].tempRecordingDirectory, engine->GetTempFolder());
    EXPECT_EQ(sets[0].systemAudioFile, engine->GetSystemAudioFile());
    EXPECT_EQ(sets[0].tableOfContentsFile, engine->GetTocFile());
    EXPECT_EQ(ModeOf(PathOf(GetRecorderFilesDirectory()) / "Recovery.xml"), 0600u);

    // Six steps of 500 ms make a recording of about three seconds.
    for (int i = 0; i < 6; ++i)
        Advance(500);
    // Read before the stop, while the capture is still there to ask; the manifest's duration and
    // the probed one are both compared with this value.
    const DWORD length = BrsoGetMediaLength(LastCapture());
    engine->StopOnEvent();
    ::umask(oldMask);
    EXPECT_TRUE(RecoverySets().empty()) << "the set goes at the hand-over";
    EXPECT_EQ(ModeOf(presentation.manifestPath), 0600u);

    // The manifest is read back from disk into a fresh presentation, so the checks cover what was
    // saved and not the object in memory.
    CPresentation saved;
    XmlParsing::CXmlParser manifest;
    ASSERT_TRUE(manifest.LoadFileUtf8(presentation.manifestPath));
    saved.ReadPresentationManifest(manifest);
    ASSERT_EQ(saved.files.size(), 3u);
    EXPECT_EQ(saved.files[0].type, kFileTypeScreen);
    EXPECT_EQ(saved.files[0].path, screen.string());
    EXPECT_EQ(saved.files[0].fileDuration, static_cast<int>(length));
    EXPECT_EQ(saved.files[0].fileWidth, 320);
    EXPECT_EQ(saved.files[0].fileHeight, 240);
    EXPECT_EQ(saved.files[1].type, kFileTypeToc);
    EXPECT_EQ(ReadTocFile(saved.files[1].path).text, std::string(kTocHeader) + kTocFooter)
        << "without the presentation program the table of contents holds no entry";
    EXPECT_EQ(saved.files[2].type, kFileTypeSound);

    const auto probe = Qvxrec3Testing::ProbeFile(screen);
    EXPECT_EQ(probe.at("0.codec_tag_string"), "qvx2");
    // ffprobe gives seconds, hence the factor of 1000. The tolerance of 1000 / 15 is about 67 ms:
    // a length of 3000 accepts a probed 2.94 s but not 2.90 s.
    EXPECT_NEAR(std::stod(probe.at("0.duration")) * 1000, length, 1000.0 / 15);
    EXPECT_EQ(probe.at("1.codec_name"), "adpcm_ima_wav");
    EXPECT_EQ(probe.at("1.sample_rate"), "22050");
    EXPECT_EQ(probe.at("1.channels"), "1");

    const fs::path sound = PathOf(engine->GetSystemAudioFile());
    const auto wav = Qvxrec3Testing::ProbeFile(sound);
    EXPECT_EQ(wav.at("0.codec_name"), "pcm_s16le");
    EXPECT_EQ(wav.at("0.sample_rate"), "22050");
    EXPECT_EQ(wav.at("0.channels"), "1");
    EXPECT_GT(saved.files[2].fileDuration, 0);
    // The sound's duration is compared with its own entry and not with the screen's length, to
    // within 10 ms.
    EXPECT_NEAR(std::stod(wav.at("0.duration")) * 1000, saved.files[2].fileDuration, 10.0);
    EXPECT_EQ(saved.files[2].path, sound.string());
}

// A test recording differs in its file prefix, has no table of contents, and is absent from the
// recovery list both while it runs and after its stop.
TEST_F(EngineFiles, ATestRecordingGoesToTheTestPresentationAloneAndIsNeverListed)
{
    StartRecording(kRecordingTest);
    const fs::path screen = PathOf(engine->GetScreenFile());
    EXPECT_TRUE(std::regex_match(screen.filename().string(), std::regex("TEST[0-9a-f]+\\.avi"))) << screen;
    EXPECT_TRUE(engine->GetTocFile().IsEmpty());
    EXPECT_TRUE(RecoverySets().empty());
    Advance(1000);
    engine->StopOnEvent();
    // No table of contents: the screen and the system sound.
    ASSERT_EQ(testPresentation.files.size(), 2u);
    EXPECT_EQ(testPresentation.files[0].path, screen.string());
    // Without a table of contents the sound moves up to index 1; in a normal recording it is at
    // index 2.
    EXPECT_EQ(testPresentation.files[1].type, kFileTypeSound);
    EXPECT_GT(testPresentation.files[1].fileDuration, 0) << "its system sound's duration";
    EXPECT_TRUE(presentation.files.empty());
    EXPECT_FALSE(fs::exists(testPresentation.manifestPath)) << "the test presentation is not saved";
    EXPECT_TRUE(RecoverySets().empty());
}

TEST_F(EngineFiles, WithoutSystemAudioNoSoundFileIsNamed)
{
    // Switched off before the recording starts, as the segment's file names are settled by the
    // time StartRecording returns.
    engine->SetSystemAudio(false);
    EXPECT_FALSE(engine->IsSystemAudioAvailable());
    StartRecording();
    EXPECT_TRUE(engine->GetSystemAudioFile().IsEmpty());
    Advance(1000);
    engine->StopOnEvent();
    // The screen and the table of contents remain, and no empty entry holds the sound's place.
    ASSERT_EQ(presentation.files.size(), 2u);
    EXPECT_EQ(presentation.files[1].type, kFileTypeToc);
}

TEST_F(EngineFiles, StopAndDeleteLeavesNoFile)
{
    StartRecording();
    Advance(1000);
    // The name is kept before the stop, so the check does not depend on what the engine reports
    // once the recording is gone.
    const fs::path screen = PathOf(engine->GetScreenFile());
    engine->Stop(kStopAndDelete);
    EXPECT_FALSE(fs::exists(screen));
    EXPECT_TRUE(presentation.files.empty());
}

// --- Rollover -------------------------------------------------------------------

using EngineRollover = EngineTest;

TEST_F(EngineRollover, ASegmentStillRenderingIsHandedOverWhenItStopsAndBothKeepTheirOrder)
{
    StartRecording();
    Advance(1000);
    const CString firstScreen = engine->GetScreenFile();
    // Holds back rendering from before the rollover. Without it the first segment could finish at
    // once, and the checks on the rendering state would depend on timing.
    RenderingHeld held;
    engine->Rollover();
    EXPECT_TRUE(engine->IsCapturing());
    EXPECT_NE(engine->GetScreenFile(), firstScreen);
    const CString secondScreen = engine->GetScreenFile();
    ASSERT_EQ(engine->GetRenderingCount(), 1u) << "the first segment still renders";
    // Both segments are listed: one still rendering and one being captured. Neither has reached
    // the presentation.
    EXPECT_EQ(RecoverySets().size(), 2u);
    EXPECT_TRUE(presentation.files.empty());

    held.Release();
    // The hand-over follows the end of rendering at some later moment, so messages are pumped
    // until the first file appears.
    ASSERT_TRUE(PumpUntil([&] { return !presentation.files.empty(); }));
    EXPECT_EQ(presentation.files[0].path, Win32::ToUtf8(firstScreen));
    auto sets = RecoverySets();
    ASSERT_EQ(sets.size(), 1u) << "the first set leaves at its stop";
    EXPECT_EQ(sets[0].screenRecordingFile, secondScreen);

    Advance(1000);
    engine->StopOnEvent();
    // Two segments of three files, so index 3 is the second segment's screen file. The order value
    // counts segments: 0 for the first three files' segment, 1 for the next.
    ASSERT_EQ(presentation.files.size(), 6u);
    EXPECT_EQ(presentation.files[0].order, 0);
    EXPECT_EQ(presentation.files[3].path, Win32::ToUtf8(secondScreen));
    EXPECT_EQ(presentation.files[3].order, 1);
    EXPECT_TRUE(RecoverySets().empty());
    // The first "BrsoStopCapture" is the rollover ending the old segment. It has no "Stopping"
    // before it and no new "Started" after it.
    const Strings expected = {"Started", "BrsoStopCapture", "Stopping", "BrsoStopCapture", "Stopped"};
    EXPECT_EQ(WithoutStopEvent(Calls().Lines()), expected) << "a rollover tells the listeners nothing";
}

// The new segment must take over the paused state by itself: the recording continues only with the
// Resume below, and both segments still deliver their files.
TEST_F(EngineRollover, APausedRecordingRollsOverIntoAPausedSegment)
{
    StartRecording();
    Advance(1000);
    engine->Pause();
    engine->Rollover();
    EXPECT_EQ(engine->GetCaptureState(), kCapturePaused);
    EXPECT_EQ(engine->GetCaptureCount(), 2u);
    engine->Resume();
    Advance(1000);
    engine->StopOnEvent();
    EXPECT_EQ(presentation.files.size(), 6u);
}

TEST_F(EngineRollover, ANewRecordingKeepsASegmentThatStillRendersUntilItsHandOver)
{
    StartRecording();
    Advance(1000);
    const CString firstScreen = engine->GetScreenFile();
    RenderingHeld held;
    engine->Rollover();
    ASSERT_EQ(engine->GetRenderingCount(), 1u);
    // A new recording while the first segment renders.
    ASSERT_TRUE(engine->Prepare(kRecordingNormal, false));
    // Prepare for a new recording must not drop or hurry the segment left from the last one: it is
    // still counted and its files are not yet handed over.
    EXPECT_EQ(engine->GetRenderingCount(), 1u);
    EXPECT_TRUE(presentation.files.empty());
    held.Release();
    ASSERT_TRUE(PumpUntil([&] { return !presentation.files.empty(); }));
    EXPECT_EQ(presentation.files[0].path, Win32::ToUtf8(firstScreen));
    // The count falls to 0 only with the hand-over; the newly prepared recording is not counted as
    // rendering.
    EXPECT_EQ(engine->GetRenderingCount(), 0u);
}

TEST_F(EngineRollover, TheEngineDestroyedMidRenderLeavesTheSegmentsListed)
{
    StartRecording();
    Advance(1000);
    const CString firstScreen = engine->GetScreenFile();
    RenderingHeld held;
    engine->Rollover();
    const CString secondScreen = engine->GetScreenFile();
    ASSERT_EQ(engine->GetRenderingCount(), 1u);
    Advance(1000);
    // The engine goes while the first segment waits to render and the second is still capturing,
    // so neither can be handed over.
    engine.reset();
    // Released only after the engine is gone, which makes the captures finish without an owner to
    // report to.
    held.Release();
    // Both captures finish their files alone.
    Qvxrec3::Testing::AwaitLeftCaptures();
    for (const CString& screen : {firstScreen, secondScreen})
        EXPECT_GT(QVXUtl::GetFileSizeByName(screen, 0), 0u) << PathOf(screen);
    const auto sets = RecoverySets();
    std::vector<CString> screens;
    for (const auto& set : sets)
        screens.push_back(set.screenRecordingFile);
    // The sets stay in the order in which the segments were recorded.
    const std::vector<CString> expected = {firstScreen, secondScreen};
    EXPECT_EQ(screens, expected) << "what did not reach the presentation stays listed";
    EXPECT_TRUE(fs::is_directory(PathOf(sets[0].tempRecordingDirectory)));
}

// A program that destroys its engine while the two segments of a rollover
// wait to render, lets rendering go and ends at once.
int EndWhileRenderingMain(const std::vector<std::string>&)
{
    // Each failure of the setup has its own exit code, 2 for the machine and 3 for the recording,
    // so a failed parent test shows how far the child came.
    if (!UseTestMachine().empty())
        return 2;
    CPresentation presentation;
    CPresentation testPresentation;
    presentation.manifestPath = (Vorlane::Testing::CurrentRoot() / "presentation.xml").string();
    auto engine = std::make_unique<CRecordEngine>(true, &presentation, &testPresentation);
    engine->Init(true);
    if (!engine->Prepare(kRecordingNormal, false) || !engine->Start(kRecordingNormal))
        return 3;
    for (int ms = 0; ms < 1000; ms += 500)
        Devices::Test::Advance(std::chrono::milliseconds(500));
    // Held before the rollover so that the first segment cannot finish early; both segments are
    // then waiting when the engine is destroyed.
    Qvxrec3::Testing::HoldRendering(true);
    engine->Rollover();
    for (int ms = 0; ms < 1000; ms += 500)
        Devices::Test::Advance(std::chrono::milliseconds(500));
    engine.reset();
    // Let go as the very last step: nothing here waits for the files, so finishing them falls to
    // the end of the process.
    Qvxrec3::Testing::HoldRendering(false);
    return 0;
}
// Ties the function to the name that the test below passes to RunSpawnedChild; the two strings
// must stay equal.
const Vorlane::Testing::ChildMainRegistration kEndWhileRendering("engine-ends-while-rendering",
                                                                 EndWhileRenderingMain);

TEST_F(EngineRollover, AProgramEndingWhileSegmentsRenderEndsAfterTheirFiles)
{
    // The child has exited by the time this returns, so the files are examined in their final
    // state and nothing more is waited for.
    ASSERT_EQ(Vorlane::Testing::RunSpawnedChild("engine-ends-while-rendering"), 0);
    const auto sets = RecoverySets();
    ASSERT_EQ(sets.size(), 2u) << "neither segment reached a presentation";
    for (const auto& set : sets) {
        const fs::path screen = PathOf(set.screenRecordingFile);
        const auto probe = Qvxrec3Testing::ProbeFile(screen);
        ASSERT_TRUE(probe.count("0.duration")) << screen << " is no complete recording";
        EXPECT_EQ(probe.at("0.codec_tag_string"), "qvx2");
        // Each segment was given two steps of 500 ms, so each file should last 1000 ms, give or
        // take about 67.
        EXPECT_NEAR(std::stod(probe.at("0.duration")) * 1000, 1000, 1000.0 / 15) << screen;
        const auto sound = Qvxrec3Testing::ProbeFile(PathOf(set.systemAudioFile));
        EXPECT_EQ(sound.count("0.duration"), 1u) << "its system sound";
        const fs::path temp = PathOf(set.tempRecordingDirectory);
        EXPECT_TRUE(fs::is_directory(temp));
        EXPECT_TRUE(fs::is_empty(temp)) << "rendering takes the temporary files";
    }
}

// --- Errors and cancel -------------------------------------------------------

using EngineErrors = EngineTest;

TEST_F(EngineErrors, ACaptureErrorStopsTheCaptureThenReachesTheListenersOnTheirThread)
{
    LogLines log;
    StartRecording();
    // The error is set for 2000 ms into the capture and the clock then moves to 2500, so it is
    // certain to be passed.
    ASSERT_TRUE(Qvxrec3::Testing::InjectErrorAt(LastCapture(), 2000, BRSO_ERROR_DISK_FULL));
    Advance(2500);
    ASSERT_TRUE(PumpUntil([&] {
        const Strings lines = Calls().Lines();
        return std::find(lines.begin(), lines.end(), "Error 24") != lines.end();
    }));
    // The capture is stopped before the listeners hear of the error. There is no "Stopping" or
    // "Stopped", which belong to a stop asked of the engine.
    const Strings expected = {"Started", "BrsoStopCapture", "Error 24"};
    EXPECT_EQ(Calls().Lines(), expected);
    EXPECT_TRUE(frame.AllOnUiThread());
    EXPECT_TRUE(log.Contains("ERROR OnErrorVideoCallback(): Received error code 24 from recorder SDK"));
}

// LogError is static, so no engine or fixture is needed. A code without a text, such as 40,
// becomes "Unknown Error", and 0 carries messages that come from the engine itself, such as a wait
// that timed out.
TEST(EngineLogError, NamesTheCodeAndTheCall)
{
    LogLines log;
    CRecordEngine::LogError(24, "BrsoStopCapture");
    CRecordEngine::LogError(40, "BrsoStartCapture");
    CRecordEngine::LogError(0, "Block Wait timed out");
    const Strings expected = {"ERROR LogError(): Not enough free disk space: BrsoStopCapture",
                              "ERROR LogError(): Unknown Error: BrsoStartCapture",
                              "ERROR LogError(): No error: Block Wait timed out"};
    EXPECT_EQ(log.Lines(), expected);
}

TEST_F(EngineErrors, ACancelBeforeStartLeavesOtherRecordingsAndTheirFiles)
{
    // Two recordings of an earlier run, each with its folder and files.
    std::vector<fs::path> kept;
    {
        CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
        for (const char* name : {"one", "two"}) {
            // The folders carry the same prefix as the engine's own temporary folders, so a cancel
            // that cleaned up by name pattern would delete them and fail the test.
            const fs::path temp = PathOf(QVXUtl::GetTempFolder()) / (std::string("Ovanta_") + name);
            fs::create_directories(temp);
            std::ofstream(temp / "part") << "x";
            const fs::path screen = Root() / (std::string("REC_") + name + ".avi");
            std::ofstream(screen) << "avi";
            kept.push_back(temp / "part");
            kept.push_back(screen);
            checker.AddSet(CDisasterRecoveryChecker::CTempRecordingSet(Win32::FromUtf8(temp.string() + "/"),
                                                                        Win32::FromUtf8(screen.string()), L"", L"", L""));
        }
        // Writes both sets to disk before the engine prepares, as an earlier run would have left
        // them.
        checker.Save();
    }
    ASSERT_TRUE(engine->Prepare(kRecordingNormal, false));
    // Nothing was started, so the cancelled recording has no set of its own to remove: the count
    // must stay at two, and the four files must remain.
    engine->Stop(kStopCancel);
    EXPECT_FALSE(engine->IsPrepared());
    EXPECT_EQ(RecoverySets().size(), 2u);
    for (const fs::path& file : kept)
        EXPECT_TRUE(fs::exists(file)) << file;
}

} // namespace
} // namespace EngineTesting
