/*
 * Keeps the installed codec drivers and the open instances, and turns calls on a handle into
 * messages to the driver's function. The first open of a codec sends DRV_LOAD and DRV_ENABLE
 * before DRV_OPEN; the last close sends DRV_CLOSE and then DRV_DISABLE and DRV_FREE. One global
 * lock guards the tables and is not held while a driver runs. A lock in each codec orders its
 * loading, opening and closing; where both are needed, the codec's lock is taken first.
 */
#include "platform/vfw/codec_manager.h"

#include "platform/vfw/riff.h"
#include "platform/win32/module.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

log4cxx::LoggerPtr CodecManagerLog() { return log4cxx::Logger::getLogger("Vfw.CodecManager"); }

// Shared between the table and the open instances, so it outlives its removal from the table.
// openCount is guarded by lifecycle, not by g_lock.
struct Codec {
    DWORD fccType = 0;
    DWORD fccHandler = 0;
    DRIVERPROC proc = nullptr;
    std::mutex lifecycle; // orders DRV_LOAD .. DRV_FREE between threads
    int openCount = 0;

    bool Is(DWORD type, DWORD handler) const
    {
        // Both sides go through LowerFourCC, so codes that it maps to the same value name the same
        // codec when installing, removing and opening alike.
        return Vfw::LowerFourCC(fccType) == Vfw::LowerFourCC(type) &&
               Vfw::LowerFourCC(fccHandler) == Vfw::LowerFourCC(handler);
    }
};

// What a handle stands for. driverId is the driver's answer to DRV_OPEN and goes back to it as the
// first argument of each later message.
struct Instance {
    std::shared_ptr<Codec> codec;
    DWORD_PTR driverId = 0;
};

std::mutex g_lock;
std::vector<std::shared_ptr<Codec>> g_codecs; // in install order
std::map<std::uintptr_t, Instance> g_instances;
// Starts at 1 because handle 0 would be a null HIC, the sign of a failed open. Numbers are not
// reused, so a closed handle stays unknown.
std::uintptr_t g_nextHandle = 1;

// The caller holds g_lock.
std::shared_ptr<Codec> Find(DWORD type, DWORD handler)
{
    for (const auto& codec : g_codecs)
        if (codec->Is(type, handler))
            return codec;
    return nullptr;
}

// Hands out a copy, so the caller can go on after the lock is released; the shared pointer in it
// keeps the codec alive meanwhile.
bool FindInstance(HIC hic, Instance& instance)
{
    std::lock_guard lock(g_lock);
    auto it = g_instances.find(reinterpret_cast<std::uintptr_t>(hic));
    if (it == g_instances.end())
        return false;
    instance = it->second;
    return true;
}

HDRVR DriverHandle(HIC hic) { return reinterpret_cast<HDRVR>(hic); }

// The file name (no folder) of the module holding the driver function.
void DriverFileName(DRIVERPROC proc, WCHAR (&name)[128])
{
    // Stays empty when the module or its path cannot be found.
    name[0] = L'\0';
    HMODULE module = Win32::ModuleFromAddress(reinterpret_cast<const void*>(proc));
    WCHAR path[4096];
    if (!module || GetModuleFileNameW(module, path, 4096) == 0)
        return;
    std::wstring text(path);
    const std::size_t slash = text.find_last_of(L'/');
    if (slash != std::wstring::npos)
        text.erase(0, slash + 1);
    // Cut to 127 characters so that the terminator copied along still fits into the 128.
    text.resize(std::min<std::size_t>(text.size(), 127));
    std::wmemcpy(name, text.c_str(), text.size() + 1);
}

// Undoes DRV_LOAD and DRV_ENABLE in reverse order. The caller holds the codec's lifecycle lock and
// no instance is open.
void Unload(Codec& codec)
{
    codec.proc(0, nullptr, DRV_DISABLE, 0, 0);
    codec.proc(0, nullptr, DRV_FREE, 0, 0);
}

} // namespace

