// The lost-audio, first-time connection and profile chooser dialogs: what
// each shows, the first-time dialog's attempts over a scripted communicator
// thread and manual ticks, and the chooser's refusal of no choice.
#include "recorder/app/dialogs/first_time_connection_dlg.h"
#include "recorder/app/dialogs/frame_dialogs_resources.h"
#include "recorder/app/dialogs/lost_audio_dlg.h"
#include "recorder/app/dialogs/portable_choose_profile_dlg.h"

#include "recorder/app/pages/page_fields_helper.h"
#include "recorder/upload/test_main_frame.h"
#include "recorder/upload/upload_communicator_thread.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared by both branches of ShowAll, so the golden comparison and the display run are held to the
// same tolerance.
constexpr Vorlane::Testing::GoldenLimits kLimits{24, 0.01};

// Keeps the questions the dialog asks; the test answers them.
class ScriptedCommunicatorThread : public IUploaderCommunicatorThread {
public:
    void QueueCheckAuthCode() override {}
    bool IsAuthCodeValid() override { return true; }
    void QueueRefreshEndpoints() override {}
    // Only records the question. Nothing is answered until a test calls Answer or invokes a saved
    // callback itself, which lets the tests place the answer before, after or beyond the life of a
    // dialog.
    void QueueHasContactedServerBefore(UploadActionCallback callback, void* context) override
    {
        std::lock_guard lock(m_lock);
        pending.push_back({callback, context});
        ++asked;
    }
    // Drops every pending question and counts the call even when nothing was pending, so cancelled
    // is a number of calls, not of questions.
    void CancelHasContactedServerBefore() override
    {
        std::lock_guard lock(m_lock);
        pending.clear();
        ++cancelled;
    }
    void QueueRestartUploads() override {}
    int SubmitPresentation(const CPresentation&, const CCachedLogin&) override { return 0; }

    // Answers the oldest pending question on a thread of its own, as the
    // communicator's worker does; false when none is pending.
    bool Answer(bool contacted)
    {
        // The question is copied out and the lock released before the callback runs. The mutex is
        // not recursive, so a callback that queued or cancelled a question under the lock would
        // deadlock.
        Question question;
        {
            std::lock_guard lock(m_lock);
            if (pending.empty())
                return false;
            question = pending.front();
            pending.erase(pending.begin());
        }
        // The join means the callback has returned before Answer does. It also blocks the test's
        // thread, which owns the dialog, so a callback has to post its result rather than send it;
        // tests pump messages afterwards to see the effect.
        std::thread([&] { question.callback(question.context, contacted); }).join();
        return true;
    }

    // The null defaults let a test that copies a question out of a modal loop check that the copy
    // really took place.
    struct Question {
        UploadActionCallback callback = nullptr;
        void* context = nullptr;
    };
    std::vector<Question> pending;
    int asked = 0;
    int cancelled = 0;

private:
    std::mutex m_lock;
};

// A main frame that hands the dialogs the scripted thread and records what they ask of it: how
// often the endpoint dialog was requested, and each profile selected, in order.
class Frame : public RecorderUploadTest::TestMainFrame {
public:
    Frame() : TestMainFrame(nullptr) {}
    IUploaderCommunicatorThread* GetUploadCommunicatorThread() override { return &thread; }
    void ShowEndpointUrlDialog() override { ++endpointDialogs; }
    CString& GetSelectedProfileName() override { return selected; }
    void SelectProfile(const CString& name) override
    {
        selected = name;
        selections.push_back(name);
    }

    ScriptedCommunicatorThread thread;
    int endpointDialogs = 0;
    CString selected;
    std::vector<CString> selections;
};

