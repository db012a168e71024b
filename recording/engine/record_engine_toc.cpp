// The table of contents: the segment's TOC file, the timing rings fed by the
// compressed-frame callback, the slide changes of the presentation program's
// show and the entries they give.

#include "recording/engine/record_engine.h"

#include "platform/com/com_error.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "recording/engine/capture_engine.h"
#include "recording/powerpoint/powerpoint_application.h"
#include "recording/powerpoint/slide_queries.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <log4cxx/logger.h>
#include <string_view>
#include <unistd.h>

namespace {

log4cxx::LoggerPtr RecordEngineTocLog() { return log4cxx::Logger::getLogger("CRecordEngine"); }

constexpr DWORD kTocLockMs = 500;
constexpr DWORD kStopTocLockMs = 5000;

// Writes all of text; false on an error.
bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

bool CRecordEngine::TakeTocLock(DWORD ms) { return WaitForSingleObject(m_tocLock, ms) == WAIT_OBJECT_0; }

DWORD CRecordEngine::GetActualFrameRate()
{
    DWORD num = 0, den = 0, unit = 0;
    if (!CaptureEngine().BrsoGetCaptureFrameRate(Live(), &num, &den, &unit))
        return 0;
    return WholeFramesPerSecond(num, den, unit);
}

std::size_t CRecordEngine::GetTocRingSize()
{
    if (!TakeTocLock(kStopTocLockMs))
        return 0;
    const std::size_t size = m_tocRings.Size();
    SetEvent(m_tocLock);
    return size;
}

// --- The file -----------------------------------------------------------------

void CRecordEngine::OpenTocFile()
{
    if (!TakeTocLock(kStopTocLockMs)) {
        LOG4CXX_ERROR(RecordEngineTocLog(), "OpenTocFile(): The table of contents is busy; it is not written");
        return;
    }
    if (m_tocFd >= 0)
        ::close(m_tocFd);
    m_tocFd = -1;
    const std::string path = Win32::ToUtf8(m_tocFile);
    if (!path.empty())
        m_tocFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_tocFd < 0) {
        LOG4CXX_WARN(RecordEngineTocLog(), "OpenTocFile(): Could not create " << path << ": " << std::strerror(errno)
                                                               << "; the recording has no table of contents");
    } else if (!WriteAll(m_tocFd, kTocHeader)) {
        LOG4CXX_ERROR(RecordEngineTocLog(), "OpenTocFile(): Could not write " << path << ": " << std::strerror(errno));
    }
    SetEvent(m_tocLock);
}

void CRecordEngine::ResetTocTiming()
{
    m_lastSlide = -1;
    ++m_slideChanges;
    if (!TakeTocLock(kTocLockMs))
        return;
    m_previousEntryTime = 0;
    m_tocEntryCount = 0;
    m_pendingEntry.reset();
    m_tocRings.Clear();
    SetEvent(m_tocLock);
}

void CRecordEngine::CloseTocFile()
{
    // The capture has stopped: no frame can write any more, so the file
    // closes also when the lock does not come.
    const bool locked = TakeTocLock(kStopTocLockMs);
    ++m_slideChanges;
    m_pendingEntry.reset();
    if (!m_tocFile.IsEmpty() && m_tocFd >= 0) {
        if (!WriteAll(m_tocFd, kTocFooter))
            LOG4CXX_ERROR(RecordEngineTocLog(), "CloseTocFile(): Could not end " << Win32::ToUtf8(m_tocFile) << ": "
                                                                  << std::strerror(errno));
        ::close(m_tocFd);
        m_tocFd = -1;
        m_tocFile.Empty();
    }
    if (locked)
        SetEvent(m_tocLock);
}

// --- Frames and entries -----------------------------------------------------

int CRecordEngine::OnCompressedVideoCallback(const BRSO_COMPRESSED_FRAME* frame)
{
    if (m_test || !frame || !TakeTocLock(kTocLockMs))
        return 0;
    m_tocRings.Push(frame->dwChange, CaptureEngine().BrsoGetMediaLength(Live()));
    // Half a ring after the change its frames are in view: the entry's time
    // is fixed, and the entry written once its slide has been read.
    if (m_pendingEntry && frame->dwFrame >= m_tocRings.Size() / 2 + m_pendingEntry->frameCount) {
        if (m_pendingEntry->read)
            WriteTocEntry(0);
        else
            FixTocEntryTime(0);
    }
    SetEvent(m_tocLock);
    return 0;
}

void CRecordEngine::FixTocEntryTime(DWORD limit)
{
    if (!m_pendingEntry || m_pendingEntry->timed)
        return;
    const DWORD length = CaptureEngine().BrsoGetMediaLength(Live());
    const DWORD frameMs = FrameIntervalMs(GetActualFrameRate());
    const DWORD t =
        m_tocRings.EntryTime(*m_pendingEntry, m_tocEntryCount, m_previousEntryTime, length, frameMs, limit);
    m_tocRings.UseUpTo(t);
    m_pendingEntry->time = t;
    m_pendingEntry->timed = true;
}

