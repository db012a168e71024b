/*
 * Yields the computer's own sound as 16-bit PCM addressed by sample number on the media clock. A
 * Loopback from FindLoopback has no recording; StartLoopback may attach one, and from then on
 * LoopbackLevelAt and RenderLoopback read that recording rather than the sound made from the
 * device's signal. LoopbackPosition turns a media time into a sample number, and LoopbackStream
 * chooses where each buffer starts so that consecutive buffers join. Trouble with a device ends in
 * silence or full volume, not in an error code.
 */
#include "platform/outside/qvxrec3/system_sound.h"
#include "platform/audio/mmsystem.h"
#include "platform/devices/devices.h"
#include "platform/devices/patterns.h"
#include "platform/devices/producer.h"
#include "platform/devices/loopback_sound.h"
#include "platform/devices/signals.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"

#include <cmath>
#include <log4cxx/logger.h>

namespace Qvxrec3 {
namespace {

log4cxx::LoggerPtr SystemSoundLog() { return log4cxx::Logger::getLogger("Qvxrec3.SystemSound"); }

} // namespace

// The first present loopback in the machine's device order wins. Without one the id stays empty,
// which the functions below test for.
Loopback FindLoopback()
{
    for (const Devices::Device& d : Devices::CurrentMachine().devices)
        if (d.kind == Devices::Kind::Loopback && Devices::IsPresent(d.id))
            return Loopback{d.id, d.card, nullptr};
    return {};
}

double SpeakerVolume(const std::string& card)
{
    // The card's place among the present cards serves as the mixer number; an unknown card leaves
    // index equal to the size and is never opened.
    const auto cards = Devices::PresentCards();
    UINT index = 0;
    while (index < cards.size() && cards[index]->id != card)
        ++index;
    HMIXER mixer = nullptr;
    if (index == cards.size() || mixerOpen(&mixer, index, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR)
        return 1.0;
    double volume = 1.0;
    MIXERLINEW line{};
    line.cbStruct = sizeof line;
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    MIXERCONTROLW control{};
    control.cbStruct = sizeof control;
    MIXERLINECONTROLSW controls{};
    controls.cbStruct = sizeof controls;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof control;
    controls.pamxctrl = &control;
    auto* object = reinterpret_cast<HMIXEROBJ>(mixer);
    // The speakers' line gives the line id, that gives the volume control's id, and that its
    // value. A step that fails leaves the volume at 1.0, and the mixer is closed on each of these
    // paths.
    if (mixerGetLineInfoW(object, &line, MIXER_GETLINEINFOF_COMPONENTTYPE | MIXER_OBJECTF_HMIXER) == MMSYSERR_NOERROR) {
        controls.dwLineID = line.dwLineID;
        if (mixerGetLineControlsW(object, &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE | MIXER_OBJECTF_HMIXER) == MMSYSERR_NOERROR) {
            MIXERCONTROLDETAILS_UNSIGNED value{};
            MIXERCONTROLDETAILS details{};
            details.cbStruct = sizeof details;
            details.dwControlID = control.dwControlID;
            details.cChannels = 1;
            details.cbDetails = sizeof value;
            details.paDetails = &value;
            // The control's own bounds become 0..1: with bounds 0..65535 a value of 32768 gives
            // about 0.5. Equal bounds are refused below, as they would divide by zero.
            const double low = control.Bounds.dwMinimum, high = control.Bounds.dwMaximum;
            if (mixerGetControlDetailsW(object, &details, MIXER_GETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER) == MMSYSERR_NOERROR &&
                high > low)
                volume = std::clamp((value.dwValue - low) / (high - low), 0.0, 1.0);
        }
    }
    mixerClose(mixer);
    return volume;
}

void StartLoopback(Loopback& loopback, DWORD rate, WORD channels)
{
    // Let go of first, so an earlier recording does not outlive a call that finds no device id.
    loopback.live.reset();
    if (loopback.id.empty())
        return;
    std::unique_ptr<Devices::LoopbackRecording> recording;
    if (FAILED(Devices::LoopbackRecording::Start(loopback.id, Devices::PcmFormat{rate, channels, 16}, recording)))
        LOG4CXX_WARN(SystemSoundLog(), "StartLoopback(): " << loopback.id << " does not record; the system sound is silence");
    loopback.live = std::move(recording);
}

int LoopbackLevelAt(const Loopback& loopback, std::int64_t time)
{
    if (loopback.id.empty())
        return 0;
    if (!loopback.live)
        return Devices::LoopbackLevel(loopback.id, time);
    if (!Devices::IsPresent(loopback.id) || loopback.live->Failed())
        return 0;
    // The peak of the 100 ms captured up to the time (or as far as captured).
    const Devices::PcmFormat& format = loopback.live->Format();
    // The window ends at the time asked for or at the last captured sample, whichever is earlier.
    // At 22050 Hz a time of 10000000 is sample 22050, so the 2205 frames from 19845 on are
    // measured.
    const std::int64_t at = LoopbackPosition(format.rate, time);
    const std::int64_t end = std::min(at, loopback.live->End());
    const std::size_t frames = format.rate / 10;
    std::vector<std::int16_t> pcm(frames * format.channels);
    loopback.live->Render(end - static_cast<std::int64_t>(frames), frames, reinterpret_cast<std::uint8_t*>(pcm.data()));
    int peak = 0;
    // -32768 has no positive counterpart in 16 bits and counts as 32767, so the peak stays within
    // the divisor below. A peak of 16384 gives level 50.
    for (std::int16_t v : pcm)
        peak = std::max(peak, v == -32768 ? 32767 : std::abs(int{v}));
    return static_cast<int>(std::lround(peak * 100.0 / 32767.0));
}

void RenderLoopback(const Loopback& loopback, DWORD rate, WORD channels, std::int64_t first, std::size_t frames,
                    std::vector<std::int16_t>& out)
{
    // Zeros first: each early return below then leaves a full buffer of silence.
    out.assign(frames * channels, 0);
    if (loopback.live) {
        if (!Devices::IsPresent(loopback.id))
            return;
        const Devices::LoopbackRecording& live = *loopback.live;
        const std::int64_t end = first + static_cast<std::int64_t>(frames);
        // What the monitor heard reaches us a fragment or two later, and
        // later on a busy machine; a source gives its sound in blocks of at
        // most two seconds, so what has not come by then is not coming.
        live.AwaitEnd(end, 2000);
        // Nothing is resampled or remixed here; a recording in another format gives silence.
        if (live.Format().rate == rate && live.Format().channels == channels)
            live.Render(first, frames, reinterpret_cast<std::uint8_t*>(out.data()));
        return;
    }
    const Devices::Device* device = loopback.id.empty() ? nullptr : Devices::CurrentMachine().Find(loopback.id);
    if (!device || !Devices::IsPresent(loopback.id))
        return;
    // The source is made anew on each call, so only the sample number first ties one buffer to the
    // next.
    std::unique_ptr<Devices::SignalSource> source;
    const Devices::PcmFormat format{rate, channels, 16};
    if (FAILED(Devices::SignalSource::Create(Devices::CurrentSignal(*device, nullptr), loopback.id, format,
                                             Devices::MachineFolder(), source))) {
        LOG4CXX_WARN(SystemSoundLog(), "RenderLoopback(): the system sound cannot be played; silence");
        return;
    }
    source->Render(first, frames, reinterpret_cast<std::uint8_t*>(out.data()));
}

void Scale(std::vector<std::int16_t>& pcm, double factor)
{
    // Scaling only attenuates: a factor from 0 up to 1 cannot push a sample out of the 16-bit
    // range.
    if (factor >= 1.0)
        return;
    for (std::int16_t& s : pcm)
        s = static_cast<std::int16_t>(std::lround(s * factor));
}

std::int64_t LoopbackPosition(DWORD rate, std::int64_t time)
{
    // The product is taken in 128 bits: at 48000 Hz a 64-bit one would overflow after some 222
    // days of media time. The division drops the fraction, so two neighbouring buffers may differ
    // by one frame in length.
    return static_cast<std::int64_t>(static_cast<__int128>(time) * rate / 10000000);
}

std::int64_t LoopbackStream::Next(std::int64_t deviceEnd, std::int64_t frames, std::int64_t activeEnd)
{
    constexpr std::int64_t kStepEvery = 10000000;   // one second
    // m_next is where the coming buffer starts. With m_next and frames both 2205 and deviceEnd
    // 4415 the drift is 5: if a second has passed since the last step, the buffer starts at 2206
    // and the other 4 samples are left to later steps.
    if (!m_placed) {
        m_placed = true;
        m_next = deviceEnd - frames;
        // The second is counted from the placement too, so no correction comes right after it.
        m_lastStep = activeEnd;
    } else if (const std::int64_t drift = deviceEnd - (m_next + frames);
               (drift > 1 || drift < -1) && activeEnd - m_lastStep >= kStepEvery) {
        // Rounding of the two clocks moves them one sample apart; more is drift.
        m_lastStep = activeEnd;
        if (drift > 0) {
            ++m_next;
            ++m_removed;
        } else {
            --m_next;
            ++m_inserted;
        }
        LOG4CXX_DEBUG(SystemSoundLog(), "Next(): the system sound is " << drift << " samples off the media clock; one sample "
                                    << (drift > 0 ? "skipped" : "repeated") << " (" << m_inserted << " repeated, "
                                    << m_removed << " skipped so far)");
    }
    const std::int64_t first = m_next;
    m_next += frames;
    return first;
}

} // namespace Qvxrec3
