/*
 * Runs scripts/run-demo as a child process and checks what its server stored. RunDemo spawns the
 * script, waits for its end under a time limit and gathers exit status, output and state folder in
 * a DemoRun. ExpectPublishedRecording takes that DemoRun, matches its lines against the ordered
 * step patterns, then has ReadPublished open the server's state on disk, and last probes the
 * stored media. Problems are recorded as gtest failures that do not stop the caller, so a caller
 * tells from empty fields of Published whether it can go on.
 */
#include "tools/recorder-demo/recorder_demo_test_support.h"

#include "tools/ovanta-server/server_config.h"
#include "tools/ovanta-server/state_store.h"

#include "platform/vfw/vfw_test_media.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace RecorderDemoTest {
namespace {


// The whole run stays under a minute; this bounds a stuck one.
constexpr int kRunLimitMs = 240000;

// The first field of that name wins. An absent field and an empty one look the same to the caller:
// both give an empty string.
std::string FieldOf(const Vorlane::OvantaServer::Fields& fields, const std::string& name)
{
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;
    return {};
}

// The presentation of the job in ProcessingPresentations, as the server holds it.
Published ReadPublished(const DemoRun& run);

} // namespace

// Binary mode keeps the bytes as they are, which raw sound samples need. A file that cannot be
// opened reads as an empty string, without an error.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

DemoRun RunDemo(const std::vector<std::string>& settings, const std::function<void()>& during)
{
    DemoRun run;
    run.state = Vorlane::Testing::CurrentRoot() / "demo";
    const fs::path output = Vorlane::Testing::CurrentRoot() / "demo.out";
    std::vector<std::string> environment;
    // Demo settings inherited from the calling shell are left out so that they cannot change the
    // run. The first test matches a whole family of names by its 13-character prefix, the second
    // one variable, its "=" included.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VORLANE_DEMO_", 13) != 0 && std::strncmp(*e, "VORLANE_DISPLAY=", 16) != 0)
            environment.emplace_back(*e);
    // A setting replaces the variable of that name.
    const auto named = [](const std::string& setting) { return setting.substr(0, setting.find('=') + 1); };
    std::vector<std::string> own = {"VORLANE_DEMO_STATE=" + run.state.string(),
                                    std::string("VORLANE_BUILD_DIR=") + VORLANE_BUILD_TREE};
    // The caller's settings go last, so in the loop below a setting replaces a default of the same
    // name as well as an inherited variable.
    own.insert(own.end(), settings.begin(), settings.end());
    for (const std::string& setting : own) {
        // The names are compared with their "=": "DISPLAY=:5" gives "DISPLAY=", which removes an
        // inherited DISPLAY but leaves a longer name that only starts the same way.
        std::erase_if(environment, [&](const std::string& e) { return named(e) == named(setting); });
        environment.push_back(setting);
    }
    // These pointers lead into the strings of environment, so that vector must stay unchanged from
    // here until the spawn. The list ends with a null pointer, as the spawn call requires.
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string script = std::string(VORLANE_SOURCE_TREE) + "/scripts/run-demo";
    std::string bash = "bash";
    char* argv[] = {bash.data(), script.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added: stdout must be the file before stderr is
    // duplicated from it. Both then share one file offset, and their lines land in the order
    // written.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, which is why strerror gets its result and not
    // errno.
    const int spawned = ::posix_spawnp(&pid, "bash", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start scripts/run-demo: " << std::strerror(spawned);
        return run;
    }
    // The script's end, as an event.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    bool ended = false;
    // The descriptor turns readable when the script ends, without reaping it, so the exit status
    // is still there for waitpid. The 200 ms timeout paces the calls of during, which also runs
    // once after the end was seen.
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{pidfd, POLLIN, 0};
        ended = ::poll(&p, 1, 200) > 0;
        if (during)
            during();
    }
    if (!ended) {
        ::kill(pid, SIGTERM);
        ADD_FAILURE() << "scripts/run-demo did not end within " << kRunLimitMs / 1000 << " s";
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pidfd);
    // An exit with 3 gives 3. Death by a signal, such as the SIGTERM above, gives -1 and so cannot
    // pass for success.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = ReadAll(output);
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        run.lines.push_back(line);
    return run;
}

