/*
 * Draws known boxes on the root window of throwaway X servers, reads them back through the
 * grabber, a screen DC and ScreenGrabber, and compares the pixels. The grabber keeps one
 * connection for the whole process and reads DISPLAY when it opens it, so a test sets DISPLAY and
 * drops any connection still open before its first grab. Shared segments are counted through /proc
 * and ERROR lines through a log file, to show that nothing leaks and that a lost server is
 * reported once. The XvfbFixture tests cover the servers and the X client that such tests rely on.
 */
#include "platform/devices/x11/x11_grabber.h"

#include "platform/devices/screen_grab.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/ui.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Vorlane::Testing::XClient;
using Vorlane::Testing::XvfbServer;

// The colour is 0xRRGGBB and goes to Xlib unchanged as a pixel value, which fits the 24-bit
// TrueColor layout the grabber requires.
struct Box {
    int x, y, width, height;
    unsigned long rgb;
};
// The boxes don't overlap, so their order doesn't matter. The last one ends at 600 + 40 = 640 and
// 440 + 40 = 480, the root's corner, which the grabs reaching past the edge depend on. Its three
// channels all differ, so a swapped byte order shows.
const Box kBoxes[] = {{10, 20, 100, 50, 0xFF0000}, {300, 200, 40, 30, 0x00FF00}, {600, 440, 40, 40, 0x1020F0}};

// Draws the boxes on the root window with a connection of the test's own.
bool DrawBoxes(const std::string& display)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, 0);
    // Black everywhere first, so a pixel outside the boxes must read exactly 0.
    XFillRectangle(d, root, gc, 0, 0, 640, 480);
    for (const Box& b : kBoxes) {
        XSetForeground(d, gc, b.rgb);
        XFillRectangle(d, root, gc, b.x, b.y, static_cast<unsigned>(b.width), static_cast<unsigned>(b.height));
    }
    // Waits until the server has carried out the drawing; a grab on another connection could
    // otherwise run before it.
    XSync(d, False);
    XFreeGC(d, gc);
    XCloseDisplay(d);
    return true;
}

// Joins the bytes B, G, R into 0xRRGGBB and leaves out the fourth, which is alpha from Grab but
// padding from a Frame. Bytes F0 20 10 give 0x1020F0.
std::uint32_t At(const std::vector<std::uint8_t>& bgra, int stride, int x, int y)
{
    const std::uint8_t* p = &bgra[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4];
    return (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
}

// Every pixel of the 640 x 480 screen is what the boxes make it.
void ExpectBoxes(const std::vector<std::uint8_t>& bgra, int stride, int left, int top, int width, int height)
{
    // Mismatches are summed and checked once, so a bad grab gives one failure with a count instead
    // of up to 307,200 of them.
    long wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The buffer's pixel (0, 0) is the screen's (left, top); a grab at (300, 200)
            // therefore starts on the green box's first pixel.
            const int sx = left + x, sy = top + y;
            std::uint32_t want = 0;
            // Right and bottom edges are exclusive: the first box covers x 10 to 109 and y 20 to
            // 69.
            for (const Box& b : kBoxes)
                if (sx >= b.x && sx < b.x + b.width && sy >= b.y && sy < b.y + b.height)
                    want = static_cast<std::uint32_t>(b.rgb);
            wrong += At(bgra, stride, x, y) != want;
        }
    EXPECT_EQ(wrong, 0);
}

// The shared segments this process created that still exist.
int OwnSegments()
{
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    int count = 0;
    while (std::getline(in, line)) {
        // The fifth column is the creator's process id, so segments of other processes don't
        // count. A segment already marked for removal is still listed while someone is attached,
        // which is how the grabber's own can be seen.
        std::istringstream words(line);
        long key, id, perms, size, cpid;
        if (words >> key >> id >> perms >> size >> cpid && cpid == ::getpid())
            ++count;
    }
    return count;
}

// Counts the ERROR lines of the grabber's logger.
class ErrorLines {
public:
    ErrorLines() : m_path(Vorlane::Testing::CurrentRoot() / "x11.log")
    {
        // Level and logger name open the line, so Count can tell the grabber's errors by their
        // prefix alone.
        auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%p %c %m%n"));
        m_appender = std::make_shared<log4cxx::FileAppender>(layout, m_path.string(), false);
        // Attached to the root logger, which the grabber's events reach by inheritance; the
        // destructor takes it off again so that later tests don't write to this file.
        log4cxx::Logger::getRootLogger()->addAppender(m_appender);
    }
    ~ErrorLines() { log4cxx::Logger::getRootLogger()->removeAppender(m_appender); }
    int Count() const
    {
        std::ifstream in(m_path);
        std::string line;
        int n = 0;
        // Searching backwards from position 0 can match at the line's start and nowhere else, so a
        // message that quotes the prefix isn't counted.
        while (std::getline(in, line))
            n += line.rfind("ERROR platform.devices.x11 ", 0) == 0;
        return n;
    }

private:
    std::filesystem::path m_path;
    std::shared_ptr<log4cxx::FileAppender> m_appender;
};

