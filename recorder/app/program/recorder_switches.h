#pragma once
// The program's switches read from its command line. A stand-in until the
// framework's command-line record is there; only the three kinds the
// start-up acts on.

#include <string>
#include <vector>

struct RecorderSwitches {
    bool registerServer = false;
    bool unregisterServer = false;
    bool automation = false;   // "Embedding" or "Automation"
};

// The switches of arguments (the program's name not among them): "/" or "-",
// then a name in any case; of the two registration switches the last
// counts; anything else changes nothing.
RecorderSwitches ReadRecorderSwitches(const std::vector<std::wstring>& arguments);
