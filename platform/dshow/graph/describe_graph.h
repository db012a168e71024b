#pragma once
// Test hooks of the graph layer: a graph as stable text, and the journal of
// the graph's building calls.

#include "platform/dshow/graph/graph_interfaces.h"

#include <string>
#include <vector>

namespace DShow::Testing {

// UTF-8 lines: each filter in order of addition ("filter <name> <class>"),
// then each connection as "name.pin -> name.pin: major subtype format"
// with "WxH bits AvgTimePerFrame" for video and "rate/channels/bits" for
// audio. GUIDs by name where known.
std::string DescribeGraph(IFilterGraph* graph);

// Starts a fresh journal of building calls of every graph in the process
// (AddFilter, RemoveFilter, ConnectDirect, SelectedFilter, CreatedFilter).
void StartJournal();
// The lines since the start or the last take; the journal stays on.
std::vector<std::string> TakeJournal();
void StopJournal();

} // namespace DShow::Testing
