// The presentation host started as its user starts it, with the add-in, on an
// X display of two monitors: a slide show on the second monitor, with the
// Record toggle down, makes the add-in start the real recorder program and
// record that monitor; the recording's screen file, its table of contents and
// its frames show the three slides, and the bar is back to Record at the end.

#include "addin/registry_test_support.h"
#include "addin/resources/addin_resource_ids.h"

#include "foundation/settings/app_locations.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/outside/powerpoint/powerpoint.h"
#include "platform/vfw/avi_reader.h"
#include "platform/vfw/avifile.h"
#include "platform/vfw/codec_manager.h"
#include "platform/vfw/vfw_test_media.h"
#include "platform/win32/folders.h"
#include "platform/win32/text.h"
#include "testing/addin_host.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::AddinHost;
using Vorlane::Testing::AddinHostOptions;
using Vorlane::Testing::Recording;
using Vorlane::Testing::TocEntry;

constexpr wchar_t kSettingsKey[] = L"Software\\Vorlane\\Vorlane Recorder\\1.0\\Addins\\PowerPoint";

// The display: a primary monitor on the left, the show's smaller one beside it.
constexpr RECT kFirstMonitor{0, 0, 1280, 768};
constexpr RECT kShowMonitor{1280, 0, 2080, 600};
constexpr int kShowWidth = kShowMonitor.right - kShowMonitor.left;
constexpr int kShowHeight = kShowMonitor.bottom - kShowMonitor.top;

struct Slide {
    const char* title;
    COLORREF background;
};
constexpr Slide kSlides[] = {{"Welcome", RGB(0x10, 0x30, 0xC0)},
                             {"Method", RGB(0xE0, 0xE0, 0x20)},
                             {"Results", RGB(0xC0, 0x10, 0x10)}};

std::string Deck()
{
    std::string deck = "<presentation name=\"Lecture\" width=\"720\" height=\"540\">";
    for (const Slide& slide : kSlides) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02X%02X%02X", GetRValue(slide.background), GetGValue(slide.background),
                      GetBValue(slide.background));
        deck += std::string("<slide background=\"") + colour + "\"><shape kind=\"title\" text=\"" + slide.title +
                "\"/></slide>";
    }
    return deck + "</presentation>";
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The screen file the capture writes while it records, in a folder of the
// user's temporary folder; empty while there is none.
fs::path LiveScreenFile(const fs::path& temp)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp, ec)) {
        const fs::path screen = entry.path() / "Ovanta__screen.avi";
        if (entry.path().filename().string().rfind("Ovanta_", 0) == 0 && fs::exists(screen))
            return screen;
    }
    return {};
}

// How long the screen file the capture writes holds frames for so far (read
// past the writer's lock, as the file stands); 0 while it cannot be read.
double RecordedSeconds(const fs::path& avi)
{
    std::ifstream file(avi, std::ios::binary);
    std::error_code ec;
    const auto size = fs::file_size(avi, ec);
    if (!file || ec)
        return 0;
    Vfw::AviReader reader;
    const auto read = [&file](std::uint64_t offset, void* data, std::size_t bytes) {
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(file.read(static_cast<char*>(data), static_cast<std::streamsize>(bytes)));
    };
    if (reader.Open(read, size) != S_OK || reader.StreamCount() < 1)
        return 0;
    const AVIStreamHeader& header = reader.Stream(0).header;
    if (header.dwRate == 0)
        return 0;
    return static_cast<double>(reader.Stream(0).chunks.size()) * header.dwScale / header.dwRate;
}

