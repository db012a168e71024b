// The whole system as its user meets it: the presentation host started with
// the add-in and the recorder registered, Portavo running against the test
// server on loopback. The presenter signs in through the add-in's Login
// button (the recorder's browser sign-in, played by the demo's stand-in
// browser), gives a three-slide show on the second monitor that the add-in
// records and stops at the show's end, then submits the recording on the
// recorder's review page (the demo's driver). The server then holds the
// screen file, of the show's monitor and about the show's length, and the
// table of contents with the three titles in order.

#include "foundation/presentation/presentation.h"
#include "foundation/settings/app_locations.h"
#include "foundation/xml/xml_parser.h"
#include "platform/vfw/vfw_test_media.h"
#include "platform/win32/text.h"
#include "recorder/app/program/recorder_process_test_support.h"
#include "recorder/upload/uploader_communicator.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/portavo_fixture.h"
#include "testing/slide_show_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::kShowHeight;
using Vorlane::Testing::kShowSlides;
using Vorlane::Testing::kShowWidth;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::SlideShowRecording;

constexpr wchar_t kBar[] = L"Vorlane Ovanta Recorder";
constexpr LONG kLoginControl = 3;
constexpr LONG kLogoutControl = 4;
// The presenter the stand-in browser signs in.
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "secret";
constexpr char kTitle[] = "Lecture";
// An entry's time in the table of contents is 300 ms past its slide's change.
constexpr double kTocTimeLater = 0.3;


