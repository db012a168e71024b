#pragma once
// What wave-in and wave-out handles share: the PCM formats they open, the
// lookup that locks a handle, and the checks of a buffer's header.

#include "platform/audio/handle_table.h"
#include "platform/audio/mmsystem.h"

#include <memory>
#include <mutex>

namespace Audio::Detail {

// PCM of one or two channels, 8 or 16 bits, 8 to 96 kHz, whose block and
// byte rate agree with it.
inline bool WaveFormatOpens(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= 8000 &&
           f.nSamplesPerSec <= 96000 && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// Looks a handle up and locks it (its control lock first when asked): no
// object for a stale one. T has a control mutex, taken before its mutex.
template <typename T>
struct LockedHandle {
    std::shared_ptr<T> w;
    std::unique_lock<std::mutex> control;
    std::unique_lock<std::mutex> lock;
    template <typename H>
    LockedHandle(const HandleTable<T>& table, H handle, bool controlling) : w(table.template Find<H>(handle))
    {
        if (!w)
            return;
        if (controlling)
            control = std::unique_lock<std::mutex>(w->control);
        lock = std::unique_lock<std::mutex>(w->mutex);
    }
};

inline bool HeaderOk(LPWAVEHDR header, UINT cbwh) { return header && cbwh == sizeof(WAVEHDR); }

// Marks a checked header prepared; WAVERR_STILLPLAYING while it is queued.
inline MMRESULT MarkPrepared(LPWAVEHDR header)
{
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// Marks a header unprepared; MMSYSERR_INVALPARAM for a bad one,
// WAVERR_STILLPLAYING while it is queued.
inline MMRESULT MarkUnprepared(LPWAVEHDR header, UINT cbwh)
{
    if (!HeaderOk(header, cbwh))
        return MMSYSERR_INVALPARAM;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

} // namespace Audio::Detail