// The picture of the frame standing at seconds into the screen file, decoded
// through the qvx2 codec from the first frame on: a bottom-up 24-bit DIB.
std::vector<std::uint8_t> FrameAt(const fs::path& avi, double seconds, int width, int height, std::string* error)
{
    AVIFileInit();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    AVISTREAMINFOW info{};
    const bool opened = AVIFileOpenW(&file, Win32::WideFromUtf8(avi.string()).c_str(), OF_READ, nullptr) == S_OK &&
                        AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == S_OK &&
                        AVIStreamInfoW(stream, &info, sizeof info) == S_OK && info.dwScale > 0;
    if (stream)
        AVIStreamRelease(stream);
    if (file)
        AVIFileRelease(file);
    AVIFileExit();
    if (!opened) {
        *error = "the screen file's video stream does not open";
        return {};
    }
    const auto index = static_cast<std::size_t>(seconds * info.dwRate / info.dwScale);

    Vfw::AviReader reader;
    if (reader.Open(avi, FILE_SHARE_READ) != S_OK || reader.Stream(0).chunks.size() <= index) {
        *error = "no frame " + std::to_string(index);
        return {};
    }
    if (!VfwTesting::InstallQvx2()) {
        *error = "the qvx2 codec does not load";
        return {};
    }
    HIC hic = ICOpen(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), ICMODE_DECOMPRESS);
    if (!hic) {
        *error = "the qvx2 codec does not open";
        return {};
    }
    BITMAPINFOHEADER compressed{};
    std::memcpy(&compressed, reader.Stream(0).format.data(), sizeof compressed);
    BITMAPINFOHEADER output = Vfw::RgbFormat(width, height, 24);
    std::vector<std::uint8_t> picture(output.biSizeImage), frame;
    bool ok = ICDecompressBegin(hic, &compressed, &output) == ICERR_OK;
    for (std::size_t i = 0; ok && i <= index; ++i) {
        const auto& chunk = reader.Stream(0).chunks.at(i);
        frame.resize(chunk.size);
        ok = reader.ReadChunk(0, i, frame.data(), frame.size()) == S_OK;
        compressed.biSizeImage = chunk.size;
        ok = ok && (chunk.size == 0 || ICDecompress(hic, 0, &compressed, frame.data(), &output, picture.data()) ==
                                           static_cast<DWORD>(ICERR_OK));
    }
    ICClose(hic);
    if (!ok)
        *error = "frame " + std::to_string(index) + " does not decode";
    return ok ? picture : std::vector<std::uint8_t>{};
}

// Points of the picture away from the slide's title, all of the colour.
std::string ColourMismatches(const std::vector<std::uint8_t>& picture, int width, int height, COLORREF colour)
{
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    std::string mismatches;
    const POINT probes[] = {{16, 16},          {width - 17, 16}, {16, height - 17}, {width - 17, height - 17},
                            {width / 2, height - 17}, {24, height / 2}, {width - 25, height / 2}};
    for (const POINT& p : probes) {
        const std::uint8_t* pixel = &picture[static_cast<std::size_t>(height - 1 - p.y) * stride + p.x * 3];
        if (std::abs(pixel[2] - GetRValue(colour)) > 12 || std::abs(pixel[1] - GetGValue(colour)) > 12 ||
            std::abs(pixel[0] - GetBValue(colour)) > 12)
            mismatches += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")=" + std::to_string(pixel[2]) +
                          "/" + std::to_string(pixel[1]) + "/" + std::to_string(pixel[0]);
    }
    return mismatches;
}

// Ends the recorder the add-in started, also when the test stops early.
struct RecorderServersEnd {
    ~RecorderServersEnd()
    {
        for (pid_t recorder : Vorlane::Testing::ComServersOf(VORLANE_RECORDER))
            ::kill(recorder, SIGKILL);
    }
};

struct Apartment {
    ~Apartment() { CoUninitialize(); }
};

