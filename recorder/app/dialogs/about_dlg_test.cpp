// The About box's texts from the program's version information, and the
// help links: online when the help host answers, else the offline document.
#include "recorder/app/dialogs/about_dlg.h"

#include "recorder/app/shared/help_topic_url.h"

#include "foundation/util/usage_data.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/outside/tallybird/tallybird.h"
#include "platform/shell/launch.h"
#include "platform/ui/test_api.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Gives each dialog test a running GDI+, an application object and a visible owner window that
// also serves as the main window.
class AboutBox : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        // A failed assertion here makes the framework skip the test body, so no dialog opens
        // without its owner.
        ASSERT_TRUE(owner.CreateEx(0, nullptr, L"Recorder", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr));
        app.m_pMainWnd = &owner;
    }
    void TearDown() override
    {
        // Cleared before the window goes, so the application never points at a destroyed main
        // window; the pump then handles messages still queued.
        app.m_pMainWnd = nullptr;
        owner.DestroyWindow();
        MfcTest::Pump();
        GdiplusTest::Started::TearDown();
    }
    // Declared before the window, so it is constructed first and destroyed last.
    CWinApp app{L"About Test"};
    CWnd owner;
};

TEST_F(AboutBox, ShowsTheVersionOfTheProgramAndItsBuildDate)
{
    CAboutDlg dialog(nullptr, &owner);
    std::wstring caption, version, date, product, legal;
    // CLR_INVALID is no real colour, so a pixel that was never read fails its comparison.
    COLORREF bottom = CLR_INVALID, corner = CLR_INVALID, badge = CLR_INVALID, beside = CLR_INVALID, beyond = CLR_INVALID;
    // Queued now and run inside DoModal below, so the captured variables must outlive that call.
    // The values are copied out here because the window is gone once DoModal returns.
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        // The background as the dialog erases it: the window colour with
        // the picture's top-left corner at (15, 15).
        const HDC screen = ::GetDC(nullptr);
        // Erasing into a bitmap of known size keeps the pixels independent of what covers the
        // screen.
        const HDC memory = ::CreateCompatibleDC(screen);
        const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 200, 200);
        const HGDIOBJ old = ::SelectObject(memory, bitmap);
        ::SendMessage(modal, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
        corner = ::GetPixel(memory, 5, 5);
        // Client point (39, 60) is picture point (24, 45). Were the picture drawn four pixels
        // higher, picture row 49 would land here, which the check of "beyond" shows to be plain
        // window colour.
        bottom = ::GetPixel(memory, 15 + 24, 15 + 45);   // only a picture at (15, 15) reaches here
        badge = ::GetPixel(memory, 15 + 24, 15 + 6);
        // Shows that transparent parts let the filled background through instead of turning black.
        beside = ::GetPixel(memory, 15 + 1, 15 + 1);   // transparent corner of the picture
        beyond = ::GetPixel(memory, 15 + 24, 15 + 49);
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
        ::ReleaseDC(nullptr, screen);
        wchar_t text[256] = {};
        ::GetWindowText(modal, text, 256);
        caption = text;
        ::GetDlgItemText(modal, IDC_ABOUT_VERSION, text, 256);
        version = text;
        ::GetDlgItemText(modal, IDC_ABOUT_BUILD_DATE, text, 256);
        date = text;
        ::GetDlgItemText(modal, IDC_ABOUT_PRODUCT, text, 256);
        product = text;
        ::GetDlgItemText(modal, IDC_ABOUT_LEGAL, text, 256);
        legal = text;
        ::PostMessage(modal, WM_COMMAND, IDOK, 0);
    });
    // Returns because the lambda posts IDOK as its last step; without that the modal loop would
    // wait for a user.
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(caption, L"About Vorlane Ovanta Recorder");
    EXPECT_EQ(version, L"Version 1.2.3.4");
    EXPECT_EQ(product, L"Vorlane Ovanta Recorder");
    EXPECT_FALSE(legal.empty());
    // The class "[ 123]" demands a two-place day: " 6" and "16" match, while a lone "6" does not.
    EXPECT_TRUE(std::regex_match(Win32::ToUtf8(date), std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                                 "[ 123][0-9] [0-9]{4}")))
        << Win32::ToUtf8(date);
    // The two spaces must survive, since the function passes the compiler's text through
    // unchanged.
    EXPECT_EQ(CAboutDlg::FormatBuildDate("Mar  6 2020"), L"Mar  6 2020");
    const COLORREF window = ::GetSysColor(COLOR_WINDOW);
    EXPECT_EQ(corner, window);
    EXPECT_EQ(badge, RGB(32, 96, 176));
    EXPECT_EQ(bottom, RGB(32, 96, 176));
    EXPECT_EQ(beside, window);
    EXPECT_EQ(beyond, window);
}