BOOL ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR, UINT wFlags)
{
    // The Unicode flag is let through because it makes no difference to a function pointer, which
    // is what lParam carries here.
    if ((wFlags & ~ICINSTALL_UNICODE) != ICINSTALL_FUNCTION || !lParam) {
        LOG4CXX_ERROR(CodecManagerLog(), "ICInstall(): only driver functions are installed (flags " << wFlags << ")");
        return FALSE;
    }
    std::lock_guard lock(g_lock);
    // Looked up under the same lock as the insertion below, so two threads cannot both install the
    // same pair.
    if (Find(fccType, fccHandler)) {
        LOG4CXX_WARN(CodecManagerLog(), "ICInstall(): " << Vfw::FourCCText(fccType) << "/" << Vfw::FourCCText(fccHandler)
                                               << " is installed already");
        return FALSE;
    }
    auto codec = std::make_shared<Codec>();
    codec->fccType = fccType;
    codec->fccHandler = fccHandler;
    codec->proc = reinterpret_cast<DRIVERPROC>(lParam);
    g_codecs.push_back(std::move(codec));
    return TRUE;
}

BOOL ICRemove(DWORD fccType, DWORD fccHandler, UINT)
{
    std::lock_guard lock(g_lock);
    auto it = std::find_if(g_codecs.begin(), g_codecs.end(),
                           [&](const std::shared_ptr<Codec>& codec) { return codec->Is(fccType, fccHandler); });
    if (it == g_codecs.end())
        return FALSE;
    g_codecs.erase(it); // open instances keep it until they close
    return TRUE;
}

BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* lpicinfo)
{
    if (!lpicinfo)
        return FALSE;
    std::shared_ptr<Codec> codec;
    {
        std::lock_guard lock(g_lock);
        // A small handler is a position, not a code: it counts the codecs of the wanted type in
        // install order, and type 0 counts them all. Handler 1 with type 0 gives the second codec
        // installed, so a caller can list them by counting up until FALSE.
        if (fccHandler < 256) {
            DWORD index = 0;
            for (const auto& candidate : g_codecs) {
                if (fccType != 0 && Vfw::LowerFourCC(candidate->fccType) != Vfw::LowerFourCC(fccType))
                    continue;
                if (index++ == fccHandler) {
                    codec = candidate;
                    break;
                }
            }
        } else {
            codec = Find(fccType, fccHandler);
        }
    }
    if (!codec)
        return FALSE;
    *lpicinfo = ICINFO{};
    lpicinfo->dwSize = sizeof(ICINFO);
    lpicinfo->fccType = codec->fccType;
    lpicinfo->fccHandler = codec->fccHandler;
    lpicinfo->dwVersionICM = ICVERSION;
    DriverFileName(codec->proc, lpicinfo->szDriver);
    return TRUE;
}

HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode)
{
    std::shared_ptr<Codec> codec;
    {
        std::lock_guard lock(g_lock);
        codec = Find(fccType, fccHandler);
    }
    if (!codec)
        return nullptr;

    // Held until the instance is registered. A second opener waits here until the driver is loaded
    // and enabled, and a closing thread cannot unload it in between.
    std::lock_guard lifecycle(codec->lifecycle);
    if (codec->openCount == 0) {
        if (!codec->proc(0, nullptr, DRV_LOAD, 0, 0)) {
            LOG4CXX_ERROR(CodecManagerLog(), "ICOpen(): the driver of " << Vfw::FourCCText(fccHandler) << " refused to load");
            return nullptr;
        }
        codec->proc(0, nullptr, DRV_ENABLE, 0, 0);
    }
    std::uintptr_t handle;
    {
        std::lock_guard lock(g_lock);
        // Drawn before DRV_OPEN because the driver is given the handle in that message. A failed
        // open leaves a gap in the numbers.
        handle = g_nextHandle++;
    }
    HIC hic = reinterpret_cast<HIC>(handle);
    ICOPEN open{};
    open.dwSize = sizeof open;
    open.fccType = fccType;
    open.fccHandler = fccHandler;
    open.dwVersion = ICVERSION;
    open.dwFlags = wMode;
    const LRESULT id = codec->proc(0, DriverHandle(hic), DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open));
    if (!id) {
        // Loaded just now for this open alone, so it is unloaded again. With other instances open
        // the driver has to stay.
        if (codec->openCount == 0)
            Unload(*codec);
        return nullptr;
    }
    ++codec->openCount;
    std::lock_guard lock(g_lock);
    // Registered only after the driver has accepted, so no message can reach it through a handle
    // it has not opened.
    g_instances[handle] = Instance{codec, static_cast<DWORD_PTR>(id)};
    return hic;
}