TEST(X11Grab, RectanglesDrawnWithXlibAreGrabbedExactlyThroughEitherPath)
{
    // Here force is what ForceGetImage gets and shm is the path the grabs must then report. Two
    // different causes lead to XGetImage: the switch, and a server that lacks the extension.
    const struct {
        const char* name;
        std::vector<std::string> extra;
        bool force;
        bool shm;
    } cases[] = {
        {"shared memory", {}, false, true},
        {"XGetImage asked for", {}, true, false},
        {"server without MIT-SHM", {"-extension", "MIT-SHM"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XvfbServer server("640x480x24", c.extra);
        ASSERT_TRUE(server.Running()) << server.Error();
        ASSERT_TRUE(DrawBoxes(server.Display()));
        ::setenv("DISPLAY", server.Display().c_str(), 1);
        // An open connection would be reused whatever DISPLAY says. Connecting anew also asks
        // again whether this server has shared memory.
        Devices::X11::Disconnect();
        // The switch outlives a Disconnect, so it is set for each case and turned off after the
        // loop.
        Devices::X11::ForceGetImage(c.force);
        Devices::X11::RootSize size;
        ASSERT_TRUE(Devices::X11::GetRootSize(&size));
        EXPECT_EQ(size.width, 640);
        EXPECT_EQ(size.height, 480);
        std::vector<std::uint8_t> all(640 * 480 * 4);
        ASSERT_TRUE(Devices::X11::Grab(0, 0, 640, 480, all.data(), 640 * 4));
        EXPECT_EQ(Devices::X11::LastGrabUsedSharedMemory(), c.shm);
        ExpectBoxes(all, 640 * 4, 0, 0, 640, 480);
        // Past the root's corner: the part inside as it is, black beyond.
        std::vector<std::uint8_t> corner(100 * 100 * 4 + 64, 0xAB);
        // The root ends at 640 x 480, so just the first 50 columns and 50 rows of this rectangle
        // lie inside. The 64 spare bytes of 0xAB reveal a write beyond the last row.
        ASSERT_TRUE(Devices::X11::Grab(590, 430, 100, 100, corner.data(), 100 * 4));
        // Buffer (20, 20) is screen (610, 450), inside the last box. The next two checks read
        // (650, 450), right of the root, and (610, 490), below it.
        EXPECT_EQ(At(corner, 400, 20, 20), 0x1020F0u);
        EXPECT_EQ(At(corner, 400, 60, 20), 0u);
        EXPECT_EQ(At(corner, 400, 20, 60), 0u);
        EXPECT_EQ(corner.back(), 0xAB) << "nothing written past the buffer";
        {
            // A frame of its own: the same pixels, read in place where shared memory serves.
            Devices::X11::Frame frame;
            ASSERT_TRUE(frame.Grab(0, 0, 640, 480));
            EXPECT_EQ(Devices::X11::LastGrabUsedSharedMemory(), c.shm);
            ASSERT_GE(frame.Stride(), 640 * 4);
            // Rows are stepped by the frame's own stride, which may be longer than the width. The
            // copy is needed because the helpers take a vector.
            std::vector<std::uint8_t> seen(frame.Pixels(), frame.Pixels() + static_cast<std::size_t>(frame.Stride()) * 480);
            ExpectBoxes(seen, frame.Stride(), 0, 0, 640, 480);
            // Needs 40 * 30 * 4 = 4,800 bytes, so with shared memory the segment from the full
            // grab is kept and just the image over it is made anew for the new size.
            ASSERT_TRUE(frame.Grab(300, 200, 40, 30));
            seen.assign(frame.Pixels(), frame.Pixels() + static_cast<std::size_t>(frame.Stride()) * 30);
            ExpectBoxes(seen, frame.Stride(), 300, 200, 40, 30);
            // A rectangle that leaves the root isn't read in place: the frame falls back to its
            // copy buffer, where the outside part is blackened.
            ASSERT_TRUE(frame.Grab(590, 430, 100, 100));
            seen.assign(frame.Pixels(), frame.Pixels() + static_cast<std::size_t>(frame.Stride()) * 100);
            EXPECT_EQ(At(seen, frame.Stride(), 20, 20), 0x1020F0u);
            EXPECT_EQ(At(seen, frame.Stride(), 60, 20), 0u);
            EXPECT_EQ(At(seen, frame.Stride(), 20, 60), 0u);
            // Over the limit of 32,767 a side, so it is refused before the connection is touched.
            EXPECT_FALSE(frame.Grab(0, 0, 40000, 1));
        }
        Devices::X11::Disconnect();
        // Can be checked at once, because detaching waits for the server to let go too. The
        // frame's segment went at the end of its block, Grab's with the Disconnect.
        EXPECT_EQ(OwnSegments(), 0) << "a frame's segment goes with it";
    }
    Devices::X11::ForceGetImage(false);
    EXPECT_EQ(OwnSegments(), 0);
    // Four bytes are enough: both sizes are rejected before anything is written, even the one that
    // claims a stride of 160,000.
    std::vector<std::uint8_t> one(4);
    EXPECT_FALSE(Devices::X11::Grab(0, 0, 0, 1, one.data(), 4));
    EXPECT_FALSE(Devices::X11::Grab(0, 0, 40000, 1, one.data(), 160000));
}

TEST(X11Grab, ScreenDcAndDesktopGrabsShowTheXScreen)
{
    XvfbServer server("640x480x24");
    ASSERT_TRUE(server.Running()) << server.Error();
    ASSERT_TRUE(DrawBoxes(server.Display()));
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    ::setenv("VORLANE_SCREEN", "x11", 1);
    // Makes the size queries below connect to this server instead of an earlier one.
    Devices::X11::Disconnect();
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 640) << "the built-in machine's monitor takes the root's size";
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 480);

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 640;
    // A negative height puts the top row first, the order ExpectBoxes reads. At 32 bits a pixel
    // the rows have no padding, so the stride is 640 * 4.
    bi.bmiHeader.biHeight = -480;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(memory, bitmap);
    HDC screen = GetDC(nullptr);
    ASSERT_TRUE(BitBlt(memory, 0, 0, 640, 480, screen, 0, 0, SRCCOPY));
    // Copied out now, since the bits belong to the bitmap deleted below.
    std::vector<std::uint8_t> copy(static_cast<std::uint8_t*>(bits), static_cast<std::uint8_t*>(bits) + 640 * 480 * 4);
    ExpectBoxes(copy, 640 * 4, 0, 0, 640, 480);
    ReleaseDC(nullptr, screen);
    // The bitmap has to leave the DC before either of them is deleted.
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);

    Devices::ScreenGrabber grabber;
    Devices::ScreenView view;
    // RECT's right and bottom are exclusive: 340 - 300 = 40 and 230 - 200 = 30, exactly the green
    // box.
    ASSERT_EQ(grabber.Grab(RECT{300, 200, 340, 230}, view), S_OK);
    ASSERT_EQ(view.width, 40);
    std::vector<std::uint8_t> part(view.bgra, view.bgra + static_cast<std::size_t>(view.stride) * view.height);
    ExpectBoxes(part, view.stride, 300, 200, 40, 30);
    // Left equals right, so the rectangle is empty: S_FALSE, not an error. The 40,000 wide one
    // below is an invalid argument.
    EXPECT_EQ(grabber.Grab(RECT{5, 5, 5, 9}, view), S_FALSE);
    EXPECT_EQ(grabber.Grab(RECT{0, 0, 40000, 2}, view), E_INVALIDARG);
}

