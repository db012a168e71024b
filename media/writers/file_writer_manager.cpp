/*
 * Records the samples of several streams into one file at a time, on a timeline without the
 * pauses. Start, Pause, Resume and StopAndWait note instants of the media clock, and the sample
 * callbacks act on them: the first sample after a start opens the writer, capture instants become
 * file times, and a stop is complete once the streams heard from have reached its instant. Streams
 * and their formats must be set before the writer is made, because GetWriter hands them over at
 * that point.
 */
#include "media/writers/file_writer_manager.h"

#include "media/mfutils/mf_utils.h"
#include "media/writers/mp4_file_writer.h"
#include "media/writers/wmv_fixer.h"
#include "media/writers/wmv_writer.h"

#include "platform/mf/mfapi.h"
#include "platform/mfc/win_thread.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <new>

namespace {

log4cxx::LoggerPtr FileWriterManagerLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Media.FileWriterManager");
    return logger;
}

// A stream has delivered up to the stop when its newest capture ends within
// this of the stop's instant: frame lengths are rounded to whole units.
constexpr LONGLONG kReachSlack = 10000;

// StopAndWait gives the sample path this long, looking every 50 ms.
constexpr std::chrono::milliseconds kStopWait{2000};
constexpr DWORD kStopRoundMs = 50;

// A cookie outside the range of int is refused, since a plain cast could turn it into another
// stream's id: 0x100000001 would become 1.
bool StreamKey(INT_PTR cookie, int* id)
{
    if (cookie < INT_MIN || cookie > INT_MAX)
        return false;
    *id = static_cast<int>(cookie);
    return true;
}

} // namespace

// Both events are auto-reset: a successful wait also clears the signal, so one start or stop is
// taken up once.
CFileWriterManager::CFileWriterManager(ISamplerStatus* status)
    : samplerStatus(status), stopEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr)),
      startEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr))
{
}

CFileWriterManager::~CFileWriterManager()
{
    {
        CSingleLock guard(&lock, TRUE);
        if (writer && writerOpen) {
            LOG4CXX_INFO(FileWriterManagerLog(), "~CFileWriterManager(): closing " << Win32::ToUtf8(fileName));
            writer->Close();
        }
        writerOpen = false;
        writer.reset();
    }
    if (stopEvent)
        CloseHandle(stopEvent);
    if (startEvent)
        CloseHandle(startEvent);
}

IFileWriter* CFileWriterManager::NewWriter(int type, const CString& wmvProfile)
{
    switch (type) {
    case kWmvWriterType:
        return new (std::nothrow) CWMVWriter(wmvProfile);
    case kMp4WriterType:
        return new (std::nothrow) CMp4FileWriter();
    default:
        return nullptr;
    }
}

const char* CFileWriterManager::WriterTypeName() const
{
    switch (writerType) {
    case kWmvWriterType:
        return "Windows Media";
    case kMp4WriterType:
        return "MP4";
    default:
        return "unknown";
    }
}

// An existing writer is returned as it is, so a new file needs the old writer reset first.
// CheckEvents calls this with the lock held, so the lock must let the same thread in again.
IFileWriter* CFileWriterManager::GetWriter(bool create)
{
    CSingleLock guard(&lock, TRUE);
    if (!create || writer)
        return writer.get();
    std::unique_ptr<IFileWriter> made(NewWriter(writerType, profile));
    if (!made)
        return nullptr;
    made->SetDeviceManagerProvider(this);
    for (const auto& [id, info] : streamInfos)
        writerStreams[id] = made->AddStream(info);
    for (const auto& [id, size] : frameSizes) {
        const auto stream = writerStreams.find(id);
        if (stream == writerStreams.end())
            break;
        made->SetStreamFrameSize(stream->second, size.first, size.second);
    }
    for (const auto& [id, rate] : frameRates) {
        const auto stream = writerStreams.find(id);
        if (stream == writerStreams.end())
            break;
        made->SetStreamFrameRate(stream->second, rate);
    }
    writer = std::move(made);
    return writer.get();
}

bool CFileWriterManager::SetDeviceManager(IMFDXGIDeviceManager* manager)
{
    CSingleLock guard(&lock, TRUE);
    if (started)
        return false;
    deviceManager = manager;
    return true;
}

