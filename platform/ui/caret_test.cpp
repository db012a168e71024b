// The thread's caret: who owns it and when it shows.
#include "platform/ui/caret.h"

#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

namespace {

TEST(Caret, ShowsWhenEveryHideIsUndone)
{
    const HWND window = CreateWindowEx(0, L"Static", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    const HWND other = CreateWindowEx(0, L"Static", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(HideCaret(window)) << "no caret yet";
    ASSERT_TRUE(CreateCaret(window, nullptr, 1, 12));
    EXPECT_FALSE(Ui::Test::CaretShown()) << "made hidden";
    EXPECT_TRUE(ShowCaret(window));
    EXPECT_TRUE(Ui::Test::CaretShown());
    // A refused hide leaves the count at 0, which the steps below rely on.
    EXPECT_FALSE(HideCaret(other)) << "not its caret";
    // Null stands for the owner, so both hides count: 0, 1, 2. The first show brings the count
    // back to 1, still hidden, and the second to 0.
    EXPECT_TRUE(HideCaret(nullptr));
    EXPECT_TRUE(HideCaret(window));
    EXPECT_TRUE(ShowCaret(window));
    EXPECT_FALSE(Ui::Test::CaretShown());
    EXPECT_TRUE(ShowCaret(nullptr));
    EXPECT_TRUE(Ui::Test::CaretShown());
    EXPECT_FALSE(ShowCaret(window)) << "shown already";
    EXPECT_TRUE(DestroyCaret());
    EXPECT_FALSE(Ui::Test::CaretShown());
    // The first call cleared the owner, so there is no caret left to destroy.
    EXPECT_FALSE(DestroyCaret());
    DestroyWindow(window);
    DestroyWindow(other);
}

} // namespace
