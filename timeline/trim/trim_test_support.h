#pragma once
// Shared by the trim control's tests: a scripted listener that records every
// call, and a control of a given width in a test parent window.

#include "timeline/trim/timeline_ctrl.h"

#include "platform/mfc/mfc_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TrimTest {

constexpr LONGLONG kSecond = 10000000;

// "OnSeek(50s)" for whole seconds, else the count of 100 ns units.
inline std::string Seek(LONGLONG t)
{
    const std::string time = t % kSecond == 0 ? std::to_string(t / kSecond) + "s" : std::to_string(t);
    return "OnSeek(" + time + ")";
}

// Answers IsPlaying with `playing` and records each call.
class ScriptedListener : public ITimelineListener {
public:
    void OnSeek(LONGLONG time, BOOL force) override
    {
        calls.push_back(Seek(time));
        if (!force)
            calls.push_back("not forced");
    }
    bool IsPlaying() override
    {
        calls.push_back("IsPlaying");
        return playing;
    }
    void Play() override { calls.push_back("Play"); }
    void Pause() override { calls.push_back("Pause"); }

    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    bool playing = false;
    std::vector<std::string> calls;
};

// GDI+ started, an application object, and a parent window for controls.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr), Gdiplus::Ok);
        ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Trim Test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 700, 200,
                                    nullptr, nullptr));
    }
    void TearDown() override
    {
        controls.clear();
        parent.DestroyWindow();
        MfcTest::Pump();
        Gdiplus::GdiplusShutdown(gdiplusToken);
    }

    // A visible tab-stop control of width x height at the parent's (10, 10), as the page makes it.
    CTimelineCtrl& MakeControl(int width, int height = 48, LONGLONG duration = 100 * kSecond)
    {
        controls.push_back(std::make_unique<CTimelineCtrl>(&listener));
        CTimelineCtrl& control = *controls.back();
        control.duration = duration;
        EXPECT_TRUE(control.Create(nullptr, L"", WS_VISIBLE | WS_TABSTOP, CRect(10, 10, 10 + width, 10 + height),
                                   &parent, 1));
        MfcTest::Pump();
        return control;
    }

    // Input at a client point of the control, routed as real input.
    static POINT Screen(CTimelineCtrl& control, int x, int y)
    {
        POINT p{x, y};
        control.ClientToScreen(&p);
        return p;
    }
    void Press(CTimelineCtrl& control, int x, int y = 24)
    {
        const POINT p = Screen(control, x, y);
        Ui::Test::MouseButton(VK_LBUTTON, true, p.x, p.y);
        MfcTest::Pump();
    }
    void Move(CTimelineCtrl& control, int x, int y = 24)
    {
        const POINT p = Screen(control, x, y);
        Ui::Test::MoveMouse(p.x, p.y);
        MfcTest::Pump();
    }
    void Release(CTimelineCtrl& control, int x, int y = 24)
    {
        const POINT p = Screen(control, x, y);
        Ui::Test::MouseButton(VK_LBUTTON, false, p.x, p.y);
        MfcTest::Pump();
    }

    CWinApp app{L"Trim Test"};
    ULONG_PTR gdiplusToken = 0;
    CWnd parent;
    ScriptedListener listener;
    std::vector<std::unique_ptr<CTimelineCtrl>> controls;
};

} // namespace TrimTest
