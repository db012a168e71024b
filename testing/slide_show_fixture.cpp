/*
 * Runs a slide show in an add-in host on a private X display while the recorder captures it, and
 * keeps the recording's files and the times of each step. The order is Prepare, StartHost, Record,
 * Quit, each building on the host or presentation the one before it left. Record paces the show by
 * what appears on disk: the table of contents and the growing screen file decide when the next
 * slide may come. A failed ASSERT returns only from its own function, so callers check for fatal
 * failures between the steps.
 */
#include "testing/slide_show_fixture.h"

#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include "addin/resources/addin_resource_ids.h"
#include "foundation/settings/app_locations.h"
#include "platform/com/apartment.h"
#include "platform/vfw/avi_reader.h"
#include "platform/win32/folders.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace Vorlane::Testing {

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kSettingsKey[] = L"Software\\Vorlane\\Vorlane Recorder\\1.0\\Addins\\PowerPoint";

// Creates the key when it is missing and opens it otherwise, so the calls may come in any order.
bool SetDword(const wchar_t* name, DWORD value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LONG result = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// The screen file the capture writes while it records, in a folder of the
// user's temporary folder; empty while there is none.
fs::path LiveScreenFile(const fs::path& temp)
{
    std::error_code ec;
    // With the error code, a temporary folder that cannot be read gives an empty path, and the
    // caller's wait simply tries again.
    for (const auto& entry : fs::directory_iterator(temp, ec)) {
        const fs::path screen = entry.path() / "Ovanta__screen.avi";
        // Both the folder's name and the file are required, so a capture folder that has no screen
        // file yet does not count.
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
        // A read past the end leaves the stream in a failed state, in which later seeks and reads
        // would fail too, so it is cleared each time.
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(file.read(static_cast<char*>(data), static_cast<std::streamsize>(bytes)));
    };
    if (reader.Open(read, size) != S_OK || reader.StreamCount() < 1)
        return 0;
    const AVIStreamHeader& header = reader.Stream(0).header;
    if (header.dwRate == 0)
        return 0;
    // Each chunk of the first stream counts as one frame lasting dwScale / dwRate seconds: 45
    // chunks at scale 1 and rate 15 make 3.0 s. The cast comes first, so the division is not a
    // whole-number one.
    return static_cast<double>(reader.Stream(0).chunks.size()) * header.dwScale / header.dwRate;
}

} // namespace

SlideShowRecording::SlideShowRecording(SlideShowPrograms programs) : m_programs(std::move(programs)) {}

SlideShowRecording::~SlideShowRecording()
{
    // The presentation is released while its host still exists, and both go before CoUninitialize,
    // after which COM pointers must not be used.
    m_presentation.Release();
    m_host.reset();
    // The recorder the add-in started goes with the test, also when it stops early.
    for (pid_t recorder : ComServersOf(m_programs.recorder))
        ::kill(recorder, SIGKILL);
    if (m_apartment)
        CoUninitialize();
}

std::string SlideShowRecording::Deck()
{
    std::string deck = "<presentation name=\"Lecture\" width=\"720\" height=\"540\">";
    for (const ShowSlide& slide : kShowSlides) {
        // Room for '#', six hex digits and the terminator. A COLORREF keeps red in its lowest
        // byte, so the macros put the parts in order: 0x0000FF becomes "#FF0000".
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02X%02X%02X", GetRValue(slide.background), GetGValue(slide.background),
                      GetBValue(slide.background));
        // The title goes in unescaped, so the slides' titles must be valid as they stand inside an
        // XML attribute.
        deck += std::string("<slide background=\"") + colour + "\"><shape kind=\"title\" text=\"" + slide.title +
                "\"/></slide>";
    }
    return deck + "</presentation>";
}

