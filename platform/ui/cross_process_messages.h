#pragma once
// Messages and window calls between the window processes of one account
// (internal).
//
// Each process that joined the process table listens on "<slot>.sock" in the
// ui run folder. One endpoint thread accepts connections, checks the peer's
// credentials before reading a byte (this account or root only; refusals are
// logged with uid and pid), reads frames and hands requests to the target
// window's thread, where they run like cross-thread sends: in the thread's
// next message wait. Replies go back on the connection they came on.
//
// A calling thread has a connection of its own to each process it calls: it
// writes its request and polls for the reply beside an event that its queue
// signals, serving the sends addressed to itself meanwhile, so two processes
// sending to each other do not deadlock. When the target process ends the
// connection closes and the call returns at once with
// ERROR_INVALID_WINDOW_HANDLE. Posts and notifications go out, in order, on
// the process's one connection to the target, written by the endpoint thread
// when the socket is full.

#include "platform/win32/wait_watch.h"
#include "platform/ui/cross_process_frames.h"
#include "platform/ui/ui_process_table.h"
#include "platform/ui/ui_types.h"

#include <filesystem>
#include <string>

namespace Ui::Detail {

std::string EndpointName(unsigned slot);
// Someone accepts connections on the slot's endpoint.
bool EndpointAnswers(const std::filesystem::path& folder, unsigned slot);
// Starts listening as slot (and the endpoint thread). false when it cannot.
bool StartEndpoint(const std::filesystem::path& folder, unsigned slot);
// Stops the endpoint thread and closes every connection.
void StopEndpoint();
// The calling thread is the endpoint thread (which must not wait on the
// process table: its owner may be stopping it).
bool OnEndpointThread();
// What a thread watches while it waits for messages: the requests of other
// processes, which it reads itself instead of the endpoint thread.
Win32::WaitWatch* InboundWatch();

// A socket connected to the endpoint of a live process of the account (its
// peer checked); -1 when it cannot be reached.
int ConnectToEndpoint(const ProcessEntry& process);

// System messages whose parameters point into the sender's memory: they do
// not cross processes.
bool CarriesPointers(UINT message, LPARAM lParam);

struct RemoteResult {
    bool ok = false;        // delivered and answered (or queued, for one-way)
    LRESULT result = 0;
    DWORD error = 0;        // when not ok
};

// Runs a request on a window of another process and waits for its answer
// (timeout in milliseconds or INFINITE; ERROR_TIMEOUT when it passes).
RemoteResult RemoteCall(HWND window, Frames::Request request, DWORD timeout);
// Hands a request over without waiting (posts and notifications). Fails with
// ERROR_INVALID_WINDOW_HANDLE for a window whose process is gone, and with
// ERROR_NOT_ENOUGH_QUOTA while too much waits to be written to it.
RemoteResult RemoteOneWay(HWND window, Frames::Request request);

} // namespace Ui::Detail
