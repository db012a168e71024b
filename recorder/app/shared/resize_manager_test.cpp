// Controls that follow their parent's client area, and the help addresses.
#include "recorder/app/shared/help_topic_url.h"
#include "recorder/app/shared/resize_manager.h"

#include "foundation/settings/app_locations.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/win32/regkey.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

namespace {

// UTF-8, so that a failed comparison prints readable text.
std::string Text(const CString& text) { return Win32::ToUtf8(text); }

// Gives each test a visible parent with a client area of 200 x 100, the size from which the
// expected rectangles are worked out, and helpers to add children and read their place in client
// coordinates.
class ResizeManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A framed parent, so that client and screen coordinates differ.
        ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Resizing", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                    CRect(40, 50, 40 + 240, 50 + 160), nullptr, 0));
        CRect client;
        parent.GetClientRect(&client);
        // Give the client area exactly 200 x 100.
        CRect window;
        parent.GetWindowRect(&window);
        // Outer size less client size is the frame, which is added to the wanted size. If a 240
        // wide window had a client width of 224, the new width would be 240 + 200 - 224 = 216.
        parent.MoveWindow(window.left, window.top, window.Width() + 200 - client.Width(),
                          window.Height() + 100 - client.Height());
        // Measured again, since the expected numbers hold for exactly this size; otherwise the
        // test stops here.
        parent.GetClientRect(&client);
        ASSERT_EQ(client.Width(), 200);
        ASSERT_EQ(client.Height(), 100);
    }
    // Destroying the parent destroys its children too.
    void TearDown() override { parent.DestroyWindow(); }

    HWND AddChild(int id, const CRect& rect)
    {
        // For a child window the menu argument carries the identifier, by which GetDlgItem finds
        // it.
        return CreateWindowEx(0, L"Static", L"", WS_CHILD | WS_VISIBLE, rect.left, rect.top, rect.Width(),
                              rect.Height(), parent.m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              nullptr, nullptr);
    }

    CRect ChildRect(HWND child) const
    {
        // GetWindowRect answers in screen coordinates, while the expected rectangles are in the
        // parent's client area.
        CRect rect;
        ::GetWindowRect(child, &rect);
        parent.ScreenToClient(&rect);
        return rect;
    }

    CWnd parent;
};

} // namespace

// Puts one control per case on the same spot, each with its own flags, and resizes them through
// one manager. The parent window itself keeps its size: Resize works from the rectangle it is
// given.
TEST_F(ResizeManager, ControlsFollowTheirAnchors)
{
    struct Case {
        UINT flags;
        CRect expected; // after the client grows from 200 x 100 to 300 x 160
    };
    // Against 200 x 100 this gives a right offset of 200 - 70 = 130, a bottom offset of 100 - 50 =
    // 50, and centre offsets of 100 - 20 = 80 and 50 - 30 = 20.
    const CRect start(20, 30, 70, 50);
    // The plain numbers are sums of flags: 9 is left and bottom, 12 right and bottom, 13 left,
    // right and bottom, 15 all four edges, 0x28 bottom and horizontal centre. The client grows by
    // 100 and 60, so a right anchor adds 100 to x and a bottom anchor 60 to y; vertical centring
    // gives 160 / 2 - 20 = 60.
    const Case cases[] = {
        {0, start},
        {CResizeManager::kAnchorLeft | CResizeManager::kAnchorTop, start},
        {CResizeManager::kAnchorRight, CRect(120, 30, 170, 50)},
        {CResizeManager::kAnchorLeft | CResizeManager::kAnchorRight, CRect(20, 30, 170, 50)},
        {CResizeManager::kAnchorBottom, CRect(20, 90, 70, 110)},
        {9, CRect(20, 90, 70, 110)},
        {12, CRect(120, 90, 170, 110)},
        {13, CRect(20, 90, 170, 110)},
        {15, CRect(20, 30, 170, 110)},
        // 20 pixels left of the centre's offset stays so against the new centre.
        {CResizeManager::kCentreHorizontally, CRect(70, 30, 120, 50)},
        {0x28, CRect(70, 90, 120, 110)},
        {CResizeManager::kCentreVertically, CRect(20, 60, 70, 80)},
        {CResizeManager::kCentreHorizontally | CResizeManager::kAnchorRight, CRect(70, 30, 120, 50)},
    };
    CResizeManager manager(&parent);
    std::vector<HWND> children;
    for (size_t i = 0; i < std::size(cases); ++i) {
        children.push_back(AddChild(static_cast<int>(2000 + i), start));
        manager.AddWindow(children.back(), cases[i].flags);
    }
    ASSERT_EQ(manager.GetCount(), static_cast<int>(std::size(cases)));
    // The indexes follow the table: 2 is the right anchor, 4 the bottom anchor, 9 the horizontal
    // centre.
    EXPECT_EQ(manager.GetAt(2).rightOffset, 130);
    EXPECT_EQ(manager.GetAt(4).bottomOffset, 50);
    EXPECT_EQ(manager.GetAt(9).centreXOffset, 80);

    manager.Resize(0, 0, 300, 160);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const CRect rect = ChildRect(children[i]);
        EXPECT_EQ(rect, cases[i].expected) << "flags " << cases[i].flags << ": " << rect.left << "," << rect.top
                                           << "," << rect.right << "," << rect.bottom;
    }

    // Back to the first size, every control is where it started.
    manager.Resize(0, 0, 200, 100);
    // This works because the offsets date from adding the control and do not change with a resize,
    // so no error builds up.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ChildRect(children[i]), start) << "flags " << cases[i].flags;
}