void SlideShowRecording::Prepare()
{
    ASSERT_TRUE(fs::exists(m_programs.recorder)) << m_programs.recorder;
    // Wide enough for both monitors side by side: the first is 1280 by 768, the second 800 by 600
    // starting at 1280, which ends at 2080.
    m_xvfb = std::make_unique<XvfbServer>("2080x768x24");
    ASSERT_TRUE(m_xvfb->Running()) << m_xvfb->Error();
    {
        XClient client(m_xvfb->Display());
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.SetMonitors({kFirstMonitor, kShowMonitor}, 0));
    }
    // The host, the recorder and this process see the display; the recorder
    // captures it.
    ::setenv("DISPLAY", m_xvfb->Display().c_str(), 1);
    ::setenv("VORLANE_DISPLAY", "x11", 1);
    ::setenv("VORLANE_SCREEN", "x11", 1);
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // host can read it.
    std::ofstream(CurrentRoot() / "devices.xml")
        << "<devices version=\"1\">\n"
           "  <monitor id=\"m1\" rect=\"0 0 1280 768\" primary=\"1\" dpi=\"96\" adapter=\"0\" picture=\"x11\"/>\n"
           "  <monitor id=\"m2\" rect=\"1280 0 2080 600\" dpi=\"96\" adapter=\"0\" picture=\"x11\"/>\n"
           "</devices>\n";

    AddinHostOptions options;
    options.host = m_programs.host;
    options.addinModule = m_programs.addinModule;
    options.recorderExe = m_programs.recorder;
    options.traceFolder = Win32::ToUtf8(GetUserLocalDataFolder().GetString());
    options.asUser = true;
    // S_FALSE, for a thread already initialised, fails here as well. m_apartment is set only
    // afterwards, so the destructor uninitialises just what was initialised.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    m_apartment = true;
    m_host = std::make_unique<AddinHost>(options);
    ASSERT_TRUE(m_host->Register()) << m_host->Error();
    ASSERT_TRUE(m_host->RegisterRecorder()) << m_host->Error();
    // The toggle down, the recording stopped at the show's end.
    ASSERT_TRUE(SetDword(L"AutoRecordEachTimePptStarts", 1));
    ASSERT_TRUE(SetDword(L"AutoRecordOnSlideShowStart", 1));
    ASSERT_TRUE(SetDword(L"StopRecordingAtEndOfShow", 2));
    ASSERT_TRUE(SetDword(L"StartRecordingPaused", 0));
    m_recordings = Win32::ToUtf8(GetDataFolder(kDataFolderRecordings).GetString());
    ASSERT_FALSE(m_recordings.empty());
    std::error_code ec;
    fs::create_directories(m_recordings, ec);
    wchar_t tempPath[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, tempPath), 0u);
    m_temp = Win32::ToUtf8(tempPath);
    fs::create_directories(m_temp, ec);
}

void SlideShowRecording::StartHost()
{
    ASSERT_TRUE(m_host) << "not prepared";
    // No recorder may be running beforehand: Record expects exactly one and takes it as started by
    // the add-in, and the destructor kills those it finds.
    ASSERT_TRUE(ComServersOf(m_programs.recorder).empty());
    ASSERT_TRUE(m_host->Start()) << m_host->Error();
    EXPECT_EQ(m_host->RecordToggleState(), Office::msoButtonDown);
    m_presentation = m_host->Open(Deck());
    ASSERT_TRUE(m_presentation);
    ASSERT_EQ(m_host->Control()->SelectShowMonitor(1), S_OK);
}

