// Window calls on another process's windows: what its published table says,
// and requests to its endpoint for what must run on the window's thread.

#include "platform/ui/remote_windows.h"

#include "platform/ui/cross_process_messages.h"
#include "platform/ui/run_table.h"
#include "platform/ui/ui_process_table.h"
#include "platform/ui/window.h"
#include "platform/ui/window_handles.h"
#include "platform/ui/window_publish.h"
#include "platform/win32/errors.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace Ui::Detail::Remote {
namespace {

// Lets a caller set the error and return in one statement; the FALSE also serves as the zero
// result of Send.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// FindPublished for calls that must report a missing window; the calls that only answer yes or no
// use FindPublished itself and leave the last error alone.
std::optional<PublishedWindow> Published(HWND handle)
{
    std::optional<PublishedWindow> w = FindPublished(handle);
    if (!w)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Copies at most maxCount - 1 characters and always ends the text: "Notes" with room for 4 gives
// "Not" and returns 3.
int CopyText(const std::wstring& text, LPWSTR out, int maxCount)
{
    if (!out || maxCount <= 0)
        return 0;
    const int n = std::min(static_cast<int>(text.size()), maxCount - 1);
    std::wmemcpy(out, text.c_str(), static_cast<std::size_t>(n));
    out[n] = L'\0';
    return n;
}

// Topmost and not topmost are markers, not windows, so each travels as a fixed value of its own.
std::uint32_t InsertAfterBits(HWND insertAfter)
{
    if (insertAfter == HWND_TOPMOST)
        return 0xFFFFFFFFu;
    if (insertAfter == HWND_NOTOPMOST)
        return 0xFFFFFFFEu;
    return HandleBits(insertAfter);
}

// Widens both parameters to 64 bits for the frame; a negative lParam keeps its sign bits.
Frames::Request MessageRequest(std::uint32_t op, UINT message, WPARAM wParam, LPARAM lParam)
{
    Frames::Request request;
    request.op = op;
    request.message = message;
    request.wParam = static_cast<std::uint64_t>(wParam);
    request.lParam = static_cast<std::uint64_t>(lParam);
    return request;
}

// The published windows of every other live process.
std::vector<PublishedWindow> OthersWindows()
{
    std::vector<PublishedWindow> windows;
    for (const ProcessEntry& process : LiveProcesses())
        for (PublishedWindow& w : ReadPublished(process))
            windows.push_back(std::move(w));
    return windows;
}

// Waits without limit for the window's process to answer, so a busy window holds up the caller.
BOOL Call(HWND handle, Frames::Request request)
{
    const RemoteResult r = RemoteCall(handle, request, INFINITE);
    if (!r.ok)
        return Fail(r.error);
    return static_cast<BOOL>(r.result);
}

} // namespace

// True for a well formed handle whose slot or epoch isn't ours. One with our slot but another
// epoch belongs to another process that held the slot. This tells only whose handle it is, not
// whether the window exists.
bool IsForeignHandle(HWND handle)
{
    HandleParts parts;
    if (!DecodeHandle(handle, &parts) || !parts.slot)
        return false;
    if (!OnEndpointThread())
        UiRunFolder();   // our own tag follows a change of root
    const ProcessTag own = OwnProcessTag();
    return parts.slot != own.slot || parts.epoch != own.epoch;
}

BOOL IsWindow(HWND handle)
{
    // The table answers for published windows without a request. For the rest the process named in
    // the handle must be alive before it is asked.
    if (FindPublished(handle))
        return TRUE;
    HandleParts parts;
    if (!DecodeHandle(handle, &parts) || !LiveProcess(parts.slot, parts.epoch))
        return FALSE;
    // Not a top-level window: its process knows.
    Frames::Request request;
    request.op = Frames::kOpIsWindow;
    const RemoteResult r = RemoteCall(handle, request, INFINITE);
    return r.ok && r.result != 0;
}

// A window that isn't published counts as not visible.
BOOL IsWindowVisible(HWND handle)
{
    const auto w = FindPublished(handle);
    return w && w->visible;
}

BOOL IsIconic(HWND handle)
{
    const auto w = FindPublished(handle);
    return w && w->iconic;
}

// Takes the published title, so no request goes to the window's thread. A result of 0 can also
// mean an empty title; the last error is set only when the window isn't found.
int GetWindowText(HWND handle, LPWSTR text, int maxCount)
{
    const auto w = Published(handle);
    return w ? CopyText(w->title, text, maxCount) : 0;
}

int GetWindowTextLength(HWND handle)
{
    const auto w = Published(handle);
    return w ? static_cast<int>(w->title.size()) : 0;
}

int GetClassName(HWND handle, LPWSTR className, int maxCount)
{
    const auto w = Published(handle);
    return w ? CopyText(w->className, className, maxCount) : 0;
}

DWORD GetWindowThreadProcessId(HWND handle, LPDWORD processId)
{
    const auto w = Published(handle);
    if (!w)
        return 0;
    if (processId)
        *processId = w->processId;
    return w->threadId;
}

// The published popup may be out of date, so it counts only if it is still published, owned by
// this window, visible and enabled. Otherwise the window itself is the answer, and null means it
// isn't published.
HWND GetLastActivePopup(HWND handle)
{
    const auto w = Published(handle);
    if (!w)
        return nullptr;
    if (w->lastActivePopup) {
        const auto popup = FindPublished(w->lastActivePopup);
        if (popup && popup->owner == handle && popup->visible && !popup->disabled)
            return popup->handle;
    }
    return handle;
}

BOOL ShowWindow(HWND handle, int command)
{
    Frames::Request request;
    request.op = Frames::kOpShow;
    // The show command travels in the message field.
    request.message = static_cast<std::uint32_t>(command);
    return Call(handle, request);
}

BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    Frames::Request request;
    request.op = Frames::kOpSetPos;
    // A window of a third process gives no place in this one's z-order.
    if (!(flags & SWP_NOZORDER) && IsForeignHandle(insertAfter) && insertAfter != handle)
        flags |= SWP_NOZORDER;
    request.insertAfter = InsertAfterBits(insertAfter);
    request.x = x;
    request.y = y;
    request.cx = cx;
    request.cy = cy;
    request.flags = flags;
    return Call(handle, request);
}

