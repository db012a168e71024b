/*
 * Drives a real link control on a popup dialog with simulated mouse input and checks what it
 * launches, shows and paints. A LaunchRecorder stands between the link and the system: it records
 * each program with its arguments and can be told to answer with an error. MakeLink creates a
 * plain static and subclasses it, which triggers the link's whole setup. Tests that need an
 * address other than the text call SetURL before or after that.
 */
#include "foundation/controls/hyperlink.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/shell/launch.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/controls/standard_classes.h"
#include "platform/win32/regkey.h"
#include "platform/win32/registry.h"

#include <gtest/gtest.h>

namespace {

// The space, the quotes and the ampersand would be split or changed if the address were pasted
// into a command line without care.
const std::wstring kUrl = LR"(https://example.org/a b?x="1 2"&y=3)";

class HyperLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ui::Controls::RegisterStandardClasses();
        ASSERT_TRUE(m_dialog.CreateEx(0, nullptr, L"Links", WS_POPUP | WS_VISIBLE, CRect(100, 100, 500, 300),
                                      nullptr, 0));
        LOGFONT logFont{};
        logFont.lfHeight = -12;
        wcscpy(logFont.lfFaceName, L"DejaVu Sans");
        m_font.CreateFontIndirect(&logFont);
    }

    // A static of the dialog subclassed as a link.
    void MakeLink(const wchar_t* text, int flags = 0x55)
    {
        HWND label = CreateWindowEx(0, WC_STATIC, text, WS_CHILD | WS_VISIBLE, 10, 10, 300, 30, m_dialog.m_hWnd,
                                    reinterpret_cast<HMENU>(1001), nullptr, nullptr);
        ::SendMessage(label, WM_SETFONT, reinterpret_cast<WPARAM>(static_cast<HFONT>(m_font)), FALSE);
        // Set before subclassing, because the underline and size flags are read while the control
        // is being attached.
        m_link.linkFlags = flags;
        ASSERT_TRUE(m_link.SubclassWindow(label));
    }

    // Screen coordinates close to the top left corner, which stays put when a left-aligned link
    // shrinks to its text. The middle of the original 300 by 30 area might lie outside it.
    POINT Inside() const
    {
        CRect rect;
        m_link.GetWindowRect(&rect);
        return POINT{rect.left + 3, rect.top + 3};
    }

    void Click()
    {
        const POINT p = Inside();
        Ui::Test::Click(p.x, p.y);
        MfcTest::Pump();
    }

    CWinApp m_app{L"Link Test"};
    CWnd m_dialog;
    CFont m_font;
    // Declared last and so destroyed first, while the font and the dialog it was attached to still
    // exist.
    QVXCtrl::CHyperLink m_link;
};

TEST_F(HyperLinkTest, AClickOpensTheExactAddressAndTurnsTheLinkVisited)
{
    MakeLink(L"Open the page");
    // The visible text stays "Open the page", so the launch below proves that the address is
    // opened and not the text.
    m_link.SetURL(kUrl.c_str());
    Win32::LaunchRecorder launches;
    Click();
    const auto recorded = launches.Launches();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].program, L"xdg-open");
    EXPECT_EQ(recorded[0].arguments, std::vector<std::wstring>{kUrl});
    EXPECT_EQ(recorded[0].showCommand, SW_SHOW);
    EXPECT_TRUE(m_link.visited);
}

TEST_F(HyperLinkTest, AnEmptyTextShowsTheAddressAndTheTextSizesTheControl)
{
    // No window exists yet, so this only stores the address; attaching to the empty static then
    // shows it.
    m_link.SetURL(kUrl.c_str());
    MakeLink(L"");
    CString text;
    m_link.GetWindowText(text);
    EXPECT_EQ(text, CString(kUrl.c_str()));
    CRect client;
    m_link.GetClientRect(&client);
    CClientDC dc(&m_link);
    // The expected size must be measured with the font the control really uses, the underlined
    // copy.
    dc.SelectObject(CFont::FromHandle(reinterpret_cast<HFONT>(m_link.SendMessage(WM_GETFONT))));
    const CSize extent = dc.GetTextExtent(text);
    EXPECT_EQ(client.Width(), extent.cx);
    EXPECT_EQ(client.Height(), extent.cy);
    LOGFONT logFont{};
    CFont::FromHandle(reinterpret_cast<HFONT>(m_link.SendMessage(WM_GETFONT)))->GetLogFont(&logFont);
    EXPECT_TRUE(logFont.lfUnderline);
}

TEST_F(HyperLinkTest, AFailedLaunchBeepsAndSaysSo)
{
    MakeLink(L"https://example.org/");
    Win32::LaunchRecorder launches;
    // SE_ERR_FNF is 2, which is not above 32 and so counts as failure; the same number appears in
    // the message.
    launches.Answer(SE_ERR_FNF);
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, L"Can't open link (2)");
    Click();
    EXPECT_EQ(boxes.Pending(), 0u);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
    EXPECT_FALSE(m_link.visited);
}