void SlideShowRecording::Record(const std::function<void()>& whileRecording)
{
    ASSERT_TRUE(m_presentation) << "no host started";
    AddinHost& host = *m_host;
    // Arranged before the show runs, because the confirmation comes up while it starts and would
    // otherwise wait for an answer.
    ASSERT_EQ(host.AnswerNextDialog({Addin::IDC_CONFIRM_RECORD}), S_OK);

    m_times.begun = ShowTimes::Clock::now();
    std::future<HRESULT> run = AddinHost::RunShow(m_presentation);
    // The wait is bounded so that a show that hangs fails with the host's trace; get() is called
    // only once the result is there.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << host.Trace();
    ASSERT_EQ(run.get(), S_OK);
    ASSERT_EQ(host.Dialogs().Dialogs().size(), 1u) << "the record confirmation";
    ASSERT_TRUE(host.WaitForBar(true, 30000)) << "the bar offers Stop while recording\n" << host.Trace();
    EXPECT_TRUE(host.MessageBoxTexts().empty());
    EXPECT_EQ(ComServersOf(m_programs.recorder).size(), 1u) << "the add-in started the recorder";
    if (whileRecording) {
        whileRecording();
        // A fatal failure inside the callback returns only from the callback, so it has to be
        // looked for here to end the recording too.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }

    // Each slide stays until the recorder has written its entry.
    ASSERT_TRUE(WaitForFolder(m_recordings.string(), [&] {
        // Looked up again at each check, and the files found last are kept in m_files for the rest
        // of the run.
        m_files = FindRecording(m_recordings);
        return !m_files.toc.empty();
    })) << "no table of contents in " << m_recordings;
    fs::path live;
    ASSERT_TRUE(WaitForFolder(m_temp.string(), [&] {
        live = LiveScreenFile(m_temp);
        return !live.empty();
    })) << "the capture writes no screen file in " << m_temp;
    CComPtr<PowerPoint::SlideShowView> view = AddinHost::ShowView(m_presentation);
    ASSERT_TRUE(view);
    // A starting value, replaced once the first slide's entry has been seen.
    m_times.firstEntry = m_times.begun;
    for (std::size_t slide = 1; slide <= std::size(kShowSlides); ++slide) {
        SCOPED_TRACE(kShowSlides[slide - 1].title);
        // Reads the file anew at each call, since the recorder adds entries while the show runs.
        const auto entryCount = [&] { return TocEntries(ReadFile(m_files.toc)).size(); };
        ASSERT_TRUE(WaitForFolder(m_recordings.string(), [&] { return entryCount() >= slide; }, 30000))
            << ReadFile(m_files.toc);
        if (slide == 1)
            m_times.firstEntry = ShowTimes::Clock::now();
        // The slide stays on screen past its entry's time.
        const std::vector<TocEntry> written = TocEntries(ReadFile(m_files.toc));
        ASSERT_GE(written.size(), slide);
        // An entry at 2.0 s holds the slide until the screen file reaches 2.5 s, so the recording
        // contains at least half a second of the slide after its entry. Moving on by the clock
        // alone could outrun a slow capture.
        const double until = written[slide - 1].time + 0.5;
        ASSERT_TRUE(WaitForFolder(
            live.parent_path().string(), [&] { return RecordedSeconds(live) >= until; }, 30000))
            << "the capture reaches " << until << " s; it holds " << RecordedSeconds(live);
        // The last slide has no next one: ExitShow ends it, so m_times.steps gains one time fewer
        // than there are slides.
        if (slide < std::size(kShowSlides)) {
            ASSERT_EQ(view->Next(), S_OK);
            m_times.steps.push_back(ShowTimes::Clock::now());
        }
    }
    view.Release();
    // Taken before the exit is asked for, while ended is taken once the trace shows the end
    // handled, so the two enclose the moment the recording stops.
    m_times.exited = ShowTimes::Clock::now();
    ASSERT_EQ(AddinHost::ExitShow(m_presentation), S_OK);
    ASSERT_TRUE(host.WaitForTrace("slide show end handled", 1, 30000)) << host.Trace();
    m_times.ended = ShowTimes::Clock::now();
    EXPECT_TRUE(host.WaitForBar(false, 30000)) << "the bar is back to Record\n" << host.Trace();
    EXPECT_EQ(host.RecordToggleState(), Office::msoButtonDown);
    // The closing tag shows that the table of contents is finished, so tests can read it whole
    // after this.
    ASSERT_TRUE(WaitForFolder(
        m_recordings.string(), [&] { return ReadFile(m_files.toc).find("</TOCEntries>") != std::string::npos; },
        30000))
        << "the table of contents is closed at the stop\n" << ReadFile(m_files.toc);
    EXPECT_TRUE(host.MessageBoxTexts().empty());
}

int SlideShowRecording::Quit()
{
    // Released first, as in the destructor, so that this process holds no presentation while the
    // host quits. -1 means there was no host.
    m_presentation.Release();
    return m_host ? m_host->Quit() : -1;
}

} // namespace Vorlane::Testing
