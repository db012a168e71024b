// The crossbar of an analog card: its inputs (video, then sound) and the
// video and audio decoder outputs that connect to the card's analog inputs.

#include "platform/dshow/capture/device_pins.h"

#include <log4cxx/logger.h>

namespace DShow::Capture {
namespace {

// Models the input switch of an analog card as a filter with analog pins and IAMCrossbar. The
// constructor turns the card's inputs into two fixed lists, inputs and outputs, makes a pin for
// each entry and gives each output a first route. From then on only the routes change, through
// Route, and they are bookkeeping: no samples pass through the pins. CreateCrossbarFilter checks
// that the card is there before it builds the filter.
log4cxx::LoggerPtr CrossbarLog() { return log4cxx::Logger::getLogger("DShow.Capture.Crossbar"); }

// Describes one input or output as IAMCrossbar reports it; the pin object itself is kept apart in
// m_pins.
struct CrossbarPin {
    bool video = true;
    LONG physical = 0;
    // An index into the same list as this entry, so an input points to an input and an output to
    // an output; -1 means no partner.
    LONG related = -1;
    std::wstring name;
};

// Any type other than the two named here counts as a tuner.
LONG VideoConnector(const std::string& type)
{
    if (type == "composite")
        return PhysConn_Video_Composite;
    if (type == "svideo")
        return PhysConn_Video_SVideo;
    return PhysConn_Video_Tuner;
}

std::wstring ConnectorName(LONG physical)
{
    switch (physical) {
    case PhysConn_Video_Composite: return L"Video Composite";
    case PhysConn_Video_SVideo: return L"Video SVideo";
    case PhysConn_Video_Tuner: return L"Video Tuner";
    case PhysConn_Audio_Line: return L"Audio Line";
    case PhysConn_Audio_Tuner: return L"Audio Tuner";
    case PhysConn_Video_VideoDecoder: return L"Video Decoder";
    // Stands for the audio decoder output, the one remaining connector that the constructor uses.
    default: return L"Audio Decoder";
    }
}

// A crossbar output: offers its analog type, one tiny buffer (nothing streams).
class CrossbarOutputPin final : public CBaseOutputPin {
public:
    CrossbarOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name, REFGUID major)
        : CBaseOutputPin(L"Crossbar output", filter, lock, hr, name), m_major(major)
    {
    }
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        return type && IsEqualGUID(type->majortype, m_major) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override { return AnalogType(m_major, position, type); }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        // Connecting an output pin includes agreeing on an allocator, so a minimal one is
        // requested although nothing is sent. The alignment is raised to at least 1 because the
        // standard allocator refuses 0.
        request->cBuffers = 1;
        request->cbBuffer = 1;
        request->cbAlign = std::max<LONG>(request->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }

private:
    GUID m_major;
};

// The filter's pins are numbered inputs first, then outputs, while IAMCrossbar counts each kind
// from 0. With three inputs, crossbar output 1 is filter pin 4.
class CrossbarFilter final : public CBaseFilter, public IAMCrossbar {
public:
    CrossbarFilter(const Devices::Device& card, HRESULT* hr)
        : CBaseFilter(L"Crossbar", nullptr, &m_lock, CLSID_Proxy, hr)
    {
        std::vector<LONG> audioOf;
        // The video inputs go in first and in the card's order, so an entry's index here equals
        // its index in card.inputs. The second loop relies on that to link sound to picture.
        for (const Devices::CrossbarInput& in : card.inputs) {
            audioOf.push_back(-1);
            m_inputs.push_back({true, VideoConnector(in.type), -1, {}});
        }
        for (size_t i = 0; i < card.inputs.size(); ++i) {
            const std::string& audio = card.inputs[i].audio;
            if (audio.empty())
                continue;
            // The sound input is appended, so its index is the list's size before the push. For a
            // composite input with line sound followed by S-Video, the sound gets index 2 with
            // related 0, and input 0 gets related 2.
            const LONG index = static_cast<LONG>(m_inputs.size());
            m_inputs.push_back({false, audio == "tuner" ? PhysConn_Audio_Tuner : PhysConn_Audio_Line,
                                static_cast<LONG>(i), {}});
            m_inputs[i].related = index;
        }
        // The list is longer than the card's only if some input has sound; without any, there is
        // no audio output and the video output has no partner.
        const bool sound = m_inputs.size() > card.inputs.size();
        m_outputs.push_back({true, PhysConn_Video_VideoDecoder, sound ? 1 : -1, {}});
        if (sound)
            m_outputs.push_back({false, PhysConn_Audio_AudioDecoder, 0, {}});

        // Pin constructors report failure through this variable, and it is copied to hr only when
        // it has failed, so an error already set by the base class isn't overwritten with success.
        HRESULT local = S_OK;
        for (size_t i = 0; i < m_inputs.size(); ++i) {
            CrossbarPin& p = m_inputs[i];
            // Gives names such as "0: Video Composite In". The number is the crossbar index, which
            // keeps names distinct when two inputs share a connector type.
            p.name = std::to_wstring(i) + L": " + ConnectorName(p.physical) + L" In";
            m_pins.push_back(std::make_unique<AnalogInputPin>(
                this, &m_lock, &local, p.name.c_str(), p.video ? MEDIATYPE_AnalogVideo : MEDIATYPE_AnalogAudio,
                p.video ? PIN_CATEGORY_ANALOGVIDEOIN : PIN_CATEGORY_CAPTURE));
        }
        for (size_t i = 0; i < m_outputs.size(); ++i) {
            CrossbarPin& p = m_outputs[i];
            p.name = std::to_wstring(i) + L": " + ConnectorName(p.physical) + L" Out";
            m_pins.push_back(std::make_unique<CrossbarOutputPin>(
                this, &m_lock, &local, p.name.c_str(), p.video ? MEDIATYPE_AnalogVideo : MEDIATYPE_AnalogAudio));
            // Each output starts on the first input of its kind.
            m_routes.push_back(-1);
            // The loop stops once the route is no longer negative, so the lowest matching input
            // wins. For the card with inputs composite, S-Video and line, video starts on 0 and
            // audio on 2. The route stays -1 if there is no input of that kind.
            for (size_t j = 0; j < m_inputs.size() && m_routes.back() < 0; ++j)
                if (m_inputs[j].video == p.video)
                    m_routes.back() = static_cast<LONG>(j);
        }
        if (hr && FAILED(local))
            *hr = local;
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        // IAMCrossbar is answered here and everything else by the base class; GetInterface adds
        // the caller's reference.
        if (IsEqualIID(iid, IID_IAMCrossbar))
            return GetInterface(static_cast<IAMCrossbar*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    int GetPinCount() override { return static_cast<int>(m_pins.size()); }
    // The pointer comes without an added reference, as the base class expects; m_pins keeps
    // ownership. An index out of range gives null.
    CBasePin* GetPin(int index) override
    {
        return index >= 0 && static_cast<size_t>(index) < m_pins.size() ? m_pins[static_cast<size_t>(index)].get()
                                                                         : nullptr;
    }

    STDMETHODIMP get_PinCounts(LONG* outputs, LONG* inputs) override
    {
        if (!outputs || !inputs)
            return E_POINTER;
        *outputs = static_cast<LONG>(m_outputs.size());
        *inputs = static_cast<LONG>(m_inputs.size());
        return S_OK;
    }
    // S_FALSE means that both indexes are valid but one is video and the other sound. It needs no
    // lock, because the two lists don't change after construction.
    STDMETHODIMP CanRoute(LONG output, LONG input) override
    {
        if (!ValidOutput(output) || !ValidInput(input))
            return E_INVALIDARG;
        return m_outputs[static_cast<size_t>(output)].video == m_inputs[static_cast<size_t>(input)].video ? S_OK
                                                                                                          : S_FALSE;
    }
    STDMETHODIMP Route(LONG output, LONG input) override
    {
        const HRESULT hr = CanRoute(output, input);
        if (hr != S_OK) {
            LOG4CXX_INFO(CrossbarLog(), "Route(): output " << output << " cannot take input " << input);
            // S_FALSE would pass a SUCCEEDED test, so a mismatch of kinds becomes E_FAIL, while a
            // bad index keeps E_INVALIDARG.
            return hr == S_FALSE ? E_FAIL : hr;
        }
        CAutoLock lock(&m_lock);
        // Changes this output alone. Sound doesn't follow the picture: a caller that wants both
        // must look up the related input and route the audio output as well.
        m_routes[static_cast<size_t>(output)] = input;
        return S_OK;
    }
    // The reported input is -1 for an output that found no input of its kind at construction.
    STDMETHODIMP get_IsRoutedTo(LONG output, LONG* input) override
    {
        if (!input)
            return E_POINTER;
        if (!ValidOutput(output))
            return E_INVALIDARG;
        CAutoLock lock(&m_lock);
        *input = m_routes[static_cast<size_t>(output)];
        return S_OK;
    }
    STDMETHODIMP get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* physicalType) override
    {
        if (!related || !physicalType)
            return E_POINTER;
        // The index is checked against the list that isInput selects, since the two usually differ
        // in length.
        if (isInput ? !ValidInput(index) : !ValidOutput(index))
            return E_INVALIDARG;
        const CrossbarPin& p = (isInput ? m_inputs : m_outputs)[static_cast<size_t>(index)];
        *related = p.related;
        *physicalType = p.physical;
        return S_OK;
    }

private:
    bool ValidInput(LONG i) const { return i >= 0 && static_cast<size_t>(i) < m_inputs.size(); }
    bool ValidOutput(LONG i) const { return i >= 0 && static_cast<size_t>(i) < m_outputs.size(); }

    // Guards m_routes and is also the lock handed to the base filter and the pins. It is declared
    // before m_pins, so it is destroyed after the pins that point to it.
    CCritSec m_lock;
    std::vector<CrossbarPin> m_inputs;
    std::vector<CrossbarPin> m_outputs;
    // Indexed by output, with the input as value; several outputs could hold the same input.
    std::vector<LONG> m_routes;
    std::vector<std::unique_ptr<CBasePin>> m_pins;
};

} // namespace

HRESULT CreateCrossbarFilter(const std::string& deviceId, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const Devices::Device* card = Devices::CurrentMachine().Find(deviceId);
    // An id that is unknown, belongs to another kind of device or isn't present gives the same
    // error, so the caller can't tell these cases apart.
    if (!card || card->kind != Devices::Kind::Analog || !Devices::IsPresent(deviceId))
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    // The card is read only in the constructor, which copies what it needs, so the filter doesn't
    // depend on the model's object afterwards.
    return CreateFilter<CrossbarFilter>(iid, object, *card);
}

} // namespace DShow::Capture