// A killed server's number answers no client, and no server started after it
// takes it, until its fixture goes: tests in parallel then never meet another
// test's server on a display they expect dead.
TEST(XvfbFixture, AKilledServersDisplayStaysDeadUntilItsFixtureGoes)
{
    std::string dead;
    {
        XvfbServer killed("64x64x24");
        ASSERT_TRUE(killed.Running()) << killed.Error();
        dead = killed.Display();
        killed.Kill();
        // Started while the killed fixture is still in scope, the time in which its display number
        // must stay taken.
        XvfbServer next("64x64x24");
        ASSERT_TRUE(next.Running()) << next.Error();
        EXPECT_NE(next.Display(), dead);
        Display* d = XOpenDisplay(dead.c_str());
        EXPECT_EQ(d, nullptr) << dead << " answers after its server was killed";
        if (d)
            XCloseDisplay(d);
        // The counterpart to the check above: it shows that clients can connect at all, so the
        // null for the dead display means something.
        Display* live = XOpenDisplay(next.Display().c_str());
        EXPECT_NE(live, nullptr) << "clients reach the server through the path socket";
        if (live)
            XCloseDisplay(live);
    }
}

// Fixtures started at once, as parallel tests start them on a busy machine,
// each get a server of their own that answers: every start waits for its
// server's ready signal, however long it takes, and no two take one number.
TEST(XvfbFixture, ServersStartedTogetherEachAnswerOnADisplayOfTheirOwn)
{
    constexpr int kServers = 4;
    // Sized before the threads start, so each fills a slot of its own and the vector never
    // reallocates under them; no lock is needed.
    std::vector<std::unique_ptr<XvfbServer>> servers(kServers);
    std::vector<std::thread> starts;
    // Widths run from 64 to 67, which lets a client tell later which server it has reached.
    for (int i = 0; i < kServers; ++i)
        starts.emplace_back([&servers, i] { servers[i] = std::make_unique<XvfbServer>(std::to_string(64 + i) + "x64x24"); });
    // All starts must be over before the slots are read.
    for (std::thread& t : starts)
        t.join();
    std::set<std::string> displays;
    for (int i = 0; i < kServers; ++i) {
        ASSERT_TRUE(servers[i]->Running()) << "server " << i << ": " << servers[i]->Error();
        displays.insert(servers[i]->Display());
        Display* d = XOpenDisplay(servers[i]->Display().c_str());
        ASSERT_NE(d, nullptr) << servers[i]->Display();
        // Server 2 must show a width of 66; any other means that its display number leads to
        // another fixture's server.
        EXPECT_EQ(DisplayWidth(d, DefaultScreen(d)), 64 + i) << servers[i]->Display() << " is another fixture's server";
        XCloseDisplay(d);
    }
    // The set drops duplicates, so four entries prove four different displays.
    EXPECT_EQ(displays.size(), static_cast<std::size_t>(kServers));
}