TEST(AddinSlideShowEndToEnd, AShowOnTheSecondMonitorIsRecordedByTheRealRecorder)
{
    ASSERT_TRUE(fs::exists(VORLANE_RECORDER)) << VORLANE_RECORDER;
    Vorlane::Testing::XvfbServer xvfb("2080x768x24");
    ASSERT_TRUE(xvfb.Running()) << xvfb.Error();
    {
        Vorlane::Testing::XClient client(xvfb.Display());
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.SetMonitors({kFirstMonitor, kShowMonitor}, 0));
    }
    // The host, the recorder and this process see the display; the recorder
    // captures it.
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    ::setenv("VORLANE_DISPLAY", "x11", 1);
    ::setenv("VORLANE_SCREEN", "x11", 1);
    std::ofstream(Vorlane::Testing::CurrentRoot() / "devices.xml")
        << "<devices version=\"1\">\n"
           "  <monitor id=\"m1\" rect=\"0 0 1280 768\" primary=\"1\" dpi=\"96\" adapter=\"0\" picture=\"x11\"/>\n"
           "  <monitor id=\"m2\" rect=\"1280 0 2080 600\" dpi=\"96\" adapter=\"0\" picture=\"x11\"/>\n"
           "</devices>\n";

    AddinHostOptions options;
    options.host = VORLANE_POWERPNT;
    options.addinModule = VORLANE_ADDIN_MODULE;
    options.recorderExe = VORLANE_RECORDER;
    options.traceFolder = Win32::ToUtf8(GetUserLocalDataFolder().GetString());
    options.asUser = true;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    const Apartment apartment;
    const RecorderServersEnd recorderEnds;
    AddinHost host(options);
    ASSERT_TRUE(host.Register()) << host.Error();
    ASSERT_TRUE(host.RegisterRecorder()) << host.Error();
    // The toggle down, the recording stopped at the show's end.
    AddinTest::SetDword(HKEY_CURRENT_USER, kSettingsKey, L"AutoRecordEachTimePptStarts", 1);
    AddinTest::SetDword(HKEY_CURRENT_USER, kSettingsKey, L"AutoRecordOnSlideShowStart", 1);
    AddinTest::SetDword(HKEY_CURRENT_USER, kSettingsKey, L"StopRecordingAtEndOfShow", 2);
    AddinTest::SetDword(HKEY_CURRENT_USER, kSettingsKey, L"StartRecordingPaused", 0);
    const fs::path recordings = Win32::ToUtf8(GetDataFolder(kDataFolderRecordings).GetString());
    ASSERT_FALSE(recordings.empty());
    std::error_code ec;
    fs::create_directories(recordings, ec);
    wchar_t tempPath[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, tempPath), 0u);
    const fs::path temp = Win32::ToUtf8(tempPath);
    fs::create_directories(temp, ec);

    {
        ASSERT_TRUE(Vorlane::Testing::ComServersOf(VORLANE_RECORDER).empty());
        ASSERT_TRUE(host.Start()) << host.Error();
        EXPECT_EQ(host.RecordToggleState(), Office::msoButtonDown);
        CComPtr<PowerPoint::_Presentation> presentation = host.Open(Deck());
        ASSERT_TRUE(presentation);
        ASSERT_EQ(host.Control()->SelectShowMonitor(1), S_OK);
        ASSERT_EQ(host.AnswerNextDialog({Addin::IDC_CONFIRM_RECORD}), S_OK);

        const auto begun = std::chrono::steady_clock::now();
        std::future<HRESULT> run = AddinHost::RunShow(presentation);
        ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << host.Trace();
        ASSERT_EQ(run.get(), S_OK);
        ASSERT_EQ(host.Dialogs().Dialogs().size(), 1u) << "the record confirmation";
        ASSERT_TRUE(host.WaitForBar(true, 30000)) << "the bar offers Stop while recording\n" << host.Trace();
        EXPECT_TRUE(host.MessageBoxTexts().empty());
        EXPECT_EQ(Vorlane::Testing::ComServersOf(VORLANE_RECORDER).size(), 1u) << "the add-in started the recorder";

        // Each slide stays until the recorder has written its entry.
        Recording recording;
        ASSERT_TRUE(Vorlane::Testing::WaitForFolder(recordings.string(), [&] {
            recording = Vorlane::Testing::FindRecording(recordings);
            return !recording.toc.empty();
        })) << "no table of contents in " << recordings;
        fs::path live;
        ASSERT_TRUE(Vorlane::Testing::WaitForFolder(temp.string(), [&] {
            live = LiveScreenFile(temp);
            return !live.empty();
        })) << "the capture writes no screen file in " << temp;
        CComPtr<PowerPoint::SlideShowView> view = AddinHost::ShowView(presentation);
        ASSERT_TRUE(view);
        auto firstEntry = begun;
        for (std::size_t slide = 1; slide <= std::size(kSlides); ++slide) {
            SCOPED_TRACE(kSlides[slide - 1].title);
            const auto entryCount = [&] { return Vorlane::Testing::TocEntries(ReadAll(recording.toc)).size(); };
            ASSERT_TRUE(Vorlane::Testing::WaitForFolder(recordings.string(), [&] { return entryCount() >= slide; }, 30000))
                << ReadAll(recording.toc);
            if (slide == 1)
                firstEntry = std::chrono::steady_clock::now();
            // The slide stays on screen past its entry's time.
            const std::vector<TocEntry> written = Vorlane::Testing::TocEntries(ReadAll(recording.toc));
            ASSERT_GE(written.size(), slide);
            const double until = written[slide - 1].time + 0.5;
            ASSERT_TRUE(Vorlane::Testing::WaitForFolder(
                live.parent_path().string(), [&] { return RecordedSeconds(live) >= until; }, 30000))
                << "the capture reaches " << until << " s; it holds " << RecordedSeconds(live);
            if (slide < std::size(kSlides)) {
                ASSERT_EQ(view->Next(), S_OK);
            }
        }
        view.Release();
        const auto exited = std::chrono::steady_clock::now();
        ASSERT_EQ(AddinHost::ExitShow(presentation), S_OK);
        ASSERT_TRUE(host.WaitForTrace("slide show end handled", 1, 30000)) << host.Trace();
        const auto ended = std::chrono::steady_clock::now();
        EXPECT_TRUE(host.WaitForBar(false, 30000)) << "the bar is back to Record\n" << host.Trace();
        EXPECT_EQ(host.RecordToggleState(), Office::msoButtonDown);
        ASSERT_TRUE(Vorlane::Testing::WaitForFolder(
            recordings.string(), [&] { return ReadAll(recording.toc).find("</TOCEntries>") != std::string::npos; },
            30000))
            << "the table of contents is closed at the stop\n" << ReadAll(recording.toc);
        EXPECT_TRUE(host.MessageBoxTexts().empty());
        presentation.Release();
        EXPECT_EQ(host.Quit(), 0);

        // The screen file: the show's monitor, for about the show's time.
        ASSERT_TRUE(fs::exists(recording.screen)) << recording.screen;
        const auto probe = VfwTesting::Probe(recording.screen);
        ASSERT_TRUE(probe.count("0.codec_tag_string")) << "ffprobe read no video stream";
        EXPECT_EQ(probe.at("0.codec_tag_string"), "qvx2");
        EXPECT_EQ(probe.at("0.width"), std::to_string(kShowWidth));
        EXPECT_EQ(probe.at("0.height"), std::to_string(kShowHeight));
        const double seconds = probe.count("0.duration") ? std::strtod(probe.at("0.duration").c_str(), nullptr) : 0;
        const double shown = std::chrono::duration<double>(ended - begun).count();
        // It ran from before the first entry was seen until after the exit;
        // a frame's time of slack.
        const double recordedAtLeast = std::chrono::duration<double>(exited - firstEntry).count() - 0.1;
        EXPECT_LE(seconds, shown + 0.5) << "no longer than the show";
        EXPECT_GE(seconds, recordedAtLeast) << "from the show's begin to its end";

        // The table of contents: the three titles in order; at each entry's
        // time the frame shows that slide.
        const std::vector<TocEntry> entries = Vorlane::Testing::TocEntries(ReadAll(recording.toc));
        ASSERT_EQ(entries.size(), std::size(kSlides)) << ReadAll(recording.toc);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(kSlides[i].title);
            EXPECT_EQ(entries[i].title, kSlides[i].title);
            ASSERT_GE(entries[i].time, 0);
            EXPECT_LT(entries[i].time, seconds);
            std::string error;
            const std::vector<std::uint8_t> picture =
                FrameAt(recording.screen, entries[i].time, kShowWidth, kShowHeight, &error);
            ASSERT_FALSE(picture.empty()) << error;
            EXPECT_EQ(ColourMismatches(picture, kShowWidth, kShowHeight, kSlides[i].background), "")
                << "the frame at " << entries[i].time << " s";
        }
    }
}

} // namespace
