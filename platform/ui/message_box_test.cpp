/*
 * Checks what MessageBox returns and what an open box does to its owner, to other threads and to
 * the message queue. A responder scripts the answers: a nonzero one closes the box at once, while
 * Expect(0) leaves it open so that a key, WM_CLOSE or a quit has to end it. MessageBox blocks, so
 * such input is armed beforehand with RunInNextModalLoop, whose callback runs inside the box's
 * loop, or comes from another thread. The service test needs no responder, since its box answers
 * itself.
 */
#include "platform/ui/ui_test_support.h"

#include "platform/win32/sync.h"

#include <gtest/gtest.h>

#include <thread>

using UiTest::Recorder;

namespace {

TEST(MessageBoxTest, TheResponderAnswersInOrderAndRecords)
{
    Ui::Test::MessageBoxResponder responder;
    responder.Expect(IDNO, L"Delete").Expect(IDRETRY);
    EXPECT_EQ(MessageBox(nullptr, L"Delete the file?", L"Question", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBox(nullptr, L"Network down", nullptr, MB_RETRYCANCEL), IDRETRY);
    EXPECT_EQ(responder.Pending(), 0u);
    const auto calls = responder.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].caption, L"Question");
    EXPECT_EQ(calls[0].answer, IDNO);
    EXPECT_EQ(calls[1].caption, L"Error");
    EXPECT_NE(calls[1].box, nullptr);
    // Each box is a real window, and it is already destroyed when MessageBox returns.
    EXPECT_FALSE(IsWindow(calls[1].box));
}

TEST(MessageBoxTest, AnUnexpectedBoxGoesToTheHandler)
{
    Ui::Test::MessageBoxResponder responder;
    std::wstring seen;
    responder.OnUnexpected([&](const Ui::Test::MessageBoxCall& call) {
        seen = call.text;
        return IDCANCEL;
    });
    EXPECT_EQ(MessageBox(nullptr, L"Surprise", L"", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(seen, L"Surprise");
    // The type bits give 15, past the last known type, so the call returns before the handler is
    // asked.
    EXPECT_EQ(MessageBox(nullptr, L"x", L"", 0x0F), 0) << "an unknown type";
}

TEST(MessageBoxDeathTest, AnUnexpectedBoxFailsAtOnceByDefault)
{
    // The statement runs in a child process, so the responder has to be created inside it.
    EXPECT_DEATH(
        {
            Ui::Test::MessageBoxResponder responder;
            MessageBox(nullptr, L"Nobody expected this", L"", MB_OK);
        },
        "Unexpected message box");
}

TEST(MessageBoxTest, ABoxLeftOpenAnswersInjectedKeysAndDisablesItsOwner)
{
    Recorder recorder;
    HWND owner = recorder.Create(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Ui::Test::MessageBoxResponder responder;
    HWND box = nullptr;
    bool ownerWasDisabled = false;
    responder.Expect(0);   // stays open
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        box = modal;
        ownerWasDisabled = !IsWindowEnabled(owner);
        EXPECT_EQ(GetForegroundWindow(), modal);
        // Focus starts on Yes, the default, so one step right reaches No.
        Ui::Test::PressKey(VK_RIGHT);   // to No
        Ui::Test::PressKey(VK_RETURN);
    });
    EXPECT_EQ(MessageBox(owner, L"Save?", L"App", MB_YESNOCANCEL), IDNO);
    EXPECT_TRUE(ownerWasDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(box));
    EXPECT_EQ(GetForegroundWindow(), owner);

    responder.Expect(0);
    Ui::Test::RunInNextModalLoop([](HWND) { Ui::Test::PressKey(VK_ESCAPE); });
    EXPECT_EQ(MessageBox(owner, L"Info", L"App", MB_OK), IDOK) << "Escape answers OK when OK is alone";
}

TEST(MessageBoxTest, ABoxOnAnotherThreadDisablesAnOwnerOnThisOne)
{
    Recorder recorder;
    HWND owner = recorder.Create(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Ui::Test::MessageBoxResponder responder;
    HANDLE answer = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    responder.Expect(0);
    std::atomic<HWND> box{nullptr};
    Ui::Test::RunInNextModalLoop([&](HWND modal) { box = modal; });
    int result = 0;
    std::thread other([&] { result = MessageBox(owner, L"From a worker", L"App", MB_OKCANCEL); });
    // The owner is disabled through a send that this thread runs while it pumps.
    while (!box.load() || IsWindowEnabled(owner)) {
        // The 10 ms limit lets the loop condition be tested again even when no message arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Ui::Test::PumpMessages();
    }
    EXPECT_FALSE(IsWindowEnabled(owner));
    PostMessage(box.load(), WM_CLOSE, 0, 0);
    // Joining straight away could block both threads, as the worker may need this one to answer a
    // send while the box closes.
    while (IsWindow(box.load())) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Ui::Test::PumpMessages();
    }
    other.join();
    Ui::Test::PumpMessages();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(IsWindowEnabled(owner));
    CloseHandle(answer);
}

TEST(MessageBoxTest, SendsAreServedWhileABoxIsUp)
{
    Recorder recorder;
    HWND target = recorder.Create(WS_POPUP);
    recorder.OnMessage([](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_USER)
            return false;
        *r = 5;
        return true;
    });
    Ui::Test::MessageBoxResponder responder;
    responder.Expect(0);
    std::atomic<LRESULT> sent{0};
    std::thread worker;
    Ui::Test::RunInNextModalLoop([&](HWND box) {
        // SendMessage returns once the box's loop has let the target's procedure run, and the
        // close is posted after that, so the send is served while the box is still up.
        worker = std::thread([&sent, target, box] {
            sent = SendMessage(target, WM_USER, 0, 0);   // answered by the box's loop
            PostMessage(box, WM_CLOSE, 0, 0);
        });
    });
    EXPECT_EQ(MessageBox(nullptr, L"Busy", L"", MB_OKCANCEL), IDCANCEL);
    worker.join();
    EXPECT_EQ(sent.load(), 5);
}

TEST(MessageBoxTest, AQuitInsideAModalLoopIsPostedAgain)
{
    Recorder recorder;
    Ui::Test::MessageBoxResponder responder;
    responder.Expect(0);
    Ui::Test::RunInNextModalLoop([](HWND) { PostQuitMessage(9); });
    // The quit chooses no button, so the box falls back to its Escape answer.
    EXPECT_EQ(MessageBox(nullptr, L"q", L"", MB_OKCANCEL), IDCANCEL);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 9u);

    HWND owner = recorder.Create(WS_POPUP | WS_VISIBLE);
    Ui::Test::RunInNextModalLoop([&](HWND) {
        EXPECT_FALSE(IsWindowEnabled(owner));
        PostQuitMessage(4);
    });
    // Run without a box and with a condition that stays false, so it is the quit that ends it; the
    // owner must be enabled again even then.
    EXPECT_EQ(Ui::RunModalLoop(owner, nullptr, [] { return false; }), -1);
    EXPECT_TRUE(IsWindowEnabled(owner));
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 4u);
}

TEST(MessageBoxTest, AServiceBoxAnswersItsDefaultButton)
{
    Ui::SetServiceMode(true);
    EXPECT_EQ(MessageBox(nullptr, L"x", L"svc", MB_YESNO | MB_DEFBUTTON2), IDNO);
    // The flag belongs to the whole process, so it is reset, or boxes in later tests would answer
    // themselves.
    Ui::SetServiceMode(false);
}
} // namespace
