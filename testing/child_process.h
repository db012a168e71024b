#pragma once
// Runs a piece of a test in a second process, for behaviour that must hold
// across processes (locks, shared files, named objects, pipes).
//
// StartChild forks: the child goes on with a copy of this process. That is
// only sound while this process runs no other thread, since a thread holding
// a lock (the allocator's, a stream's) at the fork leaves it held forever in
// the child. StartChild fails the test when other threads run. A test whose
// servers or workers run in threads starts its children with SpawnChild: a
// fresh process of the same test program, running a registered child main.

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Vorlane::Testing {

// Forks; the child runs body and exits with its result. Returns the child's pid.
pid_t StartChild(const std::function<int()>& body);
// Waits for a child started by StartChild or SpawnChild; its exit code, or -1
// if it died by a signal.
int WaitChild(pid_t pid);
// StartChild then WaitChild.
int RunInChild(const std::function<int()>& body);

// The main of a spawned child: the arguments given to SpawnChild; returns the
// exit code. The child has this process's environment (so its VORLANE_ROOT).
using ChildMain = int (*)(const std::vector<std::string>& args);

// Registers a child main under a name, at static initialisation:
//   const ChildMainRegistration registration("pipe-client", PipeClientMain);
class ChildMainRegistration {
public:
    ChildMainRegistration(const char* name, ChildMain main);
};

// Starts this test program again, by exec and without copying this process,
// to run the child main registered under name. Returns the pid, or -1.
pid_t SpawnChild(const std::string& name, const std::vector<std::string>& args = {});
// SpawnChild then WaitChild; -1 when it could not start.
int RunSpawnedChild(const std::string& name, const std::vector<std::string>& args = {});

// For the test main: when the command line asks for a child main, runs it,
// sets code and returns true.
bool RunChildMainIfAsked(int argc, char** argv, int& code);

} // namespace Vorlane::Testing
