// The switch's audio output thread: buffers that tile the frame grid
// exactly, each the saturated sum of the clips active in it.

#include "platform/des/render/switch.h"

#if __has_include("platform/des/render/audio_mix.h")
#include "platform/des/render/audio_mix.h"
#define DES_RENDER_HAS_AUDIO_MIX 1
#endif

#include <algorithm>
#include <cstring>

namespace Des {

#ifndef DES_RENDER_HAS_AUDIO_MIX
namespace {
std::int64_t SamplePosition(REFERENCE_TIME t, int rate) { return t * rate / UNITS; }
} // namespace
#endif

void SwitchFilter::StreamAudio()
{
    const FrameGrid& grid = m_group.grid;
    const CMediaType type(m_group.mediaType);
    const WAVEFORMATEX* format = type.WaveFormat();
    if (!format || format->nBlockAlign == 0)
        return;
    const int rate = static_cast<int>(format->nSamplesPerSec);
    const REFERENCE_TIME origin = m_segmentStart;
    std::int64_t k = grid.Index(origin);
    if (grid.Time(k) > origin)
        --k;
#ifdef DES_RENDER_HAS_AUDIO_MIX
    MixAccumulator mix;
#endif
    bool first = true;
    while (!m_stopThread) {
        const REFERENCE_TIME stop = std::min<REFERENCE_TIME>(m_stopPosition, m_duration);
        const REFERENCE_TIME t = std::max(grid.Time(k), origin);
        if (t >= stop)
            return EndStreaming(true);
        const REFERENCE_TIME next = std::min(grid.Time(k + 1), stop);
        ++k;
        const std::int64_t from = SamplePosition(t, rate);
        const int count = static_cast<int>(SamplePosition(next, rate) - from);
        if (next <= t || count <= 0)
            continue;
        UpdateInputs(t, true);
        std::vector<SwitchInputPin*> active;
        for (auto& input : m_inputs)
            if (input->Clip().start < next && input->Clip().stop > t)
                active.push_back(input.get());
        for (SwitchInputPin* input : active)
            if (!input->WaitAudio(from + count))
                return;
        CComPtr<IMediaSample> out;
        if (FAILED(m_output.GetDeliveryBuffer(&out, nullptr, nullptr, 0)) || !out)
            return;
        const long bytes = static_cast<long>(count) * format->nBlockAlign;
        if (bytes > out->GetSize())
            return;
        BYTE* to = nullptr;
        out->GetPointer(&to);
#ifdef DES_RENDER_HAS_AUDIO_MIX
        if (FAILED(mix.Start(*format, count)))
            return;
        for (SwitchInputPin* input : active)
            input->MixInto(from, mix);
        mix.Write(to);
#else
        std::memset(to, format->wBitsPerSample == 8 ? 0x80 : 0, static_cast<size_t>(bytes));
#endif
        for (SwitchInputPin* input : active)
            input->DropAudioBefore(from + count);
        REFERENCE_TIME start = t - origin, end = next - origin;
        out->SetTime(&start, &end);
        out->SetActualDataLength(bytes);
        out->SetSyncPoint(TRUE);
        out->SetDiscontinuity(first);
        first = false;
        if (!DeliverBuffer(out))
            return;
        m_position = next;
    }
}

} // namespace Des