TEST_F(HyperLinkTest, TheHtmCommandIsTheFallbackWithTheAddressAsOneArgument)
{
    CRegKey key;
    // Builds the chain that OpenLink follows: ".htm" names "htmlfile", whose open command holds
    // the program.
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, L".htm"), ERROR_SUCCESS);
    key.SetStringValue(nullptr, L"htmlfile");
    CRegKey command;
    ASSERT_EQ(command.Create(HKEY_CLASSES_ROOT, L"htmlfile\\shell\\open\\command"), ERROR_SUCCESS);
    // The program path contains a space and is quoted, and %1 marks the place of the address.
    command.SetStringValue(nullptr, LR"("/opt/the browser/run" -new "%1")");

    Win32::LaunchRecorder launches;
    // Only the first launch gets this answer. The second, made from the registry command,
    // succeeds, so the result is above 32 and two launches are recorded.
    launches.Answer(SE_ERR_NOASSOC);
    EXPECT_GT(QVXCtrl::CHyperLink::OpenLink(kUrl.c_str(), SW_SHOW), 32);
    const auto recorded = launches.Launches();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].program, L"/opt/the browser/run");
    // The address arrives as one argument although it contains a space and quotes of its own.
    EXPECT_EQ(recorded[1].arguments, (std::vector<std::wstring>{L"-new", kUrl}));
}

TEST_F(HyperLinkTest, WhenTheButtonOpensTheLink)
{
    // 0x5D is the default 0x55 plus 0x08, the flag for opening on button down.
    const struct {
        int flags;
        bool moveOffBeforeRelease;
        size_t launchesAfterDown;
        size_t launchesAfterUp;
    } cases[] = {
        {0x55, false, 0, 1},
        {0x55, true, 0, 1},   // button up only asks whether the link was pressed
        {0x5D, false, 1, 1},  // open on button down; button up does nothing
    };
    for (const auto& c : cases) {
        MakeLink(L"https://example.org/", c.flags);
        Win32::LaunchRecorder launches;
        const POINT p = Inside();
        // The move comes first, so the link is hovered and holds the capture before the button
        // goes down.
        Ui::Test::MoveMouse(p.x, p.y);
        Ui::Test::MouseButton(VK_LBUTTON, true, p.x, p.y);
        MfcTest::Pump();
        EXPECT_EQ(launches.Launches().size(), c.launchesAfterDown) << c.flags;
        if (c.moveOffBeforeRelease) {
            // An offset of 350 is beyond even the original width of 300. The captured move clears
            // hover and gives the capture back, so a real release out there would no longer reach
            // the link.
            Ui::Test::MoveMouse(p.x + 350, p.y + 100);
            MfcTest::Pump();
            EXPECT_FALSE(m_link.hover);
            // The release far off the link, as a window holding the capture gets it.
            m_link.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(350, 100));
            Ui::Test::MouseButton(VK_LBUTTON, false, p.x + 350, p.y + 100);
        } else {
            Ui::Test::MouseButton(VK_LBUTTON, false, p.x, p.y);
        }
        MfcTest::Pump();
        EXPECT_EQ(launches.Launches().size(), c.launchesAfterUp) << c.flags;
        // Frees the link object to be attached to a new static in the next round. Its flags belong
        // to the object, not the window, and have to be reset by hand.
        m_link.DestroyWindow();
        m_link.active = m_link.hover = false;
    }
}

TEST_F(HyperLinkTest, TheTooltipCanLeaveOutTheQuery)
{
    MakeLink(L"link");
    // The third address has no question mark, so asking to strip the query must leave it whole.
    for (const auto& [address, strip, tip] :
         {std::tuple{L"https://example.org/p?q=1", true, L"https://example.org/p"},
          std::tuple{L"https://example.org/p?q=1", false, L"https://example.org/p?q=1"},
          std::tuple{L"https://example.org/plain", true, L"https://example.org/plain"}}) {
        m_link.SetURL(address, strip);
        // SetURL hides the control while it resizes and must show it again.
        EXPECT_TRUE(m_link.IsWindowVisible());
        CString text;
        HWND tipWindow = FindWindowEx(nullptr, nullptr, TOOLTIPS_CLASS, nullptr);
        ASSERT_NE(tipWindow, nullptr);
        CToolTipCtrl* toolTip = static_cast<CToolTipCtrl*>(CWnd::FromHandle(tipWindow));
        // 1 is the id under which the link registers its tool.
        toolTip->GetText(text, &m_link, 1);
        EXPECT_EQ(text, CString(tip)) << address;
    }
}

TEST_F(HyperLinkTest, ColoursFollowTheState)
{
    MakeLink(L"link");
    auto colour = [&] {
        CClientDC dc(&m_link);
        // Sends the reflected message straight to the link, whose handler sets the text colour in
        // this DC, where it can be read back without painting.
        m_link.SendMessage(WM_REFLECT_BASE + WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.GetSafeHdc()),
                           reinterpret_cast<LPARAM>(m_link.m_hWnd));
        return dc.GetTextColor();
    };
    EXPECT_EQ(colour(), QVXCtrl::CHyperLink::kLinkColor);
    m_link.active = true;   // 0x40 in the default flags: never the active colour
    m_link.hover = true;    // 0x02 is not among them either
    EXPECT_EQ(colour(), QVXCtrl::CHyperLink::kLinkColor);
    m_link.visited = true;
    EXPECT_EQ(colour(), QVXCtrl::CHyperLink::kVisitedColor);
    // 0x07 contains the hover flag 0x02 and lacks 0x40, so both state colours are allowed. All
    // three states are set now, and hover comes first.
    m_link.linkFlags = 0x07;
    EXPECT_EQ(colour(), QVXCtrl::CHyperLink::kHoverLinkColor);
    m_link.hover = false;
    // With hover gone, active still outranks visited.
    EXPECT_EQ(colour(), QVXCtrl::CHyperLink::kActiveColor);
}

} // namespace