bool CFileWriterManager::Start(const CString& file, int type, bool waitForResume)
{
    // The clock is read before the lock, so that waiting for the sample path does not move the
    // start.
    const LONGLONG now = Win32::MediaClockNow();
    CSingleLock guard(&lock, TRUE);
    if (started)
        return false;
    started = true;
    fileName = file;
    // Counts files not yet ended. StopAndWait waits for it to fall to 0, in EndFile or after a
    // failed open in CheckEvents.
    ++pendingWriters;
    writerType = type;
    startAt = now;
    pauses.clear();
    pauseOpen = false;
    paused = false;
    stopping = false;
    endAt = 0;
    stopPending = false;
    startTaken = false;
    unstampedOffsetSet = false;
    fileStarted = false;
    reached.clear();
    startTime = now;
    lastTime = now;
    if (!waitForResume)
        SetEvent(startEvent);
    waitingForStart = waitForResume;
    return true;
}

void CFileWriterManager::Pause()
{
    const LONGLONG now = Win32::MediaClockNow();
    CSingleLock guard(&lock, TRUE);
    if (!started || waitingForStart || pauseOpen || stopping)
        return;
    pauseAt = now;
    pauseOpen = true;
    paused = true;
}

void CFileWriterManager::Resume()
{
    const LONGLONG now = Win32::MediaClockNow();
    CSingleLock guard(&lock, TRUE);
    if (!started || stopping)
        return;
    if (waitingForStart) {
        // The file starts now.
        startAt = now;
        // The offset was measured against the old startAt and has to be taken anew.
        unstampedOffsetSet = false;
        fileStarted = false;
        waitingForStart = false;
        SetEvent(startEvent);
        return;
    }
    if (!pauseOpen)
        return;
    // Pause and Resume read the clock before taking the lock, so now may lie before pauseAt; the
    // span is then empty instead of negative.
    pauses.push_back({pauseAt, std::max(pauseAt, now)});
    pauseOpen = false;
    paused = false;
}

// Fixes the end instant, then leaves the closing to the sample path, so that samples captured
// before the stop but delivered late still get in. After 2 seconds the file is closed with what
// has arrived.
bool CFileWriterManager::StopAndWait()
{
    const LONGLONG now = Win32::MediaClockNow();
    {
        CSingleLock guard(&lock, TRUE);
        if (!started)
            return false;
        // What was paused at the stop stays out.
        endAt = pauseOpen ? pauseAt : now;
        stopping = true;
        stopPending = true;
        SetEvent(stopEvent);
        if (CaughtUp())
            FinishStop();
    }
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (pendingWriters != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            CSingleLock guard(&lock, TRUE);
            // The signal decides who ends the file. If FinishStop took it after the loop's test,
            // this wait fails and the file is not ended twice.
            if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) {
                LOG4CXX_WARN(FileWriterManagerLog(), "StopAndWait(): the sources did not reach the stop within "
                                                         << kStopWait.count() << " ms; closing "
                                                         << Win32::ToUtf8(fileName) << " with what came");
                EndFile(true);
            }
            stopPending = false;
            break;
        }
        MSG msg{};
        // Peeking without removing leaves WM_QUIT in the queue for the application's own loop;
        // pumping stops at that message.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message != WM_QUIT)
            if (!AfxPumpMessage())
                break;
        Sleep(kStopRoundMs);
    }
    // Nothing of this file may reach the next one.
    CSingleLock guard(&lock, TRUE);
    ResetEvent(stopEvent);
    ResetEvent(startEvent);
    waitingForStart = false;
    pauseOpen = false;
    paused = false;
    stopping = false;
    started = false;
    return true;
}

void CFileWriterManager::SetVideoSourceValues(int height, int width)
{
    CSingleLock guard(&lock, TRUE);
    videoSourceValues = {height, width};
}

bool CFileWriterManager::SetProfile(const CString& text)
{
    CSingleLock guard(&lock, TRUE);
    if (started)
        return false;
    profile = text;
    return true;
}

int CFileWriterManager::AddStream()
{
    CSingleLock guard(&lock, TRUE);
    const int id = nextStreamId++;
    writerStreams[id] = -1;
    return id;
}

bool CFileWriterManager::SetStreamInfo(int id, IQvxMediaTypeInfo* info)
{
    CSingleLock guard(&lock, TRUE);
    streamInfos[id] = info;
    return true;
}

