/*
 * Runs a worker thread that measures disk space, takes the current recording off the free figure
 * and posts the result to a window. Start creates the thread, and Run repeats MeasureSpace, two
 * posts and WaitForStop until m_running is false or the wait reports a stop. Stop joins the thread
 * and the destructor calls Stop, so the folder utility and the engine, held as raw pointers, must
 * live until then.
 */
#include "recording/engine/recording_space_monitor.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/ovanta_folder_utl.h"
#include "foundation/util/file_utils.h"
#include "platform/ui/ui.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/tick_due.h"
#include "platform/win32/time.h"
#include "recording/engine/record_engine_types.h"

#include <algorithm>
#include <memory>
#include <log4cxx/logger.h>

namespace {
log4cxx::LoggerPtr g_recordingSpaceMonitorLog = log4cxx::Logger::getLogger("RecordingSpaceMonitor");

constexpr ULONGLONG kCriticalFree = 629145600ull; // 600 MiB
constexpr ULONGLONG kLowFree = 2147483648ull;     // 2 GiB
constexpr DWORD kIntervalMs = 5000;

// True when the stop event ended the wait.
bool WaitForStop(HANDLE stopEvent, ULONGLONG dueTick)
{
    auto due = std::make_shared<Win32::TickDue>(dueTick);
    auto stop = Win32::LookupHandle(stopEvent);
    if (!stop)
        return true;
    // The due tick is object 1, so only that result keeps the loop going; a failed wait also
    // counts as a stop.
    return Win32::WaitForObjects({stop, due}, false, INFINITE) != WAIT_OBJECT_0 + 1;
}
} // namespace

CRecordingSpaceMonitor::CRecordingSpaceMonitor(HWND target, IOvantaFolderUtl* folderUtl, IRecordEngine* engine)
    : m_target(target), m_folderUtl(folderUtl), m_engine(engine)
{
}

CRecordingSpaceMonitor::~CRecordingSpaceMonitor() { Stop(); }

void CRecordingSpaceMonitor::Start()
{
    if (m_thread || m_stopEvent)
        return;
    m_running = true;
    // Auto-reset and unset at first: a stop signalled during a measurement stays pending until the
    // worker's next wait.
    m_stopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, &CRecordingSpaceMonitor::ThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (!m_stopEvent || !m_thread) {
        LOG4CXX_ERROR(g_recordingSpaceMonitorLog, "Start(): Failed to start the space monitor thread");
        Stop();
        return;
    }
    ResumeThread(m_thread);
}

void CRecordingSpaceMonitor::Stop()
{
    if (!m_stopEvent && !m_thread && !m_running)
        return;
    m_running = false;
    if (m_stopEvent)
        SetEvent(m_stopEvent);
    if (m_thread) {
        // The worker may be in the middle of a measurement, so this can block for that long.
        // Calling Stop from the worker itself would wait forever.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    if (m_stopEvent) {
        CloseHandle(m_stopEvent);
        m_stopEvent = nullptr;
    }
}

CString CRecordingSpaceMonitor::RecordingsFolder()
{
    return IsPortableMode() ? GetPortableRecordingsFolder() : GetDataFolder(1);
}

UINT CRecordingSpaceMonitor::StatusMessage(int status)
{
    switch (status) {
    case kSufficient: return kSpaceSufficientMessage;
    case kLow: return kSpaceLowMessage;
    case kCritical: return kSpaceCriticalMessage;
    default: return kSpaceUnreadableMessage;
    }
}

void CRecordingSpaceMonitor::MeasureSpace(const CString& path, ULONGLONG& used, ULONGLONG& free, int& status)
{
    used = m_folderUtl->GetDiskSpace(path, true, false);
    const ULONGLONG freeHere = m_folderUtl->GetDiskSpace(path, false, true);
    const ULONGLONG freeTemp = m_folderUtl->GetDiskSpace(QVXUtl::GetTempFolder(), false, true);
    free = std::min(freeHere, freeTemp);
    status = kSufficient;
    // Both must be zero. If only the temporary folder reads 0, used is still above zero and the
    // status becomes critical.
    if (used == 0 && free == 0) {
        status = kNoFigures;
        return;
    }
    // Summed in 64 bits, because two DWORD sizes of 0xF0000000 would wrap in 32.
    ULONGLONG recording = 0;
    if (m_engine) {
        if (IsPortableMode())
            recording = m_engine->GetTotalRecordingSize();
        else
            recording = ULONGLONG(m_engine->GetRecordingSize()) + ULONGLONG(m_engine->GetCameraFileSize());
    }
    used += recording;
    // Clamped at 0, since an unsigned subtraction would wrap to a huge free figure and read as
    // sufficient.
    free = recording > free ? 0 : free - recording;
    if (free < kCriticalFree)
        status = kCritical;
    else if (free < kLowFree)
        status = kLow;
}

DWORD CRecordingSpaceMonitor::ThreadProc(LPVOID parameter)
{
    return static_cast<CRecordingSpaceMonitor*>(parameter)->Run();
}

DWORD CRecordingSpaceMonitor::Run()
{
    const CString path = RecordingsFolder();
    while (m_running) {
        // The interval runs from the start of the measurement.
        const ULONGLONG due = GetTickCount64() + kIntervalMs;
        ULONGLONG used = 0, free = 0;
        int status = kNoFigures;
        MeasureSpace(path, used, free, status);
        PostMessageW(m_target, StatusMessage(status), 0, 0);
        // The shift turns bytes into MiB before the cast to DWORD: 6.5 GiB is posted as 6656.
        PostMessageW(m_target, kSpaceFiguresMessage, WPARAM(DWORD(used >> 20)), LPARAM(DWORD(free >> 20)));
        if (WaitForStop(m_stopEvent, due))
            break;
    }
    return 0;
}