// A server that cannot start ends the fixture's wait at once, with the
// reason: Xvfb's own words when it ran, the missing program when it did not.
TEST(XvfbFixture, AServerThatCannotStartSaysWhy)
{
    // Copied into a string, because setenv below may invalidate what getenv returned.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const struct {
        const char* name;
        std::vector<std::string> extra;
        std::string path;
        std::vector<std::string> said;
    } cases[] = {
        {"an option it does not know", {"-no-such-option"}, path,
         {"exited with code 1", "Unrecognized option: -no-such-option"}},
        {"no Xvfb on the path", {}, "/nonexistent", {"could not be run"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("PATH", c.path.c_str(), 1);
        // PATH is changed just around the constructor, which starts the server, and put back
        // before the checks so that a failure can't leave it broken.
        XvfbServer server("64x64x24", c.extra);
        ::setenv("PATH", path.c_str(), 1);
        EXPECT_FALSE(server.Running());
        EXPECT_LE(server.Pid(), 0) << "the server was reaped";
        for (const std::string& words : c.said)
            EXPECT_NE(server.Error().find(words), std::string::npos) << server.Error();
    }
}

// The fixture's client reads the windows of other programs, which can go
// between its listing of the windows and its reading of one: the query goes
// on without that window, and the test process does not end.
TEST(XvfbFixture, WindowQueriesGoOnWhileAnotherClientDestroysItsWindows)
{
    XvfbServer server("320x240x24");
    ASSERT_TRUE(server.Running()) << server.Error();
    // Connected before the churn begins, so its queries run against windows that come and go.
    XClient client(server.Display());
    ASSERT_TRUE(client.Connected());
    std::atomic<bool> stop{false};
    std::atomic<int> churned{0};
    std::thread churner([&] {
        // A second connection makes these windows another client's, which can vanish at any moment
        // from the first one's view.
        Display* d = XOpenDisplay(server.Display().c_str());
        if (!d)
            return;
        const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        while (!stop.load()) {
            Window windows[8];
            for (Window& w : windows) {
                // Taken by reference, so the ids stay in the array for the destroy loop.
                w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 16, 16, 0, 0, 0);
                XClassHint hint{const_cast<char*>("churn"), const_cast<char*>("Churn")};
                XSetClassHint(d, w, &hint);
                XChangeProperty(d, w, netName, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>("churn"), 5);
                XMapWindow(d, w);
            }
            // Has the server create all eight before their destruction is sent, which gives the
            // queries a moment in which to list them.
            XSync(d, False);
            for (Window w : windows)
                XDestroyWindow(d, w);
            XSync(d, False);
            // Counted once the whole round is destroyed; 20,000 windows are 2,500 rounds.
            churned += 8;
        }
        XCloseDisplay(d);
    });
    int queries = 0;
    // Either limit ends the loop. If the churner can't connect, churned stays 0 and the query
    // limit stops it; the check after the join then fails.
    while (churned.load() < 20000 && queries < 20000) {
        // The answers don't matter here, as they depend on timing. What counts is that no query
        // ends the process when a window goes in the middle of it.
        client.MappedWindowsOfClass("Churn");
        client.RequestClose("absent");
        bool found = false;
        client.WindowShape("churn", false, &found);
        ++queries;
    }
    stop = true;
    churner.join();
    EXPECT_GT(churned.load(), 0) << "the other client made no windows";
    // The churner has finished its last round by now, and a round ends with its windows destroyed,
    // so none may be left.
    EXPECT_TRUE(client.MappedWindowsOfClass("Churn").empty());
}

