#pragma once
// The process's notifier thread (internal): runs each change's lost-handle
// callbacks, then sends its notices to the registered windows in order, then
// posts DBT_DEVNODES_CHANGED to the top-level windows.

#include "platform/win32/guid.h"
#include "platform/win32/types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Devices::Detail {

struct Notice {
    DWORD event = 0;   // DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE
    GUID cls{};
    std::wstring name;
};

struct Batch {
    std::vector<std::function<void()>> lost;
    std::vector<Notice> notices;
    bool devnodes = true;
};

class Completion;
using CompletionPtr = std::shared_ptr<Completion>;

// Queues a change's batch behind those queued before.
CompletionPtr Deliver(Batch batch);
// Waits until the batch has run, serving sends to the calling thread meanwhile.
void Await(const CompletionPtr& completion);

// A send that is not answered in this time is given up; the window gets no
// more notices of that change.
constexpr DWORD kSendTimeoutMs = 5000;

} // namespace Devices::Detail
