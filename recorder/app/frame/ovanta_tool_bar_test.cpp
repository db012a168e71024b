// The main toolbar in the frame: the buttons of each page, edition and
// sign-in state, the status image of each connection state, the tips, and
// a frame that works on without its rebar.
#include "recorder/app/frame/frame_test_support.h"
#include "recorder/app/frame/ovanta_tool_bar.h"

#include "foundation/settings/user_info.h"
#include "platform/ui/controls/rebar.h"
#include "platform/ui/controls/standard_classes.h"
#include "testing/golden.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace FrameTest;

// Adds to the frame fixture a way to read a band's buttons back as plain values that can be
// compared with expected lists.
class ToolBar : public FrameFixture {
public:
    struct Button {
        UINT command;
        std::wstring text;
        BYTE style;   // the drop-down bits only
        // Member-wise equality lets EXPECT_EQ compare whole vectors, so order and count are
        // checked along with the contents.
        bool operator==(const Button&) const = default;
    };
    // Asks the toolbar control itself, not the class that filled it, so the result is what the
    // window really holds, from left to right.
    static std::vector<Button> Buttons(CGradientToolBar& band)
    {
        std::vector<Button> buttons;
        CToolBarCtrl& control = band.GetToolBarCtrl();
        for (int i = 0; i < control.GetButtonCount(); ++i) {
            TBBUTTON button{};
            control.GetButton(i, &button);
            // Masking drops the other style bits, so a plain button compares as 0 whatever else
            // the control reports.
            buttons.push_back(Button{static_cast<UINT>(button.idCommand), band.GetButtonText(i).GetString(),
                                     static_cast<BYTE>(button.fsStyle & (BTNS_DROPDOWN | BTNS_WHOLEDROPDOWN))});
        }
        return buttons;
    }

protected:
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The text is
// converted for the narrow stream, and the style is cast to int because a BYTE would print as a
// character; kAudioMenu ends in 128.
void PrintTo(const ToolBar::Button& button, std::ostream* out)
{
    *out << button.command << " " << Win32::ToUtf8(button.text) << " " << int(button.style);
}

// Log In and Log Out share one command, so only the caption tells them apart. The ampersands are
// part of the captions as the band returns them.
const ToolBar::Button kLogIn{ID_RECORDER_LOGIN, L"&Log In", 0};
const ToolBar::Button kLogOut{ID_RECORDER_LOGIN, L"&Log Out", 0};
const ToolBar::Button kUpload{ID_RECORDER_UPLOAD_MEDIA, L"Uploa&d", 0};
const ToolBar::Button kAudio{ID_RECORDER_AUDIO_DEVICE, L"&Audio", 0};
// Differs from kAudio only in the style, which is how the advanced-audio flag becomes visible.
const ToolBar::Button kAudioMenu{ID_RECORDER_AUDIO_DEVICE, L"&Audio", BTNS_WHOLEDROPDOWN};
const ToolBar::Button kCamera{ID_RECORDER_CAMERA, L"&Camera", 0};
const ToolBar::Button kUploadList{ID_RECORDER_PORTABLE_UPLOAD, L"&Upload List", 0};
const ToolBar::Button kSettings{ID_RECORDER_HOTKEYS, L"&Settings", 0};
const ToolBar::Button kHelp{ID_RECORDER_HELP, L"&Help", BTNS_DROPDOWN};
const ToolBar::Button kUpdate{ID_RECORDER_UPDATE, L"U&pdate", 0};

TEST_F(ToolBar, EachPageEditionAndSignInStateHasItsButtons)
{
    Make();
    ASSERT_NE(frame->GetToolBar(), nullptr);
    // A second bar on the same frame covers the portable edition, since a bar's edition cannot
    // change after construction.
    COvantaToolBar portable(true);
    ASSERT_TRUE(portable.Create(frame, &frame->GetMonitorDpi()));
    struct Case {
        bool portable;
        bool signedIn;
        bool advancedAudio;
        int page;
        bool update;
        std::vector<Button> buttons;
    };
    // Some rows show a flag having no effect: signing in adds nothing to the portable bar, and an
    // available update adds nothing on page 2.
    const Case cases[] = {
        {false, false, true, 0, false, {kLogIn, kUpload, kAudio, kCamera, kSettings, kHelp}},
        {false, true, true, 0, false, {kLogOut, kUpload, kAudio, kCamera, kSettings, kHelp}},
        {false, true, false, 0, false, {kLogOut, kUpload, kAudioMenu, kCamera, kSettings, kHelp}},
        {true, false, true, 0, false, {kAudio, kCamera, kUploadList, kSettings, kHelp}},
        {true, true, true, 0, true, {kAudio, kCamera, kUploadList, kSettings, kHelp, kUpdate}},
        {false, false, true, 2, true, {kLogIn, kHelp}},
        {false, true, true, 1, false, {kLogOut, kHelp}},
        {true, false, true, 2, false, {kHelp}},
        {false, false, true, 0, true, {kLogIn, kUpload, kAudio, kCamera, kSettings, kHelp, kUpdate}},
    };
    // The same two bars are rebuilt from row to row, so a button left over from an earlier row
    // would show up as a mismatch.
    for (const Case& c : cases) {
        COvantaToolBar& bar = c.portable ? portable : *frame->GetToolBar();
        bar.Rebuild(L"alice", c.signedIn, c.advancedAudio, c.page, c.update);
        EXPECT_EQ(Buttons(bar.mainBand), c.buttons)
            << "portable " << c.portable << " signed in " << c.signedIn << " page " << c.page;
        int index = -1;
        EXPECT_EQ(bar.FindUpdateButton(&index), c.update && c.page == 0);
        if (c.update && c.page == 0) {
            // The Update button is added last: the portable row with six buttons expects index 5,
            // the other edition's row with seven expects 6.
            EXPECT_EQ(index, static_cast<int>(c.buttons.size()) - 1);
        }
    }
}

TEST_F(ToolBar, TheUpdateButtonLeavesWithAReviewPageRebuildAndComesBack)
{
    Make();
    COvantaToolBar& bar = *frame->GetToolBar();
    // The update flag stays true through all three rebuilds, so only the page decides whether the
    // button is there. Passing null asks for the answer without the index.
    bar.Rebuild(L"alice", false, true, 0, true);
    EXPECT_TRUE(bar.FindUpdateButton(nullptr));
    bar.Rebuild(L"alice", false, true, 2, true);
    EXPECT_FALSE(bar.FindUpdateButton(nullptr));
    bar.Rebuild(L"alice", false, true, 0, true);
    int index = -1;
    EXPECT_TRUE(bar.FindUpdateButton(&index));
    // With at(), an index left at -1 turns into a huge unsigned value and throws instead of
    // reading outside the vector.
    EXPECT_EQ(Buttons(bar.mainBand).at(static_cast<std::size_t>(index)), kUpdate);
}

TEST_F(ToolBar, TipsNameTheCommandsAndTheHotkeys)
{
    Make();
    COvantaToolBar& bar = *frame->GetToolBar();
    // The hotkeys are saved through a separate object before Rebuild, which opens its own
    // CUserInfo for the same name, so the values have to pass through the stored settings.
    CUserInfo user(L"alice");
    user.SetHotkey(kHotkeyRecPause, HotkeySetting(true, false, false, 39, kHotkeyIdRecPause));
    user.SetHotkey(kHotkeyStop, HotkeySetting());
    bar.Rebuild(L"alice", true, true, 0, true);
    HotkeySetting recPause;
    user.GetHotkey(kHotkeyRecPause, recPause);
    // The rec/pause part comes from the setting as read back, while the stop hotkey, saved as a
    // default setting, must read None.
    const CString hint = L"&Hotkeys... (Rec/Pause: " + recPause.GetDisplayText() + L", Stop: None)";
    struct Case {
        int command;
        CString tip;
    };
    // The last two commands have no tip and must give empty text. The refresh tip is stored by
    // Create, not by Rebuild.
    const Case cases[] = {
        {ID_RECORDER_LOGIN, L"&Log Out"},
        {ID_RECORDER_UPLOAD_MEDIA, L"Select media to upload"},
        {ID_RECORDER_AUDIO_DEVICE, L"Select the audio device you want to record"},
        {ID_RECORDER_CAMERA, L"Select the camera you want to record"},
        {ID_RECORDER_HOTKEYS, hint},
        {ID_RECORDER_HELP, L"Hel&p"},
        {ID_RECORDER_UPDATE, L"A new version of the Vorlane Ovanta Recorder is available for download."},
        {ID_RECORDER_REFRESH_SERVER, L"Click to refresh server connection status"},
        {4711, L""},
        {-1, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bar.GetTipText(c.command), c.tip) << c.command;
    // If both hotkeys read None, swapping them in the hint would go unnoticed; this makes sure
    // they differ.
    EXPECT_NE(recPause.GetDisplayText(), CString(L"None"));

    // The frame answers the band's tool tip with the same text.
    NMTTDISPINFOW info{};
    // The request is sent by hand with the band's own tool tip window as sender, so no mouse has
    // to hover over a button.
    info.hdr.hwndFrom = bar.mainBand.GetToolBarCtrl().GetToolTipsHandle();
    ASSERT_NE(info.hdr.hwndFrom, nullptr);
    info.hdr.code = TTN_NEEDTEXTW;
    info.hdr.idFrom = ID_RECORDER_CAMERA;
    frame->SendMessage(WM_NOTIFY, ID_RECORDER_CAMERA, reinterpret_cast<LPARAM>(&info));
    EXPECT_STREQ(info.szText, L"Select the camera you want to record");

    // The narrow question gets the narrow text, within its buffer.
    struct {
        // Follows the field order of the narrow tool tip structure. The update tip is 71
        // characters, so with its terminator it takes 72 of the 80 bytes.
        NMHDR hdr;
        char* lpszText;
        char szText[80];
        HINSTANCE hinst;
        UINT uFlags;
        LPARAM lParam;
    } narrow{};
    narrow.hdr.hwndFrom = info.hdr.hwndFrom;
    narrow.hdr.code = TTN_NEEDTEXTA;
    narrow.hdr.idFrom = ID_RECORDER_UPDATE;
    frame->SendMessage(WM_NOTIFY, ID_RECORDER_UPDATE, reinterpret_cast<LPARAM>(&narrow));
    EXPECT_STREQ(narrow.szText, "A new version of the Vorlane Ovanta Recorder is available for download.");
}

// The status button's picture by its colour: green online, orange while
// reconnecting, red otherwise; the portable edition green or grey.
TEST_F(ToolBar, TheStatusButtonShowsEachConnectionState)
{
    Make();
    SettleMonitor();
    struct Colour {
        int r, g, b;
    };
    const Colour green{40, 160, 70}, orange{230, 140, 30}, red{200, 50, 50}, grey{140, 140, 140};
    struct Case {
        bool portable;
        int state;
        Colour colour;
    };
    // The portable rows come last because the first of them destroys the frame's own bar, which
    // the rows before it still need.
    const Case cases[] = {{false, 0, red}, {false, 1, green}, {false, 2, orange}, {false, 3, red},
                          {true, 0, grey}, {true, 1, green}, {true, 2, grey}, {true, 3, grey}};
    // Declared outside the loop so that one portable bar, made at the first portable row, serves
    // the remaining ones.
    std::unique_ptr<COvantaToolBar> portable;
    for (const Case& c : cases) {
        if (c.portable && !portable) {
            // The portable edition's bar in place of the frame's.
            frame->GetToolBar()->DestroyWindow();
            portable = std::make_unique<COvantaToolBar>(true);
            ASSERT_TRUE(portable->Create(frame, &frame->GetMonitorDpi()));
        }
        COvantaToolBar& bar = c.portable ? *portable : *frame->GetToolBar();
        // The new picture has to be laid out, invalidated and painted by the message pump before
        // the band is rendered for counting.
        bar.ShowConnectionState(c.state);
        frame->RecalcLayout();
        bar.statusBand.Invalidate();
        MfcTest::Pump();
        const Ui::Test::Image image = Ui::Test::RenderWindow(bar.statusBand.m_hWnd);
        ASSERT_FALSE(image.Empty());
        // Counts pixels within 11 steps of the wanted colour in each channel, which allows for
        // smoothed edges; for green, red may run from 29 to 51. The top byte of a pixel is
        // ignored.
        auto count = [&](const Colour& want) {
            int n = 0;
            for (std::uint32_t p : image.pixels) {
                const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
                if (std::abs(r - want.r) < 12 && std::abs(g - want.g) < 12 && std::abs(b - want.b) < 12)
                    ++n;
            }
            return n;
        };
        const int wanted = count(c.colour);
        EXPECT_GT(wanted, 40) << c.portable << " state " << c.state;
        // Each other colour must stay below a quarter of the wanted count: with 200 matching
        // pixels, at most 49. Red and green are enough to recognise the row's own colour, as no
        // two of the four share a red value.
        for (const Colour& other : {green, orange, red, grey})
            if (other.r != c.colour.r || other.g != c.colour.g) {
                EXPECT_LT(count(other), wanted / 4) << c.portable << " state " << c.state;
            }
    }
}

TEST_F(ToolBar, TheBarDocksAtTheTopAboveThePage)
{
    Make();
    COvantaToolBar& bar = *frame->GetToolBar();
    bar.Rebuild(L"alice", false, true, 0, false);
    // The rectangles are read only after this, so they reflect the width Rebuild gave the main
    // band. They are then turned into frame coordinates to be compared.
    frame->RecalcLayout();
    CRect client, rebar, page;
    frame->GetClientRect(&client);
    bar.GetWindowRect(&rebar);
    frame->ScreenToClient(&rebar);
    Page()->GetWindowRect(&page);
    frame->ScreenToClient(&page);
    EXPECT_EQ(rebar.top, 0);
    EXPECT_EQ(rebar.Width(), client.Width());
    // A lower bound, because scaling and the rebar's own borders can add to the 54 pixels of a
    // button.
    EXPECT_GE(rebar.Height(), 54);
    // The page has to begin exactly where the bar ends, with neither a gap nor an overlap.
    EXPECT_EQ(page.top, rebar.bottom);
    EXPECT_EQ(page.bottom, client.bottom);
    // The bands are created with the frame as parent, so this shows that both were really taken
    // into the rebar.
    EXPECT_EQ(bar.mainBand.GetParent(), &bar);
    EXPECT_EQ(bar.statusBand.GetParent(), &bar);
    CRect main, status;
    bar.mainBand.GetWindowRect(&main);
    bar.statusBand.GetWindowRect(&status);
    EXPECT_LT(main.left, status.left) << "main band first";
    // This rebuild yields six buttons, from Log In to Help, so the band must be wider than 6 * 31
    // = 186 pixels.
    EXPECT_GT(main.Width(), 6 * 31) << "as wide as its buttons";
}

TEST_F(ToolBar, ARebarThatCannotBeMadeLeavesAToolbarObjectThatDoesNothing)
{
    // No frame window: the rebar cannot be made.
    CMainFrame windowless(&engine, &communicator, &current, &test);
    COvantaToolBar bar(false);
    // Create returns before making a band, which is why the main band's handle is null as well.
    EXPECT_FALSE(bar.Create(&windowless, &windowless.GetMonitorDpi()));
    EXPECT_EQ(bar.m_hWnd, nullptr);
    EXPECT_EQ(bar.mainBand.m_hWnd, nullptr);
    // With no main band, Rebuild returns at once, even though the flags ask for an Update button
    // on page 0.
    bar.Rebuild(L"alice", true, true, 0, true);
    bar.ShowConnectionState(2);
    EXPECT_FALSE(bar.FindUpdateButton(nullptr));
}

TEST_F(ToolBar, AFrameWorksOnWithoutItsToolbarWindow)
{
    Make();
    ASSERT_NE(frame->GetToolBar(), nullptr);
    // Destroys the window while the C++ object stays with the frame, so the pointer can still be
    // used below.
    frame->GetToolBar()->DestroyWindow();
    frame->RecalcLayout();
    ASSERT_NE(Page(), nullptr);
    CRect page;
    Page()->GetWindowRect(&page);
    frame->ScreenToClient(&page);
    EXPECT_EQ(page.top, 0) << "the page takes the whole client area";
    // The band windows went with their parent, so Rebuild returns early and the search finds no
    // button.
    frame->GetToolBar()->Rebuild(L"alice", true, true, 0, true);
    frame->GetToolBar()->ShowConnectionState(1);
    EXPECT_FALSE(frame->GetToolBar()->FindUpdateButton(nullptr));
    // The frame must still pass messages to its page and switch pages, neither of which may depend
    // on the toolbar window.
    frame->SendMessage(WM_RECORDING_SPACE_INFO, 5, 6);
    EXPECT_EQ(Page()->spaces.back(), std::make_pair(5, 6));
    frame->ShowPage(2, false, false);
    EXPECT_EQ(frame->GetCurrentPage(), 2);
}

} // namespace
