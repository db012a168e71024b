#pragma once
// A worker that measures the disk space left for recordings every 5000 ms
// and posts the figures and a status to the main frame.

#include "platform/ui/ui_types.h"
#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <atomic>

class IOvantaFolderUtl;
class IRecordEngine;

// Posted to the target window: a status, then the figures in MiB.
constexpr UINT kSpaceFiguresMessage = 0x8000 + 201;    // wParam used MiB, lParam free MiB
constexpr UINT kSpaceUnreadableMessage = 0x8000 + 202; // no disk figures
constexpr UINT kSpaceLowMessage = 0x8000 + 203;        // free below 2 GiB
constexpr UINT kSpaceCriticalMessage = 0x8000 + 204;   // free below 600 MiB
constexpr UINT kSpaceSufficientMessage = 0x8000 + 205; // 2 GiB or more

class CRecordingSpaceMonitor {
public:
    enum Status { kSufficient = 0, kLow = 1, kCritical = 2, kNoFigures = 3 };

    CRecordingSpaceMonitor(HWND target, IOvantaFolderUtl* folderUtl, IRecordEngine* engine);
    ~CRecordingSpaceMonitor();
    CRecordingSpaceMonitor(const CRecordingSpaceMonitor&) = delete;
    CRecordingSpaceMonitor& operator=(const CRecordingSpaceMonitor&) = delete;

    void Start();
    void Stop();
    // Space on the file system of path and of the temporary folder, less the
    // current recording.
    void MeasureSpace(const CString& path, ULONGLONG& used, ULONGLONG& free, int& status);
    // The folder measured: the portable copy's Recordings folder or the
    // user's Recordings folder.
    static CString RecordingsFolder();
    static UINT StatusMessage(int status);

private:
    static DWORD ThreadProc(LPVOID parameter);
    DWORD Run();

    HWND m_target;
    IOvantaFolderUtl* m_folderUtl;
    IRecordEngine* m_engine;
    HANDLE m_thread = nullptr;
    HANDLE m_stopEvent = nullptr;
    std::atomic<bool> m_running{false};
};
