/*
 * Starts a second process in one of two ways and turns its end into an exit code. The fork path
 * copies this process and runs a closure, so it is refused once a second thread exists. The spawn
 * path executes the same program again with a switch and a name, which the new process looks up in
 * a table filled during static initialisation. Both ways return a pid for WaitChild to reap.
 */
#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Vorlane::Testing {

namespace {

constexpr char kChildSwitch[] = "--vorlane-child";

std::map<std::string, ChildMain>& ChildMains()
{
    // Built on first use, so registrations from other source files' static initialisers find it
    // ready whatever order those run in.
    static std::map<std::string, ChildMain> mains;
    return mains;
}

// The threads of this process, counted in /proc/self/task.
int ThreadCount()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(tasks);
    return count;
}

} // namespace

pid_t StartChild(const std::function<int()>& body)
{
    const int threads = ThreadCount();
    if (threads > 1) {
        ADD_FAILURE() << "StartChild(): this process runs " << threads
                      << " threads; a forked child may find their locks held. Use SpawnChild.";
        return -1;
    }
    // Text still buffered here would be copied by the fork and written by both processes.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        } catch (...) {
        }
        // _exit skips the atexit handlers and static destructors copied from the parent, and
        // stdio's own flush too, hence the flush by hand.
        std::fflush(nullptr);
        ::_exit(code);
    }
    return pid;
}

int WaitChild(pid_t pid)
{
    if (pid <= 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunInChild(const std::function<int()>& body)
{
    return WaitChild(StartChild(body));
}

ChildMainRegistration::ChildMainRegistration(const char* name, ChildMain main)
{
    ChildMains()[name] = main;
}

pid_t SpawnChild(const std::string& name, const std::vector<std::string>& args)
{
    if (!ChildMains().count(name)) {
        ADD_FAILURE() << "SpawnChild(): no child main \"" << name << "\"";
        return -1;
    }
    // Everything the child needs is built here; posix_spawn runs nothing of
    // this process in the child before the exec.
    std::vector<std::string> words = {"/proc/self/exe", kChildSwitch, name};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers reach into words, which must stay unchanged until posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        ADD_FAILURE() << "SpawnChild(): " << name << ": " << std::strerror(error);
        return -1;
    }
    return pid;
}

int RunSpawnedChild(const std::string& name, const std::vector<std::string>& args)
{
    return WaitChild(SpawnChild(name, args));
}

bool RunChildMainIfAsked(int argc, char** argv, int& code)
{
    // With "prog --vorlane-child pipe-client a b", argc is 5 and the child main gets {"a", "b"}.
    if (argc < 3 || std::strcmp(argv[1], kChildSwitch) != 0)
        return false;
    const auto found = ChildMains().find(argv[2]);
    if (found == ChildMains().end()) {
        std::fprintf(stderr, "child: no child main \"%s\"\n", argv[2]);
        code = 98;
        return true;
    }
    // Kept when the child main throws a std::exception; 98 above means an unknown name.
    code = 99;
    try {
        code = found->second(std::vector<std::string>(argv + 3, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child %s: %s\n", argv[2], e.what());
    }
    std::fflush(nullptr);
    return true;
}

} // namespace Vorlane::Testing