// A loopback port that accepts connections while open.
class Listener {
public:
    // Binds to port 0, so the system picks a free port and getsockname reads it back. If a step
    // fails the port stays 0, which the test asserts against.
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 4) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~Listener() { Close(); }
    void Close()
    {
        // Close may run twice, once from the test and once from the destructor; the -1 keeps the
        // second call from closing a descriptor number that has been given out again.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Keeps its value after Close, so the test can still name a port on which nothing listens any
    // more.
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Points the help host in the registry at a loopback port and checks what OpenHelp launches, first
// with the port open and then with it closed.
TEST(HelpLinks, AReachableHelpHostOpensTheTopicAndAnUnreachableOneTheOfflineDocument)
{
    struct Case {
        const char* name;
        bool reachable;
    };
    for (const Case& c : {Case{"reachable", true}, Case{"unreachable", false}}) {
        SCOPED_TRACE(c.name);
        Listener listener;
        ASSERT_GT(listener.Port(), 0);
        const int port = listener.Port();
        // The connection is then refused at once, so the case needs no outside network and no long
        // timeout.
        if (!c.reachable)
            listener.Close();
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vorlane\\Vorlane Recorder", 0, nullptr, 0,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::wstring host = L"127.0.0.1:" + std::to_wstring(port);
        ASSERT_EQ(::RegSetValueEx(key, L"HelpHost", 0, REG_SZ, reinterpret_cast<const BYTE*>(host.c_str()),
                                  static_cast<DWORD>((host.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);

        // Drops calls recorded earlier, so the events counted below come from this case alone.
        Tallybird::Reset();
        OvantaUsageData::GetInstance().SetEnabled(true);
        auto usage = OvantaUsageData::GetInstance().GetImpl();
        usage->CreateConfig(L"https://analytics.test/", L"Recorder", L"1", L"1");
        usage->Start();
        // Must exist before OpenHelp runs, and is made anew in each pass so that one case never
        // sees the other's launch.
        Win32::LaunchRecorder launches;
        const CString topic = GetHelpTopicUrl(L"vorlanehome");
        OpenHelp(topic);
        std::vector<std::string> events;
        // Keeps the event calls only, as setting up and starting the usage data may record calls
        // of its own.
        for (const Tallybird::Call& call : Tallybird::Calls())
            if (call.function == "tbEventTrack" && call.arguments.size() >= 3)
                events.push_back(call.arguments[1] + "/" + call.arguments[2]);
        // Switched off before the assertions below, which leave the test at once when they fail.
        OvantaUsageData::GetInstance().SetEnabled(false);
        Tallybird::Reset();
        EXPECT_EQ(events, std::vector<std::string>{"\"Recording\"/\"Accessed help\""});
        const auto seen = launches.Launches();
        ASSERT_EQ(seen.size(), 1u);
        // Calling back() on an empty list is undefined, so this has to stop the test first.
        ASSERT_FALSE(seen[0].arguments.empty());
        const std::wstring opened = seen[0].arguments.back();
        if (c.reachable) {
            EXPECT_EQ(opened, std::wstring(topic.GetString()));
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test; the version after "ver=" is left open.
            EXPECT_EQ(opened.rfind(L"http://" + host + L"/redirect.asp?target=vorlanehome&ver=", 0), 0u);
        } else {
            EXPECT_EQ(opened.rfind(L"file://", 0), 0u) << Win32::ToUtf8(opened);
            // 22 is the length of "/OvantaHelpOffline.pdf" with its slash, so the name must be a
            // whole path component.
            EXPECT_EQ(opened.substr(opened.size() - 22), L"/OvantaHelpOffline.pdf");
            EXPECT_EQ(opened, std::wstring(GetOfflineHelpLink().GetString()));
        }
    }
}

// Covers both outcomes of the address check, then the home topic, which needs no endpoint.
TEST(HelpLinks, TheHomeTopicAndTheClientDownloadPageOpenOnlyWebAddresses)
{
    struct Case {
        const wchar_t* endpoint;
        bool opens;
    };
    const Case cases[] = {
        {L"https://ovanta.example.com", true},
        {L"http://ovanta.example.com:8080", true},
        {L"file:///etc/passwd", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(c.endpoint));
        Win32::LaunchRecorder launches;
        EXPECT_EQ(OpenClientDownloadPage(c.endpoint), c.opens);
        const auto seen = launches.Launches();
        // A refused address must launch nothing at all, besides returning false.
        ASSERT_EQ(seen.size(), c.opens ? 1u : 0u);
        if (c.opens) {
            const std::wstring opened = seen[0].arguments.back();
            // 20 is the length of "/ClientDownload.aspx".
            EXPECT_EQ(opened.substr(opened.size() - 20), L"/ClientDownload.aspx");
        }
    }
    // A fresh recorder, as those in the loop ended with their passes.
    Win32::LaunchRecorder launches;
    OpenHelpHome();
    const auto seen = launches.Launches();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].arguments.back(), std::wstring(GetHelpTopicUrl(L"vorlanehome").GetString()));
}

} // namespace
