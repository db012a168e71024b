// The switch's audio output thread: buffers that tile the frame grid
// exactly, each the saturated sum of the clips active in it.

#include "platform/des/render/switch.h"

#include "platform/des/render/audio_mix.h"

#include <algorithm>
#include <cstring>

namespace Des {

// Works through the frame grid one interval at a time: updates the inputs, waits for the samples
// of the overlapping clips, then mixes and delivers them. Only reaching the stop goes through
// EndStreaming; an abort, a failed buffer or a refused delivery just leaves the loop.
void SwitchFilter::StreamAudio()
{
    const CMediaType type(m_group.mediaType);
    const WAVEFORMATEX* format = type.WaveFormat();
    if (!format || format->nBlockAlign == 0)
        return;
    const int rate = static_cast<int>(format->nSamplesPerSec);
    const REFERENCE_TIME origin = m_segmentStart;
    std::int64_t k = FirstInterval(origin);
    MixAccumulator mix;
    bool first = true;
    while (!m_stopThread) {
        REFERENCE_TIME t = 0, next = 0;
        if (!NextInterval(k, origin, t, next))
            return EndStreaming(true);
        // The length is the difference of two absolute positions, so rounding cannot add up from
        // buffer to buffer. At 48000 Hz, 400000 to 800000 is samples 1920 to 3840, so count is
        // 1920.
        const std::int64_t from = SamplePosition(t, rate);
        const int count = static_cast<int>(SamplePosition(next, rate) - from);
        if (next <= t || count <= 0)
            continue;
        UpdateInputs(t, next, true);
        std::vector<SwitchInputPin*> active;
        for (auto& input : m_inputs)
            if (input->Clip().start < next && input->Clip().stop > t)
                active.push_back(input.get());
        // Waiting comes before taking an output buffer, so none is held while upstream is slow.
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
        if (FAILED(mix.Start(*format, count)))
            return;
        for (SwitchInputPin* input : active)
            input->MixInto(from, mix);
        mix.Write(to);
        for (SwitchInputPin* input : active)
            input->DropAudioBefore(from + count);
        // Times are relative to the segment's start: with origin 10000000, an interval from
        // 10400000 is stamped 400000.
        if (!DeliverBuffer(out, t - origin, next - origin, bytes, first))
            return;
        first = false;
        m_position = next;
    }
}

} // namespace Des
