// The recording demo on a bad setup: a clear message, a failed exit and no
// process of the demo left behind.

#include "tools/recorder-demo/recorder_demo_test_support.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace RecorderDemoTest {
namespace {

// A build tree whose programs are the real ones, but for the stand-ins given
// (name in the tree -> shell script text, "$REAL" naming the real program).
fs::path FakeTree(const std::map<std::string, std::string>& standIns)
{
    const fs::path tree = Vorlane::Testing::CurrentRoot() / "tree";
    fs::remove_all(tree);
    for (const char* program : {"tools/ovanta-server/ovanta-server", "bin/Portavo", "bin/VorlaneRecorder",
                                "tools/recorder-demo/recorder-demo", "tools/demo-browser/path/xdg-open"}) {
        const fs::path real = fs::path(VORLANE_BUILD_TREE) / program;
        fs::create_directories((tree / program).parent_path());
        const auto standIn = standIns.find(program);
        if (standIn == standIns.end()) {
            fs::create_symlink(real, tree / program);
            continue;
        }
        // The script gets three parts: the shell line, REAL with the real program's path, and the
        // given text. The path stands in single quotes, so the build tree's path must not contain
        // one.
        std::ofstream(tree / program) << "#!/bin/sh\nREAL='" << real.string() << "'\n" << standIn->second << "\n";
        // A file made by ofstream is not executable, and the demo has to be able to start it.
        fs::permissions(tree / program, fs::perms::owner_all);
    }
    return tree;
}

// A PATH holding the script's tools but no Xvfb.
std::string PathWithoutXvfb()
{
    const fs::path bin = Vorlane::Testing::CurrentRoot() / "bin-without-xvfb";
    fs::create_directories(bin);
    const char* path = std::getenv("PATH");
    // A tool that is in none of the folders is left out silently, so anything new the demo's
    // script calls must be added here for the case without Xvfb.
    for (const char* tool : {"bash", "sh", "mktemp", "mkdir", "ls", "rm", "seq", "sleep", "cat", "sed", "head", "tail",
                             "ps", "cut", "dirname", "find", "wc", "grep", "awk"}) {
        std::istringstream dirs(path ? path : "/usr/bin:/bin");
        for (std::string dir; std::getline(dirs, dir, ':');)
            if (fs::exists(fs::path(dir) / tool) && !fs::exists(bin / tool)) {
                fs::create_symlink(fs::path(dir) / tool, bin / tool);
                // The first folder that has the tool wins, as in a shell's own lookup.
                break;
            }
    }
    // Returned as a whole NAME=value setting, ready to stand in a case's list beside the others.
    return "PATH=" + bin.string();
}

// The processes whose environment names root as theirs.
std::vector<std::string> ProcessesOfRoot(const fs::path& root)
{
    std::vector<std::string> found;
    // Entries in a process's environ end in a NUL byte. Including it in the mark makes the match
    // exact: a root of /t/root does not also find a process whose root is /t/root2.
    const std::string mark = "VORLANE_ROOT=" + root.string() + '\0';
    std::error_code error;
    // With the error code, a /proc that cannot be opened leaves the loop with nothing to visit
    // instead of throwing.
    for (const auto& entry : fs::directory_iterator("/proc", error))
        if (ReadAll(entry.path() / "environ").find(mark) != std::string::npos)
            found.push_back(entry.path().filename().string() + " " + ReadAll(entry.path() / "comm"));
    return found;
}

// Setup problems end the run with a clear message and leave nothing running
// and no service installed: a port another program holds, a stale state
// folder, no X server to show on, an uploader or a recorder that dies.
TEST(RecorderDemo, ABadSetupEndsWithAClearMessageAndNothingLeftRunning)
{
    // Holds a loopback port for the whole test. The address leaves the port at 0, so the system
    // picks a free one, and getsockname then tells which. The socket must stay open until the
    // "port taken" case has run.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string takenPort = std::to_string(ntohs(address.sin_port));

    struct Case {
        const char* name;
        // A function rather than a list, so that it runs just before its own case. Several cases
        // call FakeTree, which rebuilds one shared folder; building all settings up front would
        // leave only the last tree in place.
        std::function<std::vector<std::string>()> settings;
        bool staleState;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"port taken", [&] { return std::vector<std::string>{"VORLANE_DEMO_PORT=" + takenPort}; }, false,
              "the Ovanta server did not start"},
             {"stale state", [] { return std::vector<std::string>{}; }, true, "is not empty"},
             {"no X server",
              [] { return std::vector<std::string>{"VORLANE_DISPLAY=x11", "DISPLAY=", PathWithoutXvfb()}; }, false,
              "VORLANE_DISPLAY=x11 needs an X display"},
             {"X display gone", [] { return std::vector<std::string>{"VORLANE_DISPLAY=x11", "DISPLAY=:9731"}; }, false,
              ":9731 does not answer"},
             {"a desktop without a display",
              [] { return std::vector<std::string>{"VORLANE_DEMO_MACHINE=desktop", "DISPLAY="}; }, false,
              "VORLANE_DEMO_MACHINE=desktop records the display DISPLAY names: DISPLAY is not set"},
             {"an unknown machine", [] { return std::vector<std::string>{"VORLANE_DEMO_MACHINE=laptop"}; }, false,
              "VORLANE_DEMO_MACHINE=laptop: no such machine"},
             {"Portavo dies",
              [] {
                  // Only a start with /debug as the first argument fails. Any other call goes on
                  // to the real program, so the steps that use it otherwise still work.
                  const fs::path tree = FakeTree({{"bin/Portavo", "[ \"$1\" = /debug ] && exit 1\nexec \"$REAL\" \"$@\""}});
                  return std::vector<std::string>{"VORLANE_BUILD_DIR=" + tree.string()};
              },
              false, "Portavo ended before it was up"},
             {"recorder dies",
              [] {
                  // Registration with /Regserver runs the real recorder, so the setup gets past
                  // it. Any other start exits with 3 at once, before a frame can appear.
                  const fs::path tree =
                      FakeTree({{"bin/VorlaneRecorder", "[ \"$1\" = /Regserver ] && exec \"$REAL\" \"$@\"\nexit 3"}});
                  return std::vector<std::string>{"VORLANE_BUILD_DIR=" + tree.string()};
              },
              false, "the recorder ended while waiting for frame"},
             {"recorder dies on the demo's own Xvfb",
              [] {
                  const fs::path tree =
                      FakeTree({{"bin/VorlaneRecorder", "[ \"$1\" = /Regserver ] && exec \"$REAL\" \"$@\"\nexit 3"}});
                  return std::vector<std::string>{"VORLANE_BUILD_DIR=" + tree.string(), "VORLANE_DISPLAY=x11",
                                                  "DISPLAY="};
              },
              false, "the recorder ended while waiting for frame"},
         }) {
        SCOPED_TRACE(c.name);
        const fs::path state = Vorlane::Testing::CurrentRoot() / "demo";
        // Every case shares this folder. Without the removal, what one case leaves would turn up
        // in the checks of the next.
        fs::remove_all(state);
        if (c.staleState) {
            // One file in the root is enough to make the state folder count as stale.
            fs::create_directories(state / "root");
            std::ofstream(state / "root/left-over") << "x";
        }
        const DemoRun run = RunDemo(c.settings());
        // Any failing code will do; the message checked next tells which problem ended the run.
        EXPECT_NE(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // Comparing with an empty list, not just its size, makes a failure print the id and name
        // of each process left behind.
        EXPECT_EQ(ProcessesOfRoot(state / "root"), std::vector<std::string>{}) << run.output;
        // The service's entry is gone (the event source it registered may stay).
        EXPECT_EQ(ReadAll(state / "root/registry/HKEY_LOCAL_MACHINE.xml").find("\"ImagePath\""), std::string::npos)
            << "the service is still installed";
    }
    ::close(holder);
}

} // namespace
} // namespace RecorderDemoTest