// Covers the three ways a control can be absent: an unknown identifier, a null window and a window
// destroyed after it was added.
TEST_F(ResizeManager, MissingAndDestroyedControlsAreHarmless)
{
    CResizeManager manager(&parent);
    AddChild(1158, CRect(10, 10, 60, 30));
    manager.AddControl(4711, 15);
    EXPECT_EQ(manager.GetCount(), 0) << "no such child";
    manager.AddControl(1158, CResizeManager::kAnchorRight);
    ASSERT_EQ(manager.GetCount(), 1);
    // 200 - 60, the client's right edge less the control's.
    EXPECT_EQ(manager.GetAt(0).rightOffset, 140);

    // The cast picks the CWnd overload; a bare nullptr would fit the HWND one as well.
    manager.AddWindow(static_cast<CWnd*>(nullptr), 15);
    EXPECT_EQ(manager.GetAt(1).rightOffset, 200) << "an absent window measures as an empty rectangle";
    EXPECT_EQ(manager.GetAt(1).bottomOffset, 100);

    // Its record stays in the manager after the window is gone, so the next Resize meets a dead
    // handle.
    const HWND doomed = AddChild(1159, CRect(0, 0, 10, 10));
    manager.AddWindow(doomed, 15);
    ::DestroyWindow(doomed);
    manager.Resize(0, 0, 260, 120);
    // The right edge goes to 260 - 140 = 120 and the width of 50 is kept, so the left edge is 70.
    EXPECT_EQ(ChildRect(::GetDlgItem(parent.m_hWnd, 1158)), CRect(70, 10, 120, 30));

    manager.RemoveAll();
    EXPECT_EQ(manager.GetCount(), 0);
    // With no records left, a resize moves nothing.
    manager.Resize(0, 0, 400, 400);
    EXPECT_EQ(ChildRect(::GetDlgItem(parent.m_hWnd, 1158)), CRect(70, 10, 120, 30));
}

// The default host is checked first, before the test writes the setting; the later steps rely on
// the value written last.
TEST(HelpTopicUrl, TheHostComesFromTheSettingWhenItIsAHost)
{
    // Built with the running version, so the expected address need not change with a release.
    const CString query = L"/redirect.asp?target=batch_upload_supported_formats&ver=" + GetAppVersion() +
                          L"&lang=enu&os=na&product=ovanta";
    EXPECT_EQ(Text(GetHelpTopicUrl(L"batch_upload_supported_formats")),
              Text(L"http://" + CString(kDefaultHelpHost) + query)) << "no setting";

    struct Case {
        const wchar_t* setting;
        const wchar_t* host;
    };
    // A host name passes, with or without a port. An empty value gives the default host, and so
    // does one with a path, a user part, a script scheme, a colon without a port, a six-digit
    // port, a leading dot or a space.
    const Case cases[] = {
        {L"help.example.test", L"help.example.test"},
        {L"Help-2.test:8080", L"Help-2.test:8080"},
        {L"", kDefaultHelpHost},
        {L"evil.test/path?x=", kDefaultHelpHost},
        {L"user@evil.test", kDefaultHelpHost},
        {L"javascript:alert(1)", kDefaultHelpHost},
        {L"host.test:", kDefaultHelpHost},
        {L"host.test:123456", kDefaultHelpHost},
        {L".host.test", kDefaultHelpHost},
        {L"host test", kDefaultHelpHost},
    };
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vorlane\\Vorlane Recorder"), ERROR_SUCCESS);
    // One value replaces the other under the same name, so the host must be read anew at each call
    // for these checks to hold.
    for (const Case& c : cases) {
        ASSERT_EQ(key.SetStringValue(L"HelpHost", c.setting), ERROR_SUCCESS);
        EXPECT_EQ(Text(GetHelpTopicUrl(L"batch_upload_supported_formats")), Text(L"http://" + CString(c.host) + query))
            << Text(c.setting);
    }

    ASSERT_EQ(key.SetStringValue(L"HelpHost", L"help.example.test"), ERROR_SUCCESS);
    EXPECT_EQ(Text(GetFirstRecordingHelpUrl()),
              Text(L"http://help.example.test/redirect.asp?target=making_first_recording&ver=" + GetAppVersion() +
                   L"&lang=enu&os=na&product=ovanta"));
    // The closing ampersand makes the search match the whole topic, not just its beginning.
    EXPECT_NE(GetSelfHostedHelpUrl().Find(L"target=making_first_recording_self_hosted&"), -1);
    // A topic cannot add query keys of its own.
    EXPECT_NE(GetHelpTopicUrl(L"a b&os=x#y").Find(L"target=a%20b%26os%3Dx%23y&ver="), -1);
}