LRESULT ICClose(HIC hic)
{
    Instance instance;
    {
        std::lock_guard lock(g_lock);
        auto it = g_instances.find(reinterpret_cast<std::uintptr_t>(hic));
        if (it == g_instances.end())
            return ICERR_BADHANDLE;
        instance = std::move(it->second);
        // Taken out of the table before the driver hears of it, so a second ICClose of the same
        // handle gets ICERR_BADHANDLE and the driver sees one DRV_CLOSE.
        g_instances.erase(it);
    }
    Codec& codec = *instance.codec;
    std::lock_guard lifecycle(codec.lifecycle);
    codec.proc(instance.driverId, DriverHandle(hic), DRV_CLOSE, 0, 0);
    if (--codec.openCount == 0)
        Unload(codec);
    return ICERR_OK;
}

LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2)
{
    Instance instance;
    if (!FindInstance(hic, instance))
        return ICERR_BADHANDLE;
    // Runs without a lock, so a long compression does not hold up calls on other handles.
    return instance.codec->proc(instance.driverId, DriverHandle(hic), msg, static_cast<LPARAM>(dw1),
                                static_cast<LPARAM>(dw2));
}

LRESULT ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb)
{
    Instance instance;
    // The result is a count of bytes filled in, so an unknown handle gives 0 here and not
    // ICERR_BADHANDLE.
    if (!picinfo || !FindInstance(hic, instance))
        return 0;
    const std::size_t size = std::min<std::size_t>(cb, sizeof(ICINFO));
    std::memset(picinfo, 0, size);
    const LRESULT filled =
        instance.codec->proc(instance.driverId, DriverHandle(hic), ICM_GETINFO, reinterpret_cast<LPARAM>(picinfo),
                             static_cast<LPARAM>(size));
    // The manager supplies the file name itself, but only if the driver answered and the caller's
    // buffer reaches to the end of szDriver; in a shorter one the name would be written past the
    // end.
    if (filled > 0 && size >= offsetof(ICINFO, szDriver) + sizeof picinfo->szDriver)
        DriverFileName(instance.codec->proc, picinfo->szDriver);
    return filled;
}

DWORD ICCompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiOutput, LPVOID lpData, LPBITMAPINFOHEADER lpbiInput,
                 LPVOID lpBits, LPDWORD lpckid, LPDWORD lpdwFlags, LONG lFrameNum, DWORD dwFrameSize, DWORD dwQuality,
                 LPBITMAPINFOHEADER lpbiPrev, LPVOID lpPrev)
{
    // Filled by position, so the arguments must stay in the order of the structure's fields. It
    // lives on the stack, and a driver may use the pointer only during the call.
    ICCOMPRESS compress{dwFlags, lpbiOutput, lpData,  lpbiInput, lpBits,   lpckid,
                        lpdwFlags, lFrameNum, dwFrameSize, dwQuality, lpbiPrev, lpPrev};
    return static_cast<DWORD>(
        ICSendMessage(hic, ICM_COMPRESS, reinterpret_cast<DWORD_PTR>(&compress), sizeof compress));
}

DWORD ICDecompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiFormat, LPVOID lpData, LPBITMAPINFOHEADER lpbi,
                   LPVOID lpBits)
{
    ICDECOMPRESS decompress{dwFlags, lpbiFormat, lpData, lpbi, lpBits, 0};
    // An error such as ICERR_BADHANDLE passes through the cast as a DWORD, so callers must compare
    // against the codes and not test for a negative value.
    return static_cast<DWORD>(
        ICSendMessage(hic, ICM_DECOMPRESS, reinterpret_cast<DWORD_PTR>(&decompress), sizeof decompress));
}
