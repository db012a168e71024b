/*
 * Keeps one process-wide map from a preview's address to its handler, guarded by a single mutex.
 * Registering an address again replaces its handler, and a message runs a copy of the handler
 * found.
 */
#include "recorder/app/shared/camera_preview_registry.h"

#include <map>
#include <mutex>

namespace {

std::mutex& RegistryLock()
{
    // A local static is built on first use, so callers need no set-up step.
    static std::mutex lock;
    return lock;
}

std::map<WPARAM, CameraPreviewMessageHandler>& Registry()
{
    static std::map<WPARAM, CameraPreviewMessageHandler> previews;
    return previews;
}

WPARAM KeyOf(const void* preview) { return reinterpret_cast<WPARAM>(preview); }

} // namespace

void RegisterCameraPreview(const void* preview, CameraPreviewMessageHandler handler)
{
    if (!preview || !handler)
        return;
    std::lock_guard lock(RegistryLock());
    Registry()[KeyOf(preview)] = std::move(handler);
}

void UnregisterCameraPreview(const void* preview)
{
    std::lock_guard lock(RegistryLock());
    Registry().erase(KeyOf(preview));
}

bool RunCameraPreviewMessage(WPARAM preview, LRESULT* result)
{
    if (!preview)
        return false;
    // The handler runs outside the lock: it may create windows, whose
    // messages may reach code that registers another preview.
    CameraPreviewMessageHandler handler;
    {
        std::lock_guard lock(RegistryLock());
        const auto found = Registry().find(preview);
        if (found == Registry().end())
            return false;
        // The copy stays callable even if the entry is erased or replaced while it runs.
        handler = found->second;
    }
    const LRESULT answer = handler();
    if (result)
        *result = answer;
    return true;
}