// Gives each test GDI+, an application object and a visible owner window. The dialogs run in real
// modal loops, so a test first registers a lambda with RunInNextModalLoop and then calls DoModal,
// which returns once the lambda has led the dialog to close.
class FrameDialogs : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        ASSERT_TRUE(owner.CreateEx(0, nullptr, L"Recorder", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr));
        app.m_pMainWnd = &owner;
    }
    void TearDown() override
    {
        // The foreground, the tick source and the Shift key are simulated state outside the
        // fixture. Resetting them here keeps a test that stopped halfway from affecting the next
        // one.
        Ui::Test::SetForeignForeground(false);
        Ui::Test::SetManualTicks(false);
        Ui::Test::KeyUp(VK_SHIFT);
        // Cleared before the window is destroyed, so the application never points at a dead main
        // window. The pump then handles messages left over from the destruction while GDI+ is
        // still running.
        app.m_pMainWnd = nullptr;
        owner.DestroyWindow();
        MfcTest::Pump();
        GdiplusTest::Started::TearDown();
    }
    // Also false when the control doesn't exist or the dialog itself is hidden, since
    // IsWindowVisible takes the parents into account.
    static bool Visible(HWND dialog, int id) { return ::IsWindowVisible(::GetDlgItem(dialog, id)) != FALSE; }
    // Reads at most 255 characters. The zeroed buffer makes a missing control read as an empty
    // string.
    static std::wstring Text(HWND dialog, int id)
    {
        wchar_t text[256] = {};
        ::GetDlgItemTextW(dialog, id, text, 256);
        return text;
    }
    // Moves the manual clock and then pumps, so that timers which have come due are handled before
    // the caller looks at the dialog. Call SetManualTicks(true) first.
    static void Advance(DWORD ms)
    {
        Ui::Test::AdvanceTicks(ms);
        MfcTest::Pump();
    }

    CWinApp app{L"Frame Dialogs Test"};
    CWnd owner;
    Frame frame;
};

// --- lost audio ----------------------------------------------------------------

TEST_F(FrameDialogs, LostAudioShowsSilenceOrTheLostDeviceInBoldAndOffersTheReminderOnlyForSilence)
{
    const struct {
        bool deviceLost;
        const wchar_t* message;
        bool reminderShown;
    } cases[] = {
        {false, L"Vorlane Ovanta Recorder has not received sound from your microphone for 45 seconds.", true},
        {true, L"Vorlane Ovanta Recorder has lost its connection to the microphone", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceLost ? "lost" : "silent");
        CLostAudioUIDlg dialog(&owner);
        dialog.deviceLost = c.deviceLost;
        // Must be set up before DoModal, which does not return until the lambda clicks OK.
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            EXPECT_EQ(Text(modal, IDC_LOST_AUDIO_MESSAGE), c.message);
            EXPECT_EQ(Visible(modal, IDC_LOST_AUDIO_DONT_SHOW), c.reminderShown);
            LOGFONT font{};
            CFont::FromHandle(reinterpret_cast<HFONT>(
                                  ::SendMessage(::GetDlgItem(modal, IDC_LOST_AUDIO_MESSAGE), WM_GETFONT, 0, 0)))
                ->GetLogFont(&font);
            EXPECT_EQ(font.lfWeight, FW_BOLD);
            EXPECT_EQ(Text(modal, IDC_LOST_AUDIO_SOLUTIONS),
                      L"   \u2022 Check to see if your microphone is muted\r\n   \u2022 Check the microphone batteries\r\n"
                      L"   \u2022 Re-start Vorlane Ovanta Recorder");
            // The box is hidden for a lost device, so it is clicked only for silence. OK then
            // copies it into dontShowAgain, which is why the result below is TRUE in the first
            // case and FALSE in the second.
            if (c.reminderShown)
                ::SendDlgItemMessage(modal, IDC_LOST_AUDIO_DONT_SHOW, BM_CLICK, 0, 0);
            ::SendDlgItemMessage(modal, IDOK, BM_CLICK, 0, 0);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.dontShowAgain, c.reminderShown ? TRUE : FALSE);
    }
}