TEST(X11Grab, ServerGoneFailsTheNextGrabsCleanlyWithOneErrorAndALaterOneConnectsAgain)
{
    Devices::X11::Disconnect();   // a connection an earlier test of this process left
    ErrorLines errors;
    std::vector<std::uint8_t> all(640 * 480 * 4);
    {
        XvfbServer server("640x480x24");
        ASSERT_TRUE(server.Running()) << server.Error();
        ASSERT_TRUE(DrawBoxes(server.Display()));
        ::setenv("DISPLAY", server.Display().c_str(), 1);
        // Opens the connection, and its success ends any earlier episode of failure, so the next
        // failure logs an ERROR again.
        ASSERT_TRUE(Devices::X11::Grab(0, 0, 640, 480, all.data(), 640 * 4));
        ASSERT_TRUE(Devices::X11::LastGrabUsedSharedMemory());
        EXPECT_EQ(OwnSegments(), 1) << "the segment stays while attached";
        server.Kill();
        // The first grab meets the lost connection, logs the ERROR and closes it. The other two
        // fail to connect, and add no line because the episode is still going on.
        for (int i = 0; i < 3; ++i) {
            // Filled with 0x55 so that black can come from this grab alone. The pixel checked,
            // (50, 40), lies in the red box, so an old picture would show as well.
            all.assign(all.size(), 0x55);
            EXPECT_FALSE(Devices::X11::Grab(0, 0, 640, 480, all.data(), 640 * 4));
            EXPECT_EQ(At(all, 640 * 4, 50, 40), 0u) << "black";
        }
    }
    EXPECT_EQ(errors.Count(), 1);
    EXPECT_EQ(OwnSegments(), 0) << "no shared segment outlives the connection";
    {
        // A frame that outlives its server reads black, and its segment goes at the next grab.
        XvfbServer server("640x480x24");
        ASSERT_TRUE(server.Running()) << server.Error();
        ASSERT_TRUE(DrawBoxes(server.Display()));
        ::setenv("DISPLAY", server.Display().c_str(), 1);
        Devices::X11::Frame frame;
        // Needs no Disconnect: the failed grabs already closed the old connection, so this one
        // follows the new DISPLAY.
        ASSERT_TRUE(frame.Grab(0, 0, 640, 480));
        ASSERT_TRUE(Devices::X11::LastGrabUsedSharedMemory());
        server.Kill();
        // Two grabs, because the first may notice the loss while reading and keep its segment; the
        // second sees that the connection has changed and detaches it.
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(frame.Grab(0, 0, 640, 480));
            // A failed grab still leaves pixels to read: the frame points at a black buffer of the
            // size asked for.
            ASSERT_NE(frame.Pixels(), nullptr);
            std::vector<std::uint8_t> seen(frame.Pixels(), frame.Pixels() + static_cast<std::size_t>(frame.Stride()) * 480);
            EXPECT_EQ(At(seen, frame.Stride(), 50, 40), 0u) << "black";
        }
        // Counted while the frame is alive, so it was a grab and not the destructor that released
        // the segment.
        EXPECT_EQ(OwnSegments(), 0);
    }
    EXPECT_EQ(errors.Count(), 2) << "one ERROR for each server gone";

    XvfbServer again("640x480x24");
    ASSERT_TRUE(again.Running()) << again.Error();
    ASSERT_TRUE(DrawBoxes(again.Display()));
    ::setenv("DISPLAY", again.Display().c_str(), 1);
    // The same process connects a third time, with no reset call after the failures.
    ASSERT_TRUE(Devices::X11::Grab(0, 0, 640, 480, all.data(), 640 * 4));
    ExpectBoxes(all, 640 * 4, 0, 0, 640, 480);
}

} // namespace