bool CFileWriterManager::SetStreamFrameSize(int id, UINT32 width, UINT32 height)
{
    CSingleLock guard(&lock, TRUE);
    frameSizes[id] = {width, height};
    return true;
}

bool CFileWriterManager::SetStreamFrameRate(int id, UINT32 fps)
{
    CSingleLock guard(&lock, TRUE);
    frameRates[id] = fps;
    return true;
}

bool CFileWriterManager::OnSourcesPaused()
{
    const LONGLONG now = Win32::MediaClockNow();
    CSingleLock guard(&lock, TRUE);
    if (!sourcesPaused) {
        sourcesPaused = true;
        sourcesPausedAt = now;
    }
    return writer ? writer->OnSourcesPaused() : true;
}

bool CFileWriterManager::OnSourcesResumed()
{
    const LONGLONG now = Win32::MediaClockNow();
    CSingleLock guard(&lock, TRUE);
    if (sourcesPaused) {
        sourcesPaused = false;
        sourcesResumed = true;
        sourcesResumedAt = now;
    }
    return writer ? writer->OnSourcesResumed() : true;
}

// During a recording, a remaining video source makes this return false. If sources remain but none
// of video, the recording goes on with blank frames. With no source left, the file is ended and
// re-indexed.
bool CFileWriterManager::OnSourceRemoved()
{
    if (!samplerStatus)
        return false;
    if (!started)
        return true;
    if (samplerStatus->HasSources()) {
        if (samplerStatus->HasVideoSource())
            return false;
        fillVideoGaps = true;
        return true;
    }
    CString file;
    {
        CSingleLock guard(&lock, TRUE);
        started = false;
        paused = false;
        pauseOpen = false;
        stopPending = false;
        // The writer object stays until the next file.
        EndFile(false);
        ResetEvent(startEvent);
        ResetEvent(stopEvent);
        file = fileName;
    }
    // Runs on a copy of the name after the lock is released, so that the sample path is not held
    // up.
    CWMVFixer fixer;
    int progress = 0;
    if (!fixer.RebuildIndex(file, &progress))
        LOG4CXX_INFO(FileWriterManagerLog(), "OnSourceRemoved(): " << Win32::ToUtf8(file) << " was not re-indexed");
    return true;
}

// A non-null pointer passed in is released first, so callers must hand in null or a reference they
// own. S_OK comes with a null manager when none was set.
HRESULT CFileWriterManager::GetDXGIDeviceManager(IMFDXGIDeviceManager** manager)
{
    if (!manager)
        return E_INVALIDARG;
    if (*manager)
        (*manager)->Release();
    CSingleLock guard(&lock, TRUE);
    *manager = deviceManager;
    if (*manager)
        (*manager)->AddRef();
    return S_OK;
}

// Needs the lock held. With deleteWriter false the closed writer object stays, and writerOpen
// keeps samples from reaching it. The count may be 0 already after a failed open, hence the test.
void CFileWriterManager::EndFile(bool deleteWriter)
{
    if (writer && writerOpen)
        writer->Close();
    writerOpen = false;
    if (deleteWriter)
        writer.reset();
    if (pendingWriters > 0)
        --pendingWriters;
}

void CFileWriterManager::CheckEvents()
{
    if (WaitForSingleObject(startEvent, 0) != WAIT_OBJECT_0)
        return;
    // Tells CaughtUp that opening was tried, so a writer not open from here on means failure and
    // not a file still to come.
    startTaken = true;
    if (writer && writerOpen)
        writer->Close();
    writerOpen = false;
    writer.reset();
    // The clock reads 0 until a sample moves it.
    startTime = startAt;
    lastTime = startAt;
    videoTrackEnd = 0;
    IFileWriter* made = GetWriter(true);
    if (made && made->Open(fileName)) {
        writerOpen = true;
        return;
    }
    LOG4CXX_ERROR(FileWriterManagerLog(), "CheckEvents(): cannot open " << Win32::ToUtf8(fileName) << " with the "
                                                          << WriterTypeName() << " writer (type " << writerType
                                                          << "); nothing is recorded until the next start");
    writer.reset();
    if (pendingWriters > 0)
        --pendingWriters;
}