void CRecordEngine::WriteTocEntry(DWORD limit)
{
    if (!m_pendingEntry)
        return;
    if (!m_pendingEntry->read) {
        // Its slide is still being read: the change that overtook it, or the
        // end of the segment, drops it.
        m_pendingEntry.reset();
        return;
    }
    FixTocEntryTime(limit);
    const DWORD t = m_pendingEntry->time;
    if (m_tocFd >= 0 && !WriteAll(m_tocFd, TocEntryText(*m_pendingEntry, t)))
        LOG4CXX_ERROR(RecordEngineTocLog(), "WriteTocEntry(): Could not write " << Win32::ToUtf8(m_tocFile) << ": "
                                                                 << std::strerror(errno));
    ++m_tocEntryCount;
    m_previousEntryTime = t;
    m_pendingEntry.reset();
    // The frame after the first entry becomes the recording's thumbnail.
    if (!m_contentsThumbnailTaken.exchange(true))
        m_thumbnailDue = true;
}

// --- Slide changes --------------------------------------------------------------

void CRecordEngine::OnSlideShowBegin(IDispatch*)
{
    m_lastSlide = -1;
    if (TakeTocLock(kTocLockMs)) {
        m_previousEntryTime = 0;
        SetEvent(m_tocLock);
    }
    OnSlideChanged();
}

void CRecordEngine::OnSlideShowNextSlide(IDispatch*) { OnSlideChanged(); }

void CRecordEngine::OnSlideChanged(bool atStart)
{
    const CaptureEngineCalls& brso = CaptureEngine();
    // Changes while paused, and test recordings, have no entries.
    if (m_test || brso.BrsoGetCaptureState(Live()) != kCaptureCapturing)
        return;
    // The capture's length and frames when the change came, before the
    // program is asked anything.
    const DWORD length = brso.BrsoGetMediaLength(Live());
    const DWORD frames = brso.BrsoGetFrameCount(Live());
    CComPtr<PowerPoint::_Application> application;
    if (const HRESULT hr = BindPowerPointApplication(application); FAILED(hr)) {
        LOG4CXX_WARN(RecordEngineTocLog(), "OnSlideChanged(): Failed to connect to PowerPoint via COM: "
                                << Win32::ToUtf8(CString(_com_error(hr).ErrorMessage())));
        return;
    }
    const int position = GetSlideShowPosition(application);
    if (position < 0 || position == m_lastSlide)
        return;
    m_lastSlide = position;

    // The entry stands from the change on; its texts follow once the
    // program has been asked. The asking happens outside the lock: its calls dispatch this
    // thread's messages (the program's next event among them) and may take
    // long, while the frames go on and may fix the entry's time meanwhile.
    const unsigned change = ++m_slideChanges;
    if (!TakeTocLock(kTocLockMs)) {
        LOG4CXX_WARN(RecordEngineTocLog(), "OnSlideChanged(): The table of contents is busy; slide " << position
                                                                                     << " has no entry");
        return;
    }
    if (m_pendingEntry)
        WriteTocEntry(length);
    m_pendingEntry = std::make_unique<PendingTocEntry>();
    // The slide shown at the start stands at the recording's beginning.
    m_pendingEntry->mediaLength = atStart ? 0 : length;
    m_pendingEntry->frameCount = atStart ? 0 : frames;
    m_pendingEntry->slideNumber = position;
    SetEvent(m_tocLock);

    const DWORD asked = GetTickCount();
    ShowingSlide showing;
    const bool readable = ReadShowingSlide(application, position, showing);
    if (change != m_slideChanges) {
        // A later change, or the end of the segment, came while it was read.
        LOG4CXX_DEBUG(RecordEngineTocLog(), "OnSlideChanged(): Slide " << position << " was left while it was read");
        return;
    }
    LOG4CXX_DEBUG(RecordEngineTocLog(), "OnSlideChanged(): Slide " << position << " read in " << GetTickCount() - asked << " ms");
    if (!TakeTocLock(kStopTocLockMs)) {
        LOG4CXX_WARN(RecordEngineTocLog(), "OnSlideChanged(): The table of contents is busy; slide " << position
                                                                                     << " has no entry");
        return;
    }
    if (PendingTocEntry* entry = m_pendingEntry.get()) {
        entry->read = true;
        if (readable) {
            entry->title = showing.title;
            entry->notes = showing.notes;
            entry->body = showing.body;
            entry->transition = showing.transition;
        } else {
            entry->mediaLength = 0;
            entry->frameCount = 0;
            entry->slideNumber = -1;
        }
        // A time fixed before the slide was known to enter with a transition is made again.
        if (entry->transition || !readable)
            entry->timed = false;
        if (entry->timed)
            WriteTocEntry(0);
    }
    SetEvent(m_tocLock);
}

void CRecordEngine::WriteFirstTocEntry()
{
    OnSlideChanged(true);
    if (!TakeTocLock(kTocLockMs))
        return;
    if (m_pendingEntry) {
        m_pendingEntry->mediaLength = 0;
        m_pendingEntry->frameCount = 0;
        m_pendingEntry->timed = false;
        WriteTocEntry(0);
    }
    SetEvent(m_tocLock);
}
