/*
 * Picks the display backend on first use and passes focus changes reported by the display into the
 * layer. CurrentBackend() has Choose() ask MakeBackend() once for the backend named by the
 * environment and keeps the answer. The two focus functions work in the other direction, updating
 * the layer's foreground and active window.
 */
#include "platform/ui/backend.h"

#include "platform/ui/focus_internal.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/messages.h"
#include "platform/ui/send.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/x11_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <log4cxx/logger.h>
#include <mutex>

namespace Ui {
namespace {

log4cxx::LoggerPtr BackendLog() { return log4cxx::Logger::getLogger("Ui.Backend"); }

Backend* Choose()
{
    std::string error;
    std::unique_ptr<Backend> backend = MakeBackend(std::getenv("VORLANE_DISPLAY"), &error);
    if (!backend) {
        std::fprintf(stderr, "%s\n", error.c_str());
        LOG4CXX_ERROR(BackendLog(), "CurrentBackend(): " << error);
    }
    // Released and never deleted, so the backend can still be called while static objects are
    // being destroyed.
    return backend.release();
}

} // namespace

std::unique_ptr<Backend> MakeBackend(const char* display, std::string* error)
{
    if (!display || !*display || std::strcmp(display, "headless") == 0)
        return std::make_unique<HeadlessBackend>();
    if (std::strcmp(display, "x11") == 0)
        return X11::MakeBackend(error);
    if (error)
        *error = std::string("VORLANE_DISPLAY=") + display + ": no such display backend (\"headless\" or \"x11\")";
    return nullptr;
}

Backend* CurrentBackend()
{
    // Initialised once even when several threads arrive together. A null result is kept too, so a
    // failure is reported once and not retried.
    static Backend* backend = Choose();
    return backend;
}

namespace Detail {

bool BackendReady() { return CurrentBackend() != nullptr; }

void ForeignWindowInFront() { SetForeignForeground(true, false); }

void ActivateFromDisplay(HWND topLevel)
{
    WindowPtr w = Find(topLevel);
    if (!w)
        return;
    {
        // The lock covers only the checks and is dropped before the activation is handed to the
        // window's thread. A window that is both foreground and active already is left alone.
        UiLock lock;
        if (w->dead || w->parent || w->messageOnly || w->IsDisabled() || (w->exStyle & WS_EX_NOACTIVATE) ||
            (ForegroundLocked() == topLevel && w->queue->active == topLevel))
            return;
    }
    RunOnWindowThread(w, [w] {
        Activate(w, WA_CLICKACTIVE);
        return LRESULT(0);
    });
}

} // namespace Detail

} // namespace Ui