TEST_F(FrameDialogs, LostAudioComesToTheFrontPastAnotherProgramsLockedForeground)
{
    Ui::Test::SetForeignForeground(true, true);
    // Checks the starting point: if the owner already held the foreground, the test would prove
    // nothing about taking it from another program.
    ASSERT_EQ(::GetForegroundWindow() == owner.m_hWnd, false);
    CLostAudioUIDlg dialog(&owner);
    HWND foreground = nullptr;
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        foreground = ::GetForegroundWindow();
        EXPECT_EQ(foreground, modal);
        ::SendDlgItemMessage(modal, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The variable is set only inside the modal loop, so a value other than null shows that the
    // checks in the lambda did run.
    EXPECT_NE(foreground, nullptr);
}

// --- first-time connection --------------------------------------------------------

TEST_F(FrameDialogs, FirstTimeEndsWithOkWhenTheServerWasReachedEvenLate)
{
    // An attempt lasts 10000 ms. An answer at 500 ms falls within it, while one at 12000 ms comes
    // two seconds after the failure panel has appeared; both must end the dialog with IDOK.
    const struct {
        const char* name;
        DWORD answerAfterMs;
    } cases[] = {{"within the attempt", 500}, {"after the failure panel", 12000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ui::Test::SetManualTicks(true);
        frame.thread.pending.clear();
        CFirstTimeConnectionDlg dialog(&frame);
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            EXPECT_EQ(frame.thread.pending.size(), 1u) << "one question at the start";
            EXPECT_EQ(frame.thread.pending.front().context, modal) << "the window handle is the context";
            // The pending question is kept aside, as a worker already running it would.
            const auto running = frame.thread.pending.front();
            Advance(c.answerAfterMs);
            // Calls the saved copy instead of Answer, because in the late case the failure at
            // 10000 ms has already emptied the pending list.
            std::thread([&] { running.callback(running.context, true); }).join();
            MfcTest::Pump();
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
}

// Walks one dialog through three attempts: the first at opening, the second by Enter and the third
// by a click on Try Again. Each fails after 10000 ms, and the count of questions asked shows that
// a new attempt really started. Escape then closes the dialog, and a second dialog is closed
// through Exit.
TEST_F(FrameDialogs, FirstTimeShowsTheFailurePanelAfterTenSecondsAndOnlyThenTakesEscapeEnterAndExit)
{
    Ui::Test::SetManualTicks(true);
    CFirstTimeConnectionDlg dialog(&frame);
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        // The state is judged by the spinner and the two buttons, which swap visibility. The two
        // text controls are not checked here.
        const auto connecting = [&] {
            return Visible(modal, IDC_FIRST_TIME_SPINNER) && !Visible(modal, IDC_FIRST_TIME_TRY_AGAIN) &&
                   !Visible(modal, IDC_FIRST_TIME_EXIT);
        };
        const auto failed = [&] {
            return !Visible(modal, IDC_FIRST_TIME_SPINNER) && Visible(modal, IDC_FIRST_TIME_TRY_AGAIN) &&
                   Visible(modal, IDC_FIRST_TIME_EXIT);
        };
        EXPECT_TRUE(connecting());
        // The button holds the focus although connecting() has just shown that it is hidden.
        EXPECT_EQ(::GetFocus(), ::GetDlgItem(modal, IDC_FIRST_TIME_TRY_AGAIN)) << "the focus on Try Again";
        ::SendMessage(modal, WM_COMMAND, IDCANCEL, 0);
        ::SendMessage(modal, WM_COMMAND, IDOK, 0);
        MfcTest::Pump();
        EXPECT_TRUE(::IsWindow(modal)) << "Escape does nothing while connecting";
        EXPECT_EQ(frame.thread.asked, 1) << "nor does Enter";
        // Probes the exact limit: after 9999 ms the attempt is still running, and one more
        // millisecond fails it.
        Advance(9999);
        EXPECT_TRUE(connecting());
        Advance(1);
        EXPECT_TRUE(failed());
        EXPECT_TRUE(frame.thread.pending.empty()) << "the question is cancelled";

        ::SendMessage(modal, WM_COMMAND, IDOK, 0);   // Enter: Try Again
        MfcTest::Pump();
        EXPECT_EQ(frame.thread.asked, 2);
        EXPECT_TRUE(connecting());
        Advance(10000);
        EXPECT_TRUE(failed());
        ::SendDlgItemMessage(modal, IDC_FIRST_TIME_TRY_AGAIN, BM_CLICK, 0, 0);
        // No pump is needed before this check, because the click is sent and so is handled before
        // the call returns.
        EXPECT_EQ(frame.thread.asked, 3);
        Advance(10000);
        EXPECT_FALSE(frame.thread.Answer(true)) << "nothing left to answer";
        ::SendMessage(modal, WM_COMMAND, IDCANCEL, 0);
    });
    // The command sent was IDCANCEL, yet the dialog reports IDCLOSE, the same result as Exit gives
    // below. A caller can't tell the two ways out apart.
    EXPECT_EQ(dialog.DoModal(), IDCLOSE);
    EXPECT_EQ(IDCLOSE, 8);

    CFirstTimeConnectionDlg exiting(&frame);
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        Advance(10000);
        ::SendDlgItemMessage(modal, IDC_FIRST_TIME_EXIT, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(exiting.DoModal(), IDCLOSE);
}

// The Shift click comes 9000 ms into the first attempt, after 8000 and 1000. Had the old deadline
// survived, the 9000 ms that follow would have passed it; with a restart the panel appears only
// after a full 10000 ms more.
TEST_F(FrameDialogs, FirstTimeShiftClickAsksForAnotherServerAndRestartsTheAttempt)
{
    Ui::Test::SetManualTicks(true);
    CFirstTimeConnectionDlg dialog(&frame);
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        Advance(8000);
        Ui::Test::ClickClient(modal, 4, 4);
        MfcTest::Pump();
        EXPECT_EQ(frame.endpointDialogs, 0) << "a click without Shift";
        Advance(1000);   // also no double click
        Ui::Test::KeyDown(VK_SHIFT);
        MfcTest::Pump();
        Ui::Test::ClickClient(modal, 4, 4);
        MfcTest::Pump();
        Ui::Test::KeyUp(VK_SHIFT);
        MfcTest::Pump();
        EXPECT_EQ(frame.endpointDialogs, 1);
        // One question from opening and one from the restart; the plain click asked nothing.
        EXPECT_EQ(frame.thread.asked, 2);
        EXPECT_EQ(frame.thread.pending.size(), 1u) << "the old question cancelled, a new one asked";
        Advance(9000);
        EXPECT_FALSE(Visible(modal, IDC_FIRST_TIME_EXIT)) << "ten new seconds";
        Advance(1000);
        EXPECT_TRUE(Visible(modal, IDC_FIRST_TIME_EXIT));
        ::SendDlgItemMessage(modal, IDC_FIRST_TIME_EXIT, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDCLOSE);
}

// Plays a worker that was already running the callback when the dialog closed. The question is
// copied while the dialog lives and called after its window is gone, with the dead window handle
// as its context.
TEST_F(FrameDialogs, FirstTimeAnswerThatArrivesAfterTheDialogWentPostsNowhere)
{
    Ui::Test::SetManualTicks(true);
    ScriptedCommunicatorThread::Question running;
    HWND gone = nullptr;
    {
        auto dialog = std::make_unique<CFirstTimeConnectionDlg>(&frame);
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            gone = modal;
            running = frame.thread.pending.front();
            Advance(10000);
            ::SendDlgItemMessage(modal, IDC_FIRST_TIME_EXIT, BM_CLICK, 0, 0);
        });
        EXPECT_EQ(dialog->DoModal(), IDCLOSE);
        // The dialog object still exists at this point, so the second cancellation belongs to the
        // end of its window, not to the destructor of the object.
        EXPECT_GE(frame.thread.cancelled, 2) << "cancelled on the failure and on destruction";
    }
    // Stops the test if the modal lambda never ran, before the null callback would be called.
    ASSERT_NE(running.callback, nullptr);
    EXPECT_FALSE(::IsWindow(gone));
    std::thread([&] { running.callback(running.context, true); }).join();
    MfcTest::Pump();

    // The next dialog is not ended by the late answer.
    CFirstTimeConnectionDlg next(&frame);
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        // A stray message from the late answer would be handled by this pump and close the dialog.
        // Only the dialog's own question, answered next, may end it with IDOK.
        MfcTest::Pump();
        EXPECT_TRUE(::IsWindow(modal));
        EXPECT_TRUE(frame.thread.Answer(true));
        MfcTest::Pump();
    });
    EXPECT_EQ(next.DoModal(), IDOK);
}

