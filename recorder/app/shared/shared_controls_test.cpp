// The shared pieces: the link escaping for RTF, the web-address check, the
// server's pages, the safe-characters edit and the two owner-drawn buttons.
#include "recorder/app/shared/new_rich_edit_control.h"
#include "recorder/app/shared/owner_drawn_buttons.h"
#include "recorder/app/shared/safe_characters_edit.h"
#include "recorder/app/shared/server_pages.h"
#include "recorder/app/shared/web_url.h"
#include "recording/message_balloon.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/controls/rtf_reader.h"
#include "platform/shell/launch.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

namespace {

std::string Text(const CString& text) { return Win32::ToUtf8(text); }

} // namespace

TEST(SharedControls, EscapedLinksStayOneLinkInRtf)
{
    // The quote becomes %22 because it would end the quoted HYPERLINK target, while braces and
    // backslashes get an RTF backslash. Blank and tab are percent-encoded; the ampersand and the
    // accented letter pass unchanged.
    const std::pair<const wchar_t*, const char*> cases[] = {
        {L"https://h/p?a=1&b=2", "https://h/p?a=1&b=2"},
        {L"https://h/\"}\\{", "https://h/%22\\}\\\\\\{"},
        {L"https://h/a b\tc", "https://h/a%20b%09c"},
        {L"https://h/caf\u00e9", "https://h/caf\xc3\xa9"},
    };
    for (const auto& [link, escaped] : cases) {
        const CString result = EscapeLinkForRtf(link);
        EXPECT_EQ(Text(result), escaped);
        // Read back through the rich edit's reader, the target is the link
        // with its unsafe characters encoded.
        const std::string rtf = "{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"" + Text(result) +
                                "\"}}{\\fldrslt{\\ul Check}}}}";
        const auto document = Ui::Controls::ReadRtf(rtf);
        // Exactly one link shows that neither a quote nor a brace from the address closed the
        // field early.
        ASSERT_EQ(document.links.size(), 1u) << escaped;
        EXPECT_EQ(document.text, L"Check");
    }
}

TEST(SharedControls, OnlyWebAddressesAreOpened)
{
    // Besides foreign schemes, an address without a host and one with a line break are refused;
    // the scheme's case does not matter.
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"http://h/p", true},   {L"HTTPS://h/p", true},   {L"https://", false},    {L"file:///etc/passwd", false},
        {L"javascript:x", false}, {L"http://h/\r\nx", false}, {L"", false},           {L"ftp://h", false},
    };
    for (const auto& [url, web] : cases)
        EXPECT_EQ(IsWebUrl(url), web) << Text(url);
}

TEST(SharedControls, ForgotPasswordOpensTheServersPage)
{
    // The base address is lower-cased and loses its last segment, REST.ashx, while the appended
    // path keeps its capitals.
    EXPECT_EQ(Text(BuildServerPageUrl(L"https://Srv.test/Ovanta/REST.ashx", L"/ForgotPassword.aspx")),
              "https://srv.test/ovanta/ForgotPassword.aspx");
    Win32::LaunchRecorder launches;
    EXPECT_TRUE(OpenForgotPasswordPage(L"https://srv.test/ovanta/rest.ashx"));
    EXPECT_FALSE(OpenForgotPasswordPage(L"file:///srv/rest.ashx"));
    const auto launched = launches.Launches();
    // Two calls but one launch: the refused file address never reached the shell.
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(Text(CString(launched[0].arguments.at(0).c_str())), "https://srv.test/ovanta/ForgotPassword.aspx");
}