// Puts samples on the media clock. A capture stamp is used as it is; a stream time is moved by an
// offset that lands the first unstamped sample on startAt. With startAt 5000 and a first time of
// 200 the offset is -4800, and a sample at 533 becomes 5333.
LONGLONG CFileWriterManager::CaptureInstant(LONGLONG sampleTime, const UINT64* captured)
{
    if (captured)
        return static_cast<LONGLONG>(*captured);
    if (!unstampedOffsetSet) {
        unstampedOffset = sampleTime - startAt;
        unstampedOffsetSet = true;
        sourcesResumed = false;
    }
    if (sourcesResumed) {
        sourcesResumed = false;
        // A stream clock that stood still while the sources were paused gives instants before the
        // resume, so the pause's length is added. With offset 0, a pause from 100 to 160 and a
        // next time of 101, the offset becomes -60 and the instant 161. A clock that ran on is
        // left alone.
        if (sampleTime - unstampedOffset < sourcesResumedAt)
            unstampedOffset -= sourcesResumedAt - sourcesPausedAt;
    }
    return sampleTime - unstampedOffset;
}

// Takes the start and the finished pauses off a capture instant. With a start at 1000 and a pause
// from 3000 to 5000, 6000 becomes 3000 and 4000 is refused. A pause's first instant is out, the
// instant of its resume is in, and the stop's instant is out.
bool CFileWriterManager::FileTime(LONGLONG at, LONGLONG* time)
{
    if (at < startAt || (pauseOpen && at >= pauseAt) || (stopping && at >= endAt))
        return false;
    LONGLONG left = 0;
    for (const Span& pause : pauses) {
        if (at < pause.from)
            break;
        if (at < pause.to)
            return false;
        left += pause.to - pause.from;
    }
    *time = at - startAt - left;
    if (!fileStarted) {
        firstFileTime = *time;
        fileStarted = true;
    }
    return true;
}

// Notes how far a stream has come, and makes it one that the stop waits for. Samples kept out of
// the file count too, because a sample past the stop proves that its stream has got there.
void CFileWriterManager::NoteDelivery(int id, bool video, LONGLONG at, LONGLONG duration)
{
    const LONGLONG end = at + std::max<LONGLONG>(duration, 0);
    const auto [entry, added] = reached.try_emplace(id, Reach{video, end});
    if (!added)
        entry->second.end = std::max(entry->second.end, end);
}

bool CFileWriterManager::CaughtUp() const
{
    if (!stopPending)
        return false;
    // Nothing was to be recorded, or the file could not open.
    if (waitingForStart || endAt <= startAt || (startTaken && !writerOpen))
        return true;
    if (reached.empty())
        return false;
    // With endAt at 50000000 a stream that ends at 49990000 has arrived, one at 49989999 has not.
    for (const auto& [id, reach] : reached)
        // A lost camera delivers no more.
        if (reach.end + kReachSlack < endAt && !(reach.video && fillVideoGaps))
            return false;
    return true;
}

void CFileWriterManager::FinishStop()
{
    stopPending = false;
    if (WaitForSingleObject(stopEvent, 0) != WAIT_OBJECT_0)
        return;
    EndFile(true);
    // A start not yet taken belonged to the file just stopped.
    ResetEvent(startEvent);
}

HRESULT CFileWriterManager::OnMediaSampleData(const BYTE* data, DWORD size, LONGLONG time, LONGLONG duration,
                                              IMFMediaType* type, DWORD, INT_PTR cookie)
{
    if (!started)
        return S_OK;
    CSingleLock guard(&lock, TRUE);
    CheckEvents();
    if (!writer)
        return S_OK;
    GUID major{};
    if (!type || FAILED(type->GetMajorType(&major)))
        return S_OK;
    const bool video = IsEqualGUID(major, MFMediaType_Video);
    int id = 0;
    const auto stream = StreamKey(cookie, &id) ? writerStreams.find(id) : writerStreams.end();
    if (stream == writerStreams.end())
        return S_OK;
    const LONGLONG at = CaptureInstant(time, nullptr);
    NoteDelivery(id, video, at, duration);
    LONGLONG start = 0;
    // FileTime stands last because it also records the first file time, which must come from a
    // sample met while the file is open.
    if (started && writerOpen && FileTime(at, &start)) {
        writer->WriteData(stream->second, data, size, start, start + duration);
        if (video)
            videoTrackEnd = std::max(videoTrackEnd, start + duration);
        UpdateTimes(video, at, start, duration);
    }
    // Comes after the write, so that a sample which starts before the stop and reaches it is
    // handed over before the file closes.
    if (CaughtUp())
        FinishStop();
    return S_OK;
}