// One pass over the lines with a cursor that only moves forward; lines matching no awaited pattern
// are skipped. The patterns "a", "b" against the lines "b", "a" return "b", because the only "b"
// came before the "a".
std::string FirstStepMissing(const std::vector<std::string>& lines, const std::vector<std::string>& patterns)
{
    size_t at = 0;
    for (const std::string& pattern : patterns) {
        const std::regex step(pattern);
        while (at < lines.size() && !std::regex_search(lines[at], step))
            ++at;
        if (at == lines.size())
            return pattern;
        // A matched line is used up, so a pattern listed three times, like the elapsed time in
        // kSteps, needs three separate lines.
        ++at;
    }
    return {};
}

namespace {

Published ReadPublished(const DemoRun& run)
{
    Published published;
    const fs::path processing = run.state / "root/ProgramData/Vorlane/Vorlane Recorder/ProcessingPresentations";
    fs::path job;
    std::error_code error;
    // With the error code argument a missing folder gives an empty loop instead of an exception,
    // and the failure below reports it. Of several .xml files the last one visited would be taken.
    for (const auto& entry : fs::directory_iterator(processing, error))
        if (entry.path().extension() == ".xml")
            job = entry.path();
    if (job.empty()) {
        ADD_FAILURE() << "no job in " << processing;
        return published;
    }
    const std::string manifest = ReadAll(job);
    std::smatch match;
    // The id is the last part of the URL: one ending in /presentations/17 gives 17. Without a
    // match it stays 0.
    if (std::regex_search(manifest, match, std::regex("<presentationUrl>[^<]*/(\\d+)</presentationUrl>")))
        published.presentationId = std::stoll(match[1]);
    if (std::regex_search(manifest, match, std::regex("<title>([^<]*)</title>")))
        published.title = match[1];

    Vorlane::OvantaServer::StateStore store;
    std::string why;
    // The caller has already matched the server's stop as the last of kSteps, so the store is
    // opened only after that server reported its end.
    if (!store.Open(run.state / "server", Vorlane::OvantaServer::ServerConfig{}, why)) {
        ADD_FAILURE() << "the server's state cannot be read: " << why;
        return published;
    }
    // state refers into the store, so the lock stays in scope for as long as state is used.
    auto lock = store.Lock();
    const auto& state = store.State();
    const auto presentation = state.presentations.find(published.presentationId);
    if (presentation == state.presentations.end()) {
        ADD_FAILURE() << "the server holds no presentation " << published.presentationId << "; the job:\n" << manifest;
        return published;
    }
    published.profileId = FieldOf(presentation->second.parameters, "profileId");
    // Each file of the manifest is on the server, whole.
    const std::regex listed("<file [^>]*fileId=\"(\\d+)\"[^>]*>([^<]+)</file>");
    int files = 0;
    for (auto it = std::sregex_iterator(manifest.begin(), manifest.end(), listed); it != std::sregex_iterator(); ++it) {
        ++files;
        const int64_t id = std::stoll((*it)[1]);
        const fs::path local = (*it)[2].str();
        const auto stored = state.files.find(id);
        if (stored == state.files.end()) {
            ADD_FAILURE() << "the server has no file " << id << " (" << local << ")";
            continue;
        }
        EXPECT_EQ(stored->second.presentationId, published.presentationId) << local;
        // The local copy may be gone by now; its size is compared only if it still exists.
        if (fs::exists(local, error)) {
            EXPECT_EQ(stored->second.size, fs::file_size(local, error)) << local;
        }
    }
    EXPECT_GE(files, 2) << manifest;
    EXPECT_EQ(FieldOf(presentation->second.parameters, "presentationTitle"), published.title);
    // The loop above went from the manifest to the server; this one goes from the server's records
    // to the disk and picks out the two media files by name.
    for (const auto& [id, file] : state.files) {
        if (file.presentationId != published.presentationId)
            continue;
        const std::string name = FieldOf(file.fields, "fileName");
        // Every file arrived whole: the size the job declared is stored.
        EXPECT_EQ(std::to_string(file.size), FieldOf(file.fields, "fileSize")) << name;
        EXPECT_EQ(fs::file_size(store.FilePath(id), error), file.size) << name;
        // The length test keeps the subtraction from wrapping and asks for a name before the
        // extension.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".avi") == 0)
            published.screen = store.FilePath(id);
        else if (name.find("sysaudio") != std::string::npos)
            published.systemSound = store.FilePath(id);
    }
    return published;
}

} // namespace