BOOL SetForegroundWindow(HWND handle)
{
    Frames::Request request;
    request.op = Frames::kOpForeground;
    return Call(handle, request);
}

// Zero is a valid result, so a caller tells failure from it by failed. timedOut is only ever set
// to true here and has to start out false.
LRESULT Send(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, bool* timedOut, bool* failed)
{
    // Set first so that each early return counts as a failure; only a completed call clears it.
    if (failed)
        *failed = true;
    // A pointer means nothing in another process's memory, so such messages are refused before
    // anything is sent.
    if (CarriesPointers(message, lParam))
        return Fail(ERROR_ACCESS_DENIED);
    const RemoteResult r = RemoteCall(handle, MessageRequest(Frames::kOpMessage, message, wParam, lParam), timeout);
    if (!r.ok) {
        if (r.error == ERROR_TIMEOUT && timedOut)
            *timedOut = true;
        SetLastError(r.error);
        return 0;
    }
    if (failed)
        *failed = false;
    return r.result;
}

// Like Send but without waiting for the result: TRUE says that the request went out, not that the
// window handled it.
BOOL SendNotify(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (CarriesPointers(message, lParam))
        return Fail(ERROR_ACCESS_DENIED);
    const RemoteResult r = RemoteOneWay(handle, MessageRequest(Frames::kOpMessage, message, wParam, lParam));
    return r.ok ? TRUE : Fail(r.error);
}

BOOL Post(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (CarriesPointers(message, lParam))
        return Fail(ERROR_ACCESS_DENIED);
    // A post to a window that is already gone fails as it would at home.
    if (!Remote::IsWindow(handle))
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    const RemoteResult r = RemoteOneWay(handle, MessageRequest(Frames::kOpPost, message, wParam, lParam));
    return r.ok ? TRUE : Fail(r.error);
}

std::vector<HWND> BroadcastTargets()
{
    std::vector<HWND> targets;
    for (const PublishedWindow& w : OthersWindows())
        targets.push_back(w.handle);
    return targets;
}

// Knows a thread only through its published windows; one without any is unknown.
bool ThreadKnown(DWORD threadId)
{
    const std::vector<PublishedWindow> windows = OthersWindows();
    return std::any_of(windows.begin(), windows.end(), [&](const PublishedWindow& w) { return w.threadId == threadId; });
}

// The table holds one line, the handle's bits as a decimal number. The callback returns false
// because it only reads.
HWND DesktopForeground()
{
    if (UiRunFolder().empty())
        return nullptr;
    HWND value = nullptr;
    EditRunTable("ui/foreground", [&](std::vector<std::string>& lines) {
        if (!lines.empty())
            value = HandleFromBits(static_cast<std::uint32_t>(std::strtoul(lines.front().c_str(), nullptr, 10)));
        return false;
    });
    return value;
}

// Records top as the foreground window and tells the one before it, if that belongs to another
// process. Returns that window only when it could be told, and previousThread is written only
// then.
HWND TakeDesktopForeground(HWND top, DWORD thread, DWORD* previousThread)
{
    if (!OwnProcessTag().slot)
        return nullptr;
    HWND previous = nullptr;
    // Reading the old holder and writing the new one happen in a single edit.
    EditRunTable("ui/foreground", [&](std::vector<std::string>& lines) {
        if (!lines.empty())
            previous = HandleFromBits(static_cast<std::uint32_t>(std::strtoul(lines.front().c_str(), nullptr, 10)));
        lines.assign(1, std::to_string(HandleBits(top)));
        return true;
    });
    // A window of this process, or top itself, needs no notice from here; the new holder is
    // recorded all the same.
    if (!previous || previous == top || !IsForeignHandle(previous))
        return nullptr;
    const auto w = FindPublished(previous);
    if (!w)
        return nullptr;
    Frames::Request request;
    request.op = Frames::kOpLoseForeground;
    // Tells the losing side which window and which thread take over.
    request.wParam = HandleBits(top);
    request.lParam = thread;
    if (!RemoteOneWay(previous, request).ok)
        return nullptr;
    if (previousThread)
        *previousThread = w->threadId;
    return previous;
}

} // namespace Ui::Detail::Remote
