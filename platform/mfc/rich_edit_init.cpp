/*
 * Loads the rich edit module and registers its window class once, under a mutex. Only full success
 * is remembered, so a call after a failure tries again.
 */
#include "platform/mfc/rich_edit_init.h"

#include "platform/win32/module.h"

#include <mutex>

BOOL AfxInitRichEdit2()
{
    static std::mutex lock;
    static HMODULE module = nullptr;
    std::lock_guard guard(lock);
    if (module)
        return TRUE;
    HMODULE loaded = LoadLibraryW(L"msftedit.dll");
    if (!loaded)
        return FALSE;
    // The module registers its class when asked; the handle stays loaded.
    using Register = ATOM (*)();
    auto registerClass = reinterpret_cast<Register>(GetProcAddress(loaded, "RegisterRichEditClass"));
    if (!registerClass || registerClass() == 0) {
        // Gives back this attempt's load, so repeated failures do not pile up references.
        FreeLibrary(loaded);
        return FALSE;
    }
    module = loaded;
    return TRUE;
}