namespace {

const std::vector<std::string> kSteps = {
    R"(^demo: Ovanta server listening at http://127\.0\.0\.1:\d+/rest$)",
    R"(^demo: Portavo installed)",
    R"(^demo: Portavo /debug running)",
    R"(^demo: recorder registered)",
    R"(^demo: recorder started)",
    R"(^demo: recorder: found the frame)",
    R"(^demo: recorder: first connection made)",
    R"(^demo: recorder: signed in as "demo")",
    R"(^demo: recorder: Record$)",
    R"(^demo: recorder: elapsed 00:00:0\d$)",
    R"(^demo: recorder: elapsed 00:00:0\d$)",
    R"(^demo: recorder: elapsed 00:00:0\d$)",
    R"(^demo: recorder: Stop$)",
    R"(^demo: recorder: stopped$)",
    R"(^demo: recorder: review ready)",
    R"(^demo: recorder: Submit$)",
    R"(^demo: event: job taken from the queue)",
    R"(^demo: event: all files uploaded)",
    R"(^demo: published: http://127\.0\.0\.1/presentations/\d+$)",
    R"(^demo: recorder ended with 0$)",
    R"(^demo: Portavo stopped and the service removed$)",
    R"(^demo: server stopped cleanly\.$)",
};

// What "ffmpeg -v error -i file <arguments> -f null -" says, with its exit
// status when that is not 0.
std::string DecodeErrors(const fs::path& file, const std::string& arguments)
{
    // The errors are sent to stdout to be captured, so an empty result means a decode without
    // complaint. The single quotes let the path hold spaces, but not a single quote.
    return VfwTesting::CommandOutput(std::string(VORLANE_FFMPEG) + " -nostdin -v error -i '" + file.string() + "' " +
                                     arguments + " -f null - 2>&1");
}

} // namespace

Published ExpectPublishedRecording(const DemoRun& run, int width, int height)
{
    const std::string missing = FirstStepMissing(run.lines, kSteps);
    // The "submitted" line is checked apart from kSteps because its place among the queue and
    // upload events is not fixed; it only has to follow the review.
    const std::string results =
        FirstStepMissing(run.lines, {R"(^demo: recorder: review ready)", R"(^demo: recorder: submitted)"});
    if (run.exitCode != 0 || !missing.empty() || !results.empty()) {
        ADD_FAILURE() << "scripts/run-demo ended with " << run.exitCode << "; the first step missing: "
                      << (missing.empty() ? results : missing) << "\n" << run.output;
        return {};
    }
    const Published published = ReadPublished(run);
    EXPECT_EQ(published.profileId, "102");
    EXPECT_EQ(published.title, "Demo lecture") << "the title laid down for the start page";
    if (published.screen.empty() || published.systemSound.empty()) {
        ADD_FAILURE() << "the server holds no screen recording or no system sound";
        return published;
    }

    const auto screen = VfwTesting::Probe(published.screen);
    EXPECT_EQ(screen.at("0.codec_type"), "video");
    EXPECT_EQ(screen.at("0.codec_tag_string"), "qvx2");
    EXPECT_EQ(screen.at("0.width"), std::to_string(width));
    EXPECT_EQ(screen.at("0.height"), std::to_string(height));
    const double seconds = std::stod(screen.at("0.duration"));
    // The driver stops once the recorder's clock reads 5 s; on a loaded
    // machine the stop can take effect later, but the capture always lies
    // within the driver's span from Record to the stop, after the 3 s
    // countdown.
    double span = -1;
    const std::regex spanLine(R"(^demo: recorder: from Record to the stop: ([0-9.]+) s$)");
    for (const std::string& line : run.lines) {
        std::smatch m;
        if (std::regex_match(line, m, spanLine))
            span = std::stod(m[1]);
    }
    EXPECT_GE(seconds, 4.0) << "the driver waits for 5 s on the recorder's clock";
    // A span of 9.2 s allows at most 6.7 s of recording. If the span line is missing, span stays
    // -1 and the limit becomes -3.5, so the check fails instead of being skipped.
    EXPECT_LE(seconds, span - 3.0 + 0.5) << "within the span from Record to the stop, after the countdown";
    EXPECT_EQ(screen.at("1.codec_name"), "adpcm_ima_wav");
    EXPECT_EQ(screen.at("1.sample_rate"), "22050");
    EXPECT_EQ(screen.at("1.channels"), "1");
    EXPECT_EQ(DecodeErrors(published.screen, "-map 0:a"), "");

    const auto sound = VfwTesting::Probe(published.systemSound);
    EXPECT_EQ(sound.at("0.codec_name"), "pcm_s16le");
    EXPECT_EQ(sound.at("0.sample_rate"), "22050");
    EXPECT_EQ(sound.at("0.channels"), "1");
    EXPECT_NEAR(std::stod(sound.at("0.duration")), seconds, 0.1);
    return published;
}

} // namespace RecorderDemoTest
