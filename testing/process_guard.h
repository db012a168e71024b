#pragma once
// Ends what a test program started once the program is gone, however it went
// (a failed assertion's exit, a crash, SIGKILL): Xvfb, the presentation host,
// a PulseAudio daemon, spawned children and whatever they started in turn.
//
// The program marks its environment with a token of its own (running itself
// again so that the token is in the environment it started with), which every
// process it starts inherits, and leaves a guard process outside its own tree
// that waits for the program's end and then kills every process carrying the
// token. Nothing is left to hold the test runner's output pipe.

namespace Vorlane::Testing {

// Called first thing in main, while no other thread runs. Does nothing in a
// process that already carries a token (a test program's spawned child, a
// death test) or under valgrind.
void GuardProcessTree(char** argv);

} // namespace Vorlane::Testing
