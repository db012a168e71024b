/*
 * Keeps at most one simulated taskbar, made of windows that carry a foreign thread id and sit in
 * the shared window table. SetTaskbar drops the previous one, builds the tray window and, if the
 * layout asks for it, a notification child, then publishes both through g_taskbar. SHAppBarMessage
 * answers from the layout stored there. The UI lock is held whenever g_taskbar is read or
 * replaced.
 */
#include "platform/ui/desktop/taskbar.h"

#include "platform/ui/focus_internal.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/window_table.h"

namespace {

using namespace Ui::Detail;

LRESULT TaskbarProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

struct Taskbar {
    Ui::Test::TaskbarLayout layout;
    WindowPtr tray;
    WindowPtr notify;
};
Taskbar* g_taskbar = nullptr;   // under the UI lock

WindowPtr MakeForeignWindow(const wchar_t* className, const std::shared_ptr<ThreadQueue>& queue)
{
    auto windowClass = std::make_shared<WindowClass>();
    windowClass->name = className;
    windowClass->proc = TaskbarProc;
    auto w = std::make_shared<Window>();
    w->windowClass = windowClass;
    w->proc = TaskbarProc;
    w->threadId = ForeignThreadId();
    w->queue = queue;
    w->creating = false;
    return w;
}

void RemoveLocked()
{
    if (!g_taskbar)
        return;
    // The child goes first, while the tray that its raw parent pointer refers to still exists.
    if (g_taskbar->notify)
        RemoveLocked(*g_taskbar->notify);
    UnlinkLocked(*g_taskbar->tray);
    RemoveLocked(*g_taskbar->tray);
    delete g_taskbar;
    g_taskbar = nullptr;
}

} // namespace

UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data)
{
    if (message != ABM_GETTASKBARPOS || !data || data->cbSize != sizeof(APPBARDATA))
        return FALSE;
    UiLock lock;
    if (!g_taskbar)
        return FALSE;
    // Only these three fields are written; the caller's other fields keep their values.
    data->hWnd = g_taskbar->tray->handle;
    data->uEdge = g_taskbar->layout.edge;
    data->rc = g_taskbar->layout.rect;
    return TRUE;
}

namespace Ui::Test {

void SetTaskbar(const TaskbarLayout& layout)
{
    UiLock lock;
    RemoveLocked();
    auto queue = std::make_shared<ThreadQueue>(ForeignThreadId());
    queue->alive = false;
    auto* taskbar = new Taskbar{layout, MakeForeignWindow(L"Shell_TrayWnd", queue), nullptr};
    // Not visible to our own screen: it is found, never drawn or clicked.
    taskbar->tray->style = WS_POPUP;
    taskbar->tray->rect = layout.rect;
    taskbar->tray->client = RECT{0, 0, layout.rect.right - layout.rect.left, layout.rect.bottom - layout.rect.top};
    InsertLocked(taskbar->tray);
    TopLevelsLocked().push_back(taskbar->tray);
    if (layout.notificationArea) {
        taskbar->notify = MakeForeignWindow(L"TrayNotifyWnd", queue);
        taskbar->notify->style = WS_CHILD | WS_VISIBLE;
        const RECT& n = layout.notificationRect;
        // A child's rect is relative to the tray: with the tray at {0,1040,1920,1080}, a
        // notification rect of {1700,1040,1920,1080} is stored as {1700,0,1920,40}, and its client
        // area becomes 220 by 40.
        taskbar->notify->rect = RECT{n.left - layout.rect.left, n.top - layout.rect.top, n.right - layout.rect.left,
                                     n.bottom - layout.rect.top};
        taskbar->notify->client = RECT{0, 0, n.right - n.left, n.bottom - n.top};
        taskbar->notify->parent = taskbar->tray.get();
        InsertLocked(taskbar->notify);
        taskbar->tray->children.push_back(taskbar->notify);
    }
    g_taskbar = taskbar;
}

void RemoveTaskbar()
{
    UiLock lock;
    RemoveLocked();
}

} // namespace Ui::Test
