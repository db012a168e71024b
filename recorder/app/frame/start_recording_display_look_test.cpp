// The countdown panel as the presenter sees it, against reviewed pictures:
// waiting, the first number under the stop hint, and the last number alone.
#include "recorder/app/frame/start_recording_display.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/ui/test_api.h"
#include "platform/win32/time.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr Vorlane::Testing::GoldenLimits kLimits{24, 0.01};

class StartRecordingDisplayLook : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        // The ticks stand still unless a test moves them, so the countdown thread stays in its
        // first wait and cannot change the panel before the picture is compared.
        Win32::SetManualTicks(true);
        RegisterStartRecordingDisplayStrings();
    }
    void TearDown() override
    {
        // The manager goes first: its destructor joins a thread that waits on the manual ticks,
        // and its panels hold GDI+ fonts.
        manager.reset();
        Win32::ResetClock();
        GdiplusTest::Started::TearDown();
    }
    // The one panel of a single monitor, painted.
    HWND Panel(const wchar_t* hint)
    {
        manager = std::make_unique<CStartRecordingDisplayManager>(&prepared, nullptr);
        manager->Show(hint);
        Ui::Test::PumpMessages();
        return manager->Displays().empty() ? nullptr : manager->Displays()[0]->m_hWnd;
    }

    // Declared before the manager, which keeps a pointer to it, and so destroyed after it.
    bool prepared = false;
    std::unique_ptr<CStartRecordingDisplayManager> manager;
};

TEST_F(StartRecordingDisplayLook, WaitingForTheEngine)
{
    HWND panel = Panel(L"Press Ctrl+Shift+F9 to stop recording.");
    ASSERT_NE(panel, nullptr);
    Vorlane::Testing::ExpectMatchesGolden(panel, VORLANE_FRAME_GOLDEN_DIR, "start_recording_waiting", kLimits);
}

TEST_F(StartRecordingDisplayLook, TheFirstNumberUnderTheStopHint)
{
    HWND panel = Panel(L"Press Ctrl+Shift+F9 to stop recording.");
    ASSERT_NE(panel, nullptr);
    // Sets the number on this thread, so "3" is there without the countdown thread taking part.
    manager->StartCountdown();
    Ui::Test::PumpMessages();
    Vorlane::Testing::ExpectMatchesGolden(panel, VORLANE_FRAME_GOLDEN_DIR, "start_recording_three_with_hint", kLimits);
}

TEST_F(StartRecordingDisplayLook, TheLastNumberWithoutAHint)
{
    HWND panel = Panel(L"");
    ASSERT_NE(panel, nullptr);
    manager->StartCountdown();
    // Goes straight to the last number: 0 / 1000 + 1 is 1, with no ticks to advance.
    manager->SetSecondsLeft(0);
    Ui::Test::PumpMessages();
    Vorlane::Testing::ExpectMatchesGolden(panel, VORLANE_FRAME_GOLDEN_DIR, "start_recording_one", kLimits);
}

} // namespace