HRESULT CFileWriterManager::OnMediaSample(IMFSample* sample, IMFMediaType* type, DWORD, INT_PTR cookie)
{
    if (!started || !sample)
        return S_OK;
    LONGLONG time = 0;
    if (FAILED(sample->GetSampleTime(&time)))
        return S_OK;
    CSingleLock guard(&lock, TRUE);
    CheckEvents();
    if (!writer)
        return S_OK;
    LONGLONG duration = 0;
    GUID major{};
    if (FAILED(sample->GetSampleDuration(&duration)) || !type || FAILED(type->GetMajorType(&major)))
        return S_OK;
    const bool video = IsEqualGUID(major, MFMediaType_Video);
    int id = 0;
    const auto stream = StreamKey(cookie, &id) ? writerStreams.find(id) : writerStreams.end();
    if (stream == writerStreams.end())
        return S_OK;
    UINT64 captured = 0;
    const bool stamped = SUCCEEDED(sample->GetUINT64(MFSampleExtension_DeviceTimestamp, &captured));
    const LONGLONG at = CaptureInstant(time, stamped ? &captured : nullptr);
    NoteDelivery(id, video, at, duration);
    LONGLONG start = 0;
    if (started && writerOpen && FileTime(at, &start)) {
        CComPtr<IMFSample> shifted;
        // The writer gets a shifted copy, not the sample handed in. The shift is stream time less
        // file time: 7000 and 3000 give 4000.
        if (SUCCEEDED(Vorlane::MFUtils::CopySampleShifted(sample, &shifted, time - start))) {
            writer->WriteSample(stream->second, shifted);
            if (video)
                videoTrackEnd = std::max(videoTrackEnd, start + duration);
            UpdateTimes(video, at, start, duration);
        }
    }
    if (CaughtUp())
        FinishStop();
    return S_OK;
}

// Sets two instants that lie as far apart as the file has run since its first sample. With an
// instant of 6000, a file time of 3000 and a first file time of 500, startTime is 3500 and
// lastTime 6000. A sample that lies before the first one counts as 0.
void CFileWriterManager::UpdateTimes(bool video, LONGLONG at, LONGLONG fileTime, LONGLONG duration)
{
    // With a microphone, audio drives the clock.
    if (video && HasAudioSource())
        return;
    // The clock counts from the file's first sample.
    startTime = at - std::max<LONGLONG>(0, fileTime - firstFileTime);
    lastTime = at;
    if (!video && fillVideoGaps)
        FillVideoGap(fileTime + duration);
}

void CFileWriterManager::FillVideoGap(LONGLONG end)
{
    const float rate = frameRate;
    // The frame length in 100 ns units: 30 frames a second give 333333. A rate of zero, below
    // zero, infinite or not a number gives 0 and so no padding, as the loop below would not end
    // with it.
    const LONGLONG frame = rate > 0.0f && std::isfinite(rate) ? static_cast<LONGLONG>(10000000.0f / rate) : 0;
    if (frame <= 0) {
        if (!gapRateLogged)
            LOG4CXX_WARN(FileWriterManagerLog(), "FillVideoGap(): no frame rate (" << rate << "); the video track is not padded");
        gapRateLogged = true;
        return;
    }
    // The video track goes on from the end of its last frame, real or blank.
    while (end - videoTrackEnd > frame) {
        // With a track end of 0, sound up to 900000 and frames of 333333, two blank frames are
        // written and the track ends at 666666. The rest is shorter than a frame and waits for
        // later sound.
        const LONGLONG start = videoTrackEnd;
        videoTrackEnd += frame;
        for (const auto& [id, index] : writerStreams) {
            const auto info = streamInfos.find(id);
            bool isVideo = false;
            if (info != streamInfos.end() && info->second && SUCCEEDED(info->second->GetIsVideo(&isVideo)) && isVideo)
                writer->WriteBlankVideoFrame(index, start, start + frame);
        }
    }
}
