#pragma once
// Runs a piece of a test in a second process, for behaviour that must hold
// across processes (locks, shared files, named objects).

#include <functional>
#include <sys/types.h>

namespace Vorlane::Testing {

// Forks; the child runs body and exits with its result. Returns the child's pid.
pid_t StartChild(const std::function<int()>& body);
// Waits for a child started by StartChild; its exit code, or -1 if it died by a signal.
int WaitChild(pid_t pid);
// StartChild then WaitChild.
int RunInChild(const std::function<int()>& body);

} // namespace Vorlane::Testing