// --- profile chooser -------------------------------------------------------------

TEST_F(FrameDialogs, TheChooserRefusesNoChoiceAndSelectsEachChoiceInTheFrame)
{
    // Added out of alphabetical order on purpose of the later index check, which relies on the
    // list being sorted.
    for (const wchar_t* title : {L"Physics", L"Chemistry", L"Biology"})
        frame.GetProfileCache().Add(CProfileCacheData{title, 1, false, false});
    CPortableUploadChooseProfileDlg dialog(&owner);
    dialog.mainFrame = &frame;
    Ui::Test::MessageBoxResponder boxes;
    // Exactly one message box is expected, from the first OK, which is sent while the prompt is
    // still selected.
    boxes.Expect(IDOK, L"You must choose a profile.");
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        const HWND combo = ::GetDlgItem(modal, kIdProfileCombo);
        EXPECT_EQ(::GetFocus(), combo);
        // CB_GETLBTEXT takes no buffer size, so the buffer has to be large enough for the entry at
        // index 0.
        wchar_t text[64] = {};
        ::SendMessage(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
        EXPECT_STREQ(text, L"Select a profile...");
        EXPECT_EQ(::SendMessage(combo, CB_GETCURSEL, 0, 0), 0);
        ::SendMessage(modal, WM_COMMAND, IDOK, 0);
        MfcTest::Pump();
        EXPECT_TRUE(::IsWindow(modal)) << "no profile chosen: the dialog stays";
        EXPECT_EQ(::GetFocus(), combo);

        ::SendMessage(combo, CB_SETCURSEL, 2, 0);   // sorted: Biology, Chemistry, Physics after the prompt
        ::SendMessage(modal, WM_COMMAND, MAKEWPARAM(kIdProfileCombo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
        ::SendMessage(modal, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The prompt is at index 0 and Biology at 1, so the index 2 set above is Chemistry.
    // CB_SETCURSEL sends no CBN_SELCHANGE of its own, which is why the test sends that
    // notification itself.
    EXPECT_EQ(dialog.chosenProfileName, CString(L"Chemistry"));
    // Stops here when nothing was selected, since back() on an empty vector is undefined.
    ASSERT_FALSE(frame.selections.empty());
    EXPECT_EQ(frame.selections.back(), CString(L"Chemistry"));
    EXPECT_EQ(boxes.Calls().size(), 1u);
    if (!boxes.Calls().empty()) {
        EXPECT_EQ(boxes.Calls().front().caption, L"Profile Required");
    }
}

// --- the reviewed pictures ----------------------------------------------------------

class FrameDialogsLook : public FrameDialogs {
protected:
    // Opens each dialog in each state and compares it with its stored picture, either directly or
    // as shown on the display. The state name is both the name of the picture and, by its prefix,
    // the choice of dialog.
    void ShowAll(bool onDisplay)
    {
        Ui::Test::SetManualTicks(true);
        for (const char* name : {"lost_audio_silence", "lost_audio_device_lost", "first_time_connecting",
                                 "first_time_failed", "portable_choose_profile"}) {
            SCOPED_TRACE(name);
            const std::string state = name;
            // Posts the closing command instead of sending it, so the dialog ends only after this
            // lambda has returned. It goes straight to the dialog as WM_COMMAND, and so works for
            // Exit even while that button is hidden.
            const auto check = [&](HWND modal) {
                if (state == "first_time_failed")
                    Advance(10000);
                MfcTest::Pump();
                if (onDisplay)
                    Vorlane::Testing::ExpectDisplayShows(modal, VORLANE_FRAME_DIALOGS_GOLDEN_DIR, state, kLimits);
                else
                    Vorlane::Testing::ExpectMatchesGolden(modal, VORLANE_FRAME_DIALOGS_GOLDEN_DIR, state, kLimits);
                // The first-time dialog leaves only through Exit.
                ::PostMessage(modal, WM_COMMAND, state.rfind("first_time", 0) == 0 ? IDC_FIRST_TIME_EXIT : IDCANCEL, 0);
            };
            Ui::Test::RunInNextModalLoop(check);
            if (state.rfind("lost_audio", 0) == 0) {
                CLostAudioUIDlg dialog(&owner);
                dialog.deviceLost = state == "lost_audio_device_lost";
                dialog.DoModal();
            } else if (state.rfind("first_time", 0) == 0) {
                CFirstTimeConnectionDlg dialog(&frame);
                dialog.DoModal();
            } else {
                // Emptied first, so that the picture shows just these three profiles whatever the
                // cache held before.
                frame.GetProfileCache().RemoveAll();
                for (const wchar_t* title : {L"Physics", L"Chemistry", L"Biology"})
                    frame.GetProfileCache().Add(CProfileCacheData{title, 1, false, false});
                CPortableUploadChooseProfileDlg dialog(&owner);
                dialog.mainFrame = &frame;
                dialog.DoModal();
            }
        }
    }
};

TEST_F(FrameDialogsLook, EveryDialogAsReviewed) { ShowAll(false); }

// Run by FrameDialogsOnX in a child process on an Xvfb display.
TEST_F(FrameDialogsLook, DISABLED_EveryDialogOnTheDisplay) { ShowAll(true); }

TEST(FrameDialogsOnX, TheDisplayShowsTheReviewedPictures)
{
    // The name must match the test above exactly. Its DISABLED_ prefix keeps GoogleTest from
    // running it in an ordinary run without the display.
    Vorlane::Testing::ExpectPassesOnX("FrameDialogsLook.DISABLED_EveryDialogOnTheDisplay");
}

} // namespace