// The demo's driver, started in the background with its output in a file.
class Driver {
public:
    Driver(const std::vector<std::string>& arguments, const fs::path& output) : m_output(output)
    {
        std::vector<std::string> words{RECORDER_DEMO_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (::posix_spawn(&m_pid, RECORDER_DEMO_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Driver()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    bool Started() const { return m_pid > 0; }
    // Waits for its end; its exit code, or -1 when it did not end within limitMs.
    int Wait(int limitMs)
    {
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
        pollfd gone{ended, POLLIN, 0};
        const bool done = ended >= 0 && ::poll(&gone, 1, limitMs) == 1;
        if (ended >= 0)
            ::close(ended);
        if (!done)
            return -1;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output() const { return ReadFile(m_output); }

private:
    pid_t m_pid = -1;
    fs::path m_output;
};

std::string FieldOf(const Vorlane::OvantaServer::Fields& fields, const std::string& name)
{
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;
    return {};
}

// What "xmllint --xpath expression file" prints, with its exit status when
// that is not 0.
std::string XmlLint(const fs::path& file, const std::string& expression)
{
    return VfwTesting::CommandOutput(std::string(VORLANE_XMLLINT) + " --nonet --xpath '" + expression + "' '" +
                                     file.string() + "' 2>&1");
}

// The titles of a table of contents in order, through the parser the
// presentation reads it with.
std::vector<std::string> TocTitles(const fs::path& toc)
{
    XmlParsing::CXmlParser parser;
    if (!parser.LoadFileUtf8(toc.string()))
        return {"(the table of contents does not load)"};
    std::vector<std::string> titles;
    const int count = parser.GetChildCount(L"/TOCEntries");
    for (int i = 1; i <= count; ++i) {
        std::string title;
        parser.GetValueUtf8("/TOCEntries/TOCEntry[" + std::to_string(i) + "]/TOCTitle", title);
        titles.push_back(title);
    }
    return titles;
}

TEST(WholeSystem, AShowTheAddinRecordsIsSubmittedAndPublishedWithItsTableOfContents)
{
    SlideShowRecording show({VORLANE_POWERPNT, VORLANE_ADDIN_MODULE, VORLANE_RECORDER});
    ASSERT_NO_FATAL_FAILURE(show.Prepare());
    const fs::path recorderLog = CurrentRoot() / "recorder.log";
    RecorderProcessTest::LogRecorderTo(recorderLog);

    // The server with browser sign-in; Portavo installed against it and run
    // as the machine had been up for a while, so no start-up delay holds it.
    Vorlane::Testing::OvantaServerInstance server("server", [](Vorlane::OvantaServer::ServerConfig& config) {
        config.useVorlaneLogin = true;
        config.loginUrl = "{self}/login";
        config.landingPage = "{self}/landing";
    });
    ASSERT_TRUE(server.Started());
    ::setenv("VORLANE_UPTIME_OFFSET_MS", "200000", 1);
    Vorlane::Testing::DebugPortavo portavo(VORLANE_PORTAVO, server.Url());
    ASSERT_TRUE(portavo.Registered());
    CUploaderCommunicator communicator;
    ASSERT_TRUE(portavo.WaitUntilReady(communicator, server.Url()));
    // The recorder learns of the browser sign-in from Portavo as its frame is made.
    bool browserSignIn = false;
    CString loginPage, landingPage;
    ASSERT_TRUE(communicator.GetLoginType(browserSignIn, loginPage, landingPage));
    ASSERT_TRUE(browserSignIn) << "Portavo does not know the server's browser sign-in";

    // The browser the recorder opens for the sign-in: the demo's stand-in,
    // first on the PATH the host hands to the recorder it starts.
    const std::string path = std::string(DEMO_BROWSER_FOLDER) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("VORLANE_DEMO_USER", kUser, 1);
    ::setenv("VORLANE_DEMO_PASSWORD", kPassword, 1);

    // The title the presenter gave on the recorder's start page, which the
    // recorder keeps as its current presentation (the driver types nothing).
    const fs::path current = GetCurrentRecordingFile();
    fs::create_directories(current.parent_path());
    std::ofstream(current) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<presentation Version=\"1.0\"><profileId>-1"
                              "</profileId><title>"
                           << kTitle << "</title><description/></presentation>\n";

    ASSERT_NO_FATAL_FAILURE(show.StartHost());
    Vorlane::Testing::AddinHost& host = show.Host();
    const std::vector<pid_t> recorders = Vorlane::Testing::ComServersOf(VORLANE_RECORDER);
    ASSERT_EQ(recorders.size(), 1u) << "the add-in started the recorder";

    // Signed in through the add-in's Login button: the bar then offers Logout.
    ASSERT_TRUE(host.WaitFor([&] { return host.BarControlVisible(kLoginControl); }));
    ASSERT_EQ(host.Control()->ClickControl(CComBSTR(kBar), kLoginControl), S_OK);
    const auto signedIn = [&] {
        return host.BarControlVisible(kLogoutControl) && !host.BarControlVisible(kLoginControl);
    };
    ASSERT_TRUE(host.WaitFor(signedIn, 60000)) << "not signed in\n" << host.Trace() << ReadFile(recorderLog);

    // The presenter's part on the recorder's review page, from the stop on;
    // the driver follows the recorder's frame before the stop, so it sees
    // the page come up.
    const fs::path processing = CurrentRoot() / "ProgramData/Vorlane/Vorlane Recorder/ProcessingPresentations";
    std::optional<Driver> driver;
    ASSERT_NO_FATAL_FAILURE(show.Record([&] {
        driver.emplace(std::vector<std::string>{"--pid", std::to_string(recorders.front()), "--user", kUser,
                                                "--processing", processing.string(), "--timeout", "120",
                                                "--review-only", "--log", recorderLog.string()},
                       CurrentRoot() / "driver.out");
        ASSERT_TRUE(driver->Started());
        ASSERT_TRUE(Vorlane::Testing::WaitForFolder(CurrentRoot().string(), [&] {
            return driver->Output().find("found the frame") != std::string::npos;
        })) << driver->Output();
    }));
    const int driverExit = driver->Wait(240000);
    ASSERT_EQ(driverExit, 0) << driver->Output();
    EXPECT_EQ(show.Quit(), 0);
    const Vorlane::Testing::ShowTimes& times = show.Times();

    // The presentation the server holds, and its files, each whole.
    const std::vector<Vorlane::OvantaServer::PresentationRecord> presentations = server->Presentations();
    ASSERT_EQ(presentations.size(), 1u);
    const int64_t presentationId = presentations.front().id;
    EXPECT_EQ(presentations.front().user, kUser);
    EXPECT_EQ(FieldOf(presentations.front().parameters, "presentationTitle"), kTitle);
    int64_t screenId = -1, tocId = -1;
    for (const Vorlane::OvantaServer::FileRecord& file : server->Files()) {
        if (file.presentationId != presentationId)
            continue;
        const std::string name = FieldOf(file.fields, "fileName");
        SCOPED_TRACE(name);
        EXPECT_EQ(std::to_string(server->StoredFileSize(file.id)), FieldOf(file.fields, "fileSize"));
        if (name.ends_with(".avi"))
            screenId = file.id;
        else if (name.ends_with("_ppt.xml"))
            tocId = file.id;
    }
    ASSERT_NE(screenId, -1) << "no screen file on the server";
    ASSERT_NE(tocId, -1) << "no table of contents on the server";
    // They are the recording's, byte for byte.
    EXPECT_TRUE(server.FileEquals(screenId, show.Files().screen));
    EXPECT_TRUE(server.FileEquals(tocId, show.Files().toc));

    // The screen file: the show's monitor, as long as the show within a
    // second. The show as recorded ran from the capture's start to the exit;
    // the capture's start is found from the first step to the next slide,
    // made at a time the test knows, less that slide's time in the table of
    // contents (neither the add-in's bar nor the first entry tells it: both
    // can come late on a busy machine).
    const fs::path screen = server->StoredFilePath(screenId);
    const auto probe = VfwTesting::Probe(screen);
    ASSERT_TRUE(probe.count("0.codec_type")) << "ffprobe read no stream of " << screen;
    EXPECT_EQ(probe.at("0.codec_type"), "video");
    EXPECT_EQ(probe.at("0.width"), std::to_string(kShowWidth));
    EXPECT_EQ(probe.at("0.height"), std::to_string(kShowHeight));
    const double seconds = probe.count("0.duration") ? std::strtod(probe.at("0.duration").c_str(), nullptr) : 0;
    const fs::path toc = server->StoredFilePath(tocId);
    const std::vector<Vorlane::Testing::TocEntry> entries = Vorlane::Testing::TocEntries(ReadFile(toc));
    ASSERT_GE(entries.size(), 2u) << ReadFile(toc);
    ASSERT_FALSE(times.steps.empty());
    const auto captureStart = times.steps.front() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(entries[1].time - kTocTimeLater));
    const double shown = std::chrono::duration<double>(times.exited - captureStart).count();
    EXPECT_NEAR(seconds, shown, 1.0) << "the second slide's entry: " << entries[1].time << " s";

    // The table of contents: the three titles in order, through the
    // presentation's reader and through xmllint.
    std::vector<std::string> expected;
    for (const auto& slide : kShowSlides)
        expected.push_back(slide.title);
    EXPECT_EQ(TocTitles(toc), expected) << ReadFile(toc);
    EXPECT_EQ(ReadTocTitle(toc.string()), expected.front()) << "the title a presentation takes from it";
    EXPECT_EQ(XmlLint(toc, "count(/TOCEntries/TOCEntry)"), std::to_string(std::size(kShowSlides)) + "\n");
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(XmlLint(toc, "string(/TOCEntries/TOCEntry[" + std::to_string(i + 1) + "]/TOCTitle)"),
                  expected[i] + "\n");
}

} // namespace
