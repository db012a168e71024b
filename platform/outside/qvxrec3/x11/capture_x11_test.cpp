// A 1920x1080 X screen recorded in real time while a client draws a
// numbered frame every 20 ms.
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/vfw/vfw_test_media.h"
#include "platform/vfw/avi_reader.h"
#include "platform/vfw/codec_manager.h"
#include "testing/xvfb.h"

#include <cstring>

#include <X11/Xlib.h>
#include <cstdlib>

namespace Qvxrec3Testing {
namespace {

namespace fs = std::filesystem;

// Draws frame n as a 64x64 square of grey n mod 256 at the screen's corner.
class NumberedFrames {
public:
    explicit NumberedFrames(const std::string& display) : m_display(XOpenDisplay(display.c_str()))
    {
        // The thread starts in the body, when all members are initialized, and only if there is a
        // display to draw on.
        if (m_display)
            m_thread = std::thread([this] { Run(); });
    }
    ~NumberedFrames()
    {
        // Run uses the connection until it returns, so the thread is joined before the display is
        // closed.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool Connected() const { return m_display != nullptr; }

private:
    void Run()
    {
        const Window root = DefaultRootWindow(m_display);
        GC gc = XCreateGC(m_display, root, 0, nullptr);
        for (unsigned n = 0; !m_stop; ++n) {
            const unsigned grey = n % 256;
            // All three channels carry the same grey, so any one byte of a recorded pixel tells
            // the number.
            XSetForeground(m_display, gc, grey << 16 | grey << 8 | grey);
            XFillRectangle(m_display, root, gc, 0, 0, 64, 64);
            // Waits until the server has handled the drawing, so the number is on the screen
            // before the pause begins.
            XSync(m_display, False);
            // Several numbers pass within one recorded slot of 1/15 s (about 67 ms), so two
            // neighbouring grabs should not see the same one.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XFreeGC(m_display, gc);
    }
    Display* m_display;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(CaptureX11, FiveSecondsOfAFullHdScreenMissNoFrame)
{
    Vorlane::Testing::XvfbServer server("1920x1080x24");
    ASSERT_TRUE(server.Running()) << server.Error();
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    ::setenv("VORLANE_SCREEN", "x11", 1);
    ::setenv("VORLANE_DISPLAY", "x11", 1);   // our windows are on the X screen: grabs read it directly
    ASSERT_TRUE(VfwTesting::InstallQvx2());
    // Declared after the server and so destroyed before it, also when an ASSERT leaves the test
    // early.
    NumberedFrames client(server.Display());
    ASSERT_TRUE(client.Connected());

    const fs::path root = std::getenv("VORLANE_ROOT");
    const fs::path temp = root / "tmp", output = root / "x11.avi";
    fs::create_directories(temp);
    Recorder recorder;
    HBRSOCAPTURE h = BrsoCreateCaptureW();
    recorder.Register(h);
    const RECT rect{0, 0, 1920, 1080};
    ASSERT_TRUE(BrsoSetInput(h, 2, 0, &rect));
    ASSERT_TRUE(BrsoSetCapture32BitAs24Bit(h, 1));
    ASSERT_TRUE(BrsoSetAviAudioFormat(h, ImaFormat()));
    ASSERT_TRUE(BrsoSetTempFolderW(h, Wide(temp).c_str(), L"Ovanta_"));
    ASSERT_TRUE(BrsoSetFileNameW(h, Wide(output).c_str()));
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_TRUE(BrsoStopCapture(h));
    ASSERT_TRUE(recorder.WaitFor(8, 60000));
    const DWORD frames = BrsoGetFrameCount(h);
    const DWORD length = BrsoGetMediaLength(h);
    // The recording runs at 15 frames a second: a length of 5000 ms calls for 75 frames, give or
    // take one.
    EXPECT_NEAR(frames, length * 15.0 / 1000, 1.0);
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_TRUE(recorder.errors.empty());
        std::string repeated;
        // A frame reported with no bytes is a slot without a new picture; the numbers are
        // collected so that a failure names them.
        for (const auto& f : recorder.frames)
            if (f.dwBytes == 0)
                repeated += " " + std::to_string(f.dwFrame);
        EXPECT_EQ(repeated, "") << "every slot was grabbed in time";
    }
    const auto probe = ProbeFile(output);
    EXPECT_EQ(probe.at("0.width"), "1920");
    // The first count is the one the container states, the second comes from reading the packets;
    // both must agree with the engine's.
    EXPECT_EQ(probe.at("0.nb_frames"), std::to_string(frames));
    EXPECT_EQ(probe.at("0.nb_read_packets"), std::to_string(frames));
    EXPECT_NEAR(std::stod(probe.at("0.duration")), frames / 15.0, 1.0 / 15);
    // The corner of every frame shows another number than the one before.
    Vfw::AviReader reader;
    ASSERT_EQ(reader.Open(output, FILE_SHARE_READ), S_OK);
    HIC hic = ICOpen(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), ICMODE_DECOMPRESS);
    ASSERT_NE(hic, nullptr);
    BITMAPINFOHEADER compressed{};
    std::memcpy(&compressed, reader.Stream(0).format.data(), sizeof compressed);
    BITMAPINFOHEADER picture = Vfw::RgbFormat(1920, 1080, 24);
    ASSERT_EQ(ICDecompressBegin(hic, &compressed, &picture), ICERR_OK);
    std::vector<std::uint8_t> pixels(picture.biSizeImage), chunk;
    // The DIB's rows are stored bottom up, so row 32 from the top is stored row 1047. With a
    // stride of 5760 bytes and 3 bytes a pixel the offset is 1047 * 5760 + 96 = 6030816, the first
    // byte of the pixel in the middle of the 64x64 square.
    const std::size_t corner = static_cast<std::size_t>(1080 - 1 - 32) * Vfw::DibStride(1920, 24) + 32 * 3;
    int stale = 0;
    std::uint8_t last = 0;
    for (std::size_t f = 0; f < reader.Stream(0).chunks.size(); ++f) {
        const auto& entry = reader.Stream(0).chunks[f];
        // An empty chunk holds no picture: it counts as a repeat and is not passed to the decoder.
        if (entry.size == 0) {
            ++stale;
            continue;
        }
        chunk.resize(entry.size);
        ASSERT_EQ(reader.ReadChunk(0, f, chunk.data(), chunk.size()), S_OK);
        // The header describes the chunk at hand, whose size differs from frame to frame.
        compressed.biSizeImage = entry.size;
        ASSERT_EQ(ICDecompress(hic, 0, &compressed, chunk.data(), &picture, pixels.data()), static_cast<DWORD>(ICERR_OK));
        // The first frame has no predecessor; without the check on f a grey of 0 would match the
        // initial value of last.
        if (f > 0 && pixels[corner] == last)
            ++stale;
        last = pixels[corner];
    }
    ICClose(hic);
    EXPECT_EQ(stale, 0) << "no frame repeats the one before";
    BrsoDestroyCapture(h);
}

} // namespace
} // namespace Qvxrec3Testing
