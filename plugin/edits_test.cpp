/*
 * Tests the plug-in's edit fields inside a dialog with typed, pasted and program-set text. Each
 * test builds a ControlsFixture, gives a field the focus, changes its text and checks the text,
 * the balloon or the colours. The balloon is one shared object reached through
 * BalloonHelp::Existing, and time moves on through ControlsFixture::Advance.
 * AllowAnyTitleCharacters is shared state too, and the tests that need a certain value set it
 * after building the fixture.
 */
#include "plugin/controls_test_support.h"

#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

namespace {

using PluginTest::ControlsFixture;

const wchar_t kInvalidMessage[] = L"The following characters are invalid:\n ?*<>/|\"\n\r\\:&";

std::wstring Text(CWnd& control)
{
    return GetWindowTextString(&control).GetString();
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

TEST(PluginEdits, ATypedSlashGoesWithTheCaretBackAndABalloonOnceTheFocusIsHere)
{
    ControlsFixture f;
    CEdit& title = f.dialog.m_title;
    title.SetFocus();
    MfcTest::Type(L"ab");
    // The caret goes between a and b, so the slash makes a/b with the caret at 2; after the
    // removal it must be back at 1.
    title.SetSel(1, 1);
    const int changesBefore = f.dialog.parentChanges;
    MfcTest::Type(L"/");
    EXPECT_EQ(Text(title), L"ab");
    int start = -1, end = -1;
    title.GetSel(start, end);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, 1);
    EXPECT_GT(f.dialog.parentChanges, changesBefore); // the dialog sees the change too

    BalloonHelp* balloon = BalloonHelp::Existing();
    ASSERT_NE(balloon, nullptr);
    // The text and the anchor are set as soon as the slash is removed, but the tip itself waits
    // for its show timer.
    EXPECT_FALSE(balloon->IsShown());
    EXPECT_EQ(std::wstring(balloon->Text().GetString()), kInvalidMessage);
    CRect rect;
    title.GetWindowRect(&rect);
    EXPECT_EQ(balloon->Anchor().x, rect.left + 20);
    EXPECT_EQ(balloon->Anchor().y, rect.top + 20);

    // No focus window: the show timer keeps waiting.
    ::SetFocus(nullptr);
    ControlsFixture::Advance(50);
    EXPECT_FALSE(balloon->IsShown());
    title.SetFocus();
    ControlsFixture::Advance(10);
    ASSERT_TRUE(balloon->IsShown());
    const HWND tip = balloon->TooltipWindow();
    ASSERT_TRUE(::IsWindow(tip));
    EXPECT_EQ(ClassOf(tip), L"tooltips_class32");
    EXPECT_EQ(::GetFocus(), tip);
    EXPECT_TRUE(::GetWindowLongW(tip, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(::GetWindowLongW(tip, GWL_STYLE) & TTS_BALLOON);

    // The two steps check both sides of the limit: the tip is still up after 4990 and gone at
    // 5000, with its text emptied.
    ControlsFixture::Advance(4990);
    EXPECT_TRUE(balloon->IsShown());
    ControlsFixture::Advance(10);
    EXPECT_FALSE(balloon->IsShown());
    EXPECT_TRUE(balloon->Text().IsEmpty());
}

TEST(PluginEdits, TheBalloonHidesWhenItLosesTheFocus)
{
    ControlsFixture f;
    f.dialog.m_title.SetFocus();
    MfcTest::Type(L"x:");
    ControlsFixture::Advance(10);
    BalloonHelp* balloon = BalloonHelp::Existing();
    ASSERT_NE(balloon, nullptr);
    ASSERT_TRUE(balloon->IsShown());
    // The tip took the focus when it was shown, so giving the focus back to the field is what
    // hides it.
    f.dialog.m_title.SetFocus();
    MfcTest::Pump();
    EXPECT_FALSE(balloon->IsShown());
    ControlsFixture::Advance(6000); // no timer is left to show it again
    EXPECT_FALSE(balloon->IsShown());
}

TEST(PluginEdits, WithAnyCharacterAllowedTheSlashStaysWithoutBalloon)
{
    ControlsFixture f;
    AllowAnyTitleCharacters = 1;
    f.dialog.m_title.SetFocus();
    MfcTest::Type(L"a/b");
    EXPECT_EQ(Text(f.dialog.m_title), L"a/b");
    ControlsFixture::Advance(10);
    // Null shows that no balloon object was even created, which is more than none being visible.
    EXPECT_EQ(BalloonHelp::Existing(), nullptr);
}

TEST(PluginEdits, PastedTextIsFilteredByEachKindOfField)
{
    enum class Field { Filter, Plain };
    struct Case {
        const char* what;
        Field field;
        bool allowAny;
        const wchar_t* pasted;
        const wchar_t* result;
        const wchar_t* balloon; // null: none
    };
    const Case cases[] = {
        {"line break removed silently", Field::Filter, false, L"one\r\ntwo", L"onetwo", nullptr},
        {"delete character with the balloon", Field::Filter, false, L"a\x7F" L"b", L"ab", kInvalidMessage},
        {"names allowed, delete still goes", Field::Filter, true, L"a/\x7F", L"a/", L"Invalid character entered"},
        {"names allowed, line break still goes", Field::Filter, true, L"a\nb", L"ab", nullptr},
        {"plain field removes the delete character", Field::Plain, false, L"x\x7Fy", L"xy", kInvalidMessage},
        {"plain field keeps name characters", Field::Plain, false, L"x/y:z", L"x/y:z", nullptr},
    };
    ControlsFixture f;
    for (const Case& c : cases) {
        // Set anew for each case, since the value would otherwise carry over from the case before.
        AllowAnyTitleCharacters = c.allowAny ? 1 : 0;
        CEdit& field = c.field == Field::Filter ? static_cast<CEdit&>(f.dialog.m_description) : f.dialog.m_other;
        field.SetWindowText(L"");
        // The balloon of the case before is destroyed, so that null further down means this case
        // raised none.
        BalloonHelp::Destroy();
        field.SetFocus();
        // ReplaceSel inserts the whole string in one change, as a paste does, so several
        // characters reach the filter together.
        field.ReplaceSel(c.pasted);
        MfcTest::Pump();
        EXPECT_EQ(Text(field), c.result) << c.what;
        BalloonHelp* balloon = BalloonHelp::Existing();
        if (c.balloon) {
            ASSERT_NE(balloon, nullptr) << c.what;
            EXPECT_EQ(std::wstring(balloon->Text().GetString()), c.balloon) << c.what;
        } else {
            EXPECT_EQ(balloon, nullptr) << c.what;
        }
    }
}

// Sends the dialog the message an edit control sends before it paints, and reads the text colour
// that the handler left in the memory DC. A null brush gives CLR_INVALID, which equals no RGB
// value, so a comparison with a colour then fails.
COLORREF TextColourOf(PluginTest::CControlsDlg& dialog, CWnd& control)
{
    HDC dc = ::CreateCompatibleDC(nullptr);
    const LRESULT brush =
        ::SendMessageW(dialog.m_hWnd, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control.m_hWnd));
    const COLORREF colour = brush ? ::GetTextColor(dc) : CLR_INVALID;
    ::DeleteDC(dc);
    return colour;
}

TEST(PluginEdits, TheRequiredFieldShowsAGreyPlaceholderThatIsNeverFiltered)
{
    ControlsFixture f;
    COvantaRequiredTextEdit& required = f.dialog.m_required;
    // Taking the focus and giving it up again runs OnKillFocus on the empty field, which writes
    // the placeholder.
    required.SetFocus();
    f.dialog.m_other.SetFocus();
    MfcTest::Pump();
    EXPECT_EQ(Text(required), L"Required");
    EXPECT_FALSE(required.hasUserText);
    EXPECT_EQ(TextColourOf(f.dialog, required), RGB(127, 127, 127));

    // The placeholder in any case is left alone and grey.
    required.SetWindowText(L"rEqUiReD");
    MfcTest::Pump();
    EXPECT_EQ(Text(required), L"rEqUiReD");
    EXPECT_EQ(TextColourOf(f.dialog, required), RGB(127, 127, 127));

    // Focus empties it; typed text is filtered and black.
    required.SetFocus();
    MfcTest::Pump();
    EXPECT_EQ(Text(required), L"");
    MfcTest::Type(L"Intro?");
    EXPECT_EQ(Text(required), L"Intro");
    EXPECT_TRUE(required.hasUserText);
    f.dialog.m_other.SetFocus();
    MfcTest::Pump();
    EXPECT_EQ(Text(required), L"Intro");
    EXPECT_EQ(TextColourOf(f.dialog, required), RGB(0, 0, 0));

    // A real title that happens to read "Required", set by the program, stays on focus.
    required.SetWindowText(L"Required");
    // Set after the write, because the change handler clears the flag when the text changes
    // without the focus. With the flag set, OnSetFocus leaves the text alone.
    required.hasUserText = true;
    required.SetFocus();
    MfcTest::Pump();
    EXPECT_EQ(Text(required), L"Required");
}

} // namespace