TEST(SharedControls, TheSafeEditDropsControlCharacters)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* kept;
        int removedAt;
    };
    const Case cases[] = {
        {L"plain \\/:*?\"<>|&", L"plain \\/:*?\"<>|&", -1},
        {L"a\tb", L"ab", 1},
        {L"x\r\ny\r\n", L"xy", 2},
        {L"\x7f", L"", 0},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so the -1 of the first case must have been written by
        // the function.
        int removedAt = 5;
        EXPECT_EQ(Text(CSafeCharactersEdit::RemoveControlCharacters(c.text, removedAt)), Text(c.kept));
        EXPECT_EQ(removedAt, c.removedAt) << Text(c.text);
    }

    // An edit sends EN_UPDATE to its parent, and the parent's CWnd reflects it; without such a
    // parent OnUpdate would not run.
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Edit", WS_POPUP | WS_VISIBLE, CRect(0, 0, 300, 100), nullptr, 0));
    CSafeCharactersEdit edit;
    HWND window = CreateWindowEx(0, WC_EDIT, L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 200, 20,
                                 parent.m_hWnd, reinterpret_cast<HMENU>(1029), nullptr, nullptr);
    ASSERT_TRUE(edit.SubclassWindow(window));
    // The clock is taken over before the balloon appears, so its whole lifetime is counted in the
    // test's own ticks.
    Ui::Test::SetManualTicks(true);
    edit.ReplaceSel(L"holder\r\n@x.test\t");
    CString text;
    edit.GetWindowText(text);
    EXPECT_EQ(Text(text), "holder@x.test") << "a paste with line breaks";
    int start = 0, end = 0;
    edit.GetSel(start, end);
    // "holder" and "@x.test" make 6 + 7 = 13 kept characters, and the tab, removed last, stood
    // after all of them.
    EXPECT_EQ(start, 13);
    EXPECT_EQ(end, 13);

    // The balloon says why; only one is shown at a time, for five seconds.
    EXPECT_TRUE(IsOvantaMessageBalloonShown());
    EXPECT_FALSE(ShowOvantaMessageBalloon(parent.m_hWnd, L"Other", L"text", true));
    // Both sides of the limit are checked: still shown at 4999 ms, gone at 5000.
    Ui::Test::AdvanceTicks(4999);
    Ui::Test::PumpMessages();
    EXPECT_TRUE(IsOvantaMessageBalloonShown());
    Ui::Test::AdvanceTicks(1);
    Ui::Test::PumpMessages();
    EXPECT_FALSE(IsOvantaMessageBalloonShown());
    // A lone tab leaves the text as it was but still counts as a removal, so a new balloon opens
    // for the focus check.
    edit.ReplaceSel(L"\t");
    EXPECT_TRUE(IsOvantaMessageBalloonShown());
    edit.SendMessage(WM_KILLFOCUS);
    EXPECT_FALSE(IsOvantaMessageBalloonShown()) << "leaving the field closes it";
    // Hands the clock back, so that later tests in the same process do not run on frozen ticks.
    Ui::Test::SetManualTicks(false);
}

// The buttons paint with GDI+, which the base fixture keeps running for the length of each test.
class OwnerDrawnButtons : public GdiplusTest::Started {};

TEST_F(OwnerDrawnButtons, TheCheckedModeButtonIsBlueWithItsConnector)
{
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Buttons", WS_POPUP | WS_VISIBLE, CRect(0, 0, 300, 100), nullptr, 0));
    CRoundButtonWithGradient presenter, guest;
    for (auto [button, x, id] : {std::tuple{&presenter, 20, 1031}, std::tuple{&guest, 140, 1033}}) {
        HWND window = CreateWindowEx(0, WC_BUTTON, L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, x, 10, 100, 24,
                                     parent.m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        ASSERT_TRUE(button->SubclassWindow(window));
    }
    // The two buttons differ only in this state and their place, so a difference in colour comes
    // from the check mark alone.
    presenter.SetChecked(1);
    guest.SetChecked(0);
    EXPECT_EQ(presenter.GetChecked(), 1);
    EXPECT_EQ(guest.GetChecked(), 0);
    const Ui::Test::Image checked = Ui::Test::RenderWindow(presenter.m_hWnd);
    const Ui::Test::Image unchecked = Ui::Test::RenderWindow(guest.m_hWnd);
    // Halfway across the 100 x 24 button and near its bottom, where the lower part of the gradient
    // shows.
    const COLORREF lowerChecked = checked.At(50, 18), lowerUnchecked = unchecked.At(50, 18);
    // Blue must lead red by more than 40 when checked; unchecked, the two may differ by less than
    // 8, which still passes as grey.
    EXPECT_GT(GetBValue(lowerChecked), GetRValue(lowerChecked) + 40) << "blue gradient";
    EXPECT_LT(std::abs(GetBValue(lowerUnchecked) - GetRValue(lowerUnchecked)), 8) << "grey gradient";
}
