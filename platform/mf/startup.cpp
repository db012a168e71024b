// The counted start-up and shut-down of the platform.

#include "platform/mf/mfapi.h"
#include "platform/mf/work_queue_internal.h"

#include <mutex>

namespace {

std::mutex g_lock;
int g_starts = 0;

} // namespace

HRESULT MFStartup(ULONG version, DWORD)
{
    if ((version >> 16) != MF_SDK_VERSION)
        return MF_E_BAD_STARTUP_VERSION;
    std::lock_guard<std::mutex> guard(g_lock);
    ++g_starts;
    return S_OK;
}

HRESULT MFShutdown()
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_starts == 0)
            return MF_E_PLATFORM_NOT_INITIALIZED;
        if (--g_starts > 0)
            return S_OK;
    }
    MediaFoundation::WaitForPrivateQueues(); // let unlocked queues finish their items
    return S_OK;
}
