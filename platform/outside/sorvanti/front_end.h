#pragma once
// What the DV front end and the mixed source share: a filter that binds a
// capture device of the system's record into its own graph, takes the
// device's streams on input pins and hands video and PCM on through output
// pins it adds as it is configured; the frame grid that thins video to a
// rate; and PCM made from the device's sound, timed by sample count.

#include "platform/av/convert.h"
#include "platform/com/comptr.h"
#include "platform/dshow/filters.h"
#include "platform/outside/sorvanti/sorvanti.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Sorvanti {

// Passes one frame per period of a rate: a frame is due from a quarter
// period before its grid point (so jitter does not drop frames), and a grid
// point is used once.
class FrameGrid {
public:
    void SetRate(double rate) { m_period = 1e7 / rate; }
    void Reset() { m_nextSlot = 0; }
    // True when a frame starting at start is due; *grid is its grid time.
    bool Due(REFERENCE_TIME start, REFERENCE_TIME* grid = nullptr);
    double Period() const { return m_period; }

private:
    double m_period = 1e7 / 30;
    LONGLONG m_nextSlot = 0;
};

// The device record as the module keeps it: its own copy, made and freed by
// the system's record functions, with the values the filters read.
class DeviceRecord {
public:
    DeviceRecord() = default;
    ~DeviceRecord();
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    // E_UNEXPECTED without record functions, E_POINTER for none,
    // E_OUTOFMEMORY when no copy can be made.
    HRESULT Set(const DunveyDsUtils::CSystemDevice* device);
    // Copies the kept record into device (E_UNEXPECTED when none is kept).
    HRESULT CopyTo(DunveyDsUtils::CSystemDevice* device) const;
    bool Empty() const { return !m_copy; }
    const std::wstring& Path() const { return m_path; }
    const std::wstring& Name() const { return m_name; }
    struct Route {
        std::wstring path;
        long videoIn = -1, videoOut = -1, audioIn = -1, audioOut = -1;
    };
    // The crossbar routes, the card's own crossbar first.
    const std::vector<Route>& Routes() const { return m_routes; }

private:
    DunveyDsUtils::CSystemDevice* m_copy = nullptr;
    std::wstring m_path, m_name;
    std::vector<Route> m_routes;
};

// PCM 8 or 16 bits, 1-2 channels, 8-96 kHz, consistent block sizes.
bool UsablePcm(const WAVEFORMATEX& format);

// The filter of a category whose DevicePath is path (case ignored), bound;
// VFW_E_NOT_FOUND when the machine has none.
HRESULT BindDeviceByPath(REFCLSID category, const std::wstring& path, CComPtr<IBaseFilter>& filter);
// The pins of filter of a direction, in order.
std::vector<CComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction);
// True when pin offers a type of major type major.
bool OffersMajorType(IPin* pin, REFGUID major);

class FrontEndFilter;

// An input: its types and samples go to the filter.
class FrontEndInput : public CBaseInputPin {
public:
    FrontEndInput(FrontEndFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name, int id);
    HRESULT CheckMediaType(const CMediaType* type) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    int Id() const { return m_id; }

private:
    FrontEndFilter* m_owner;
    int m_id;
};

// An output of one type, fixed when the pin is made.
class FrontEndOutput : public CBaseOutputPin {
public:
    FrontEndOutput(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name, const CMediaType& type);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    STDMETHODIMP Notify(IBaseFilter*, Quality) override { return E_NOTIMPL; }
    // Copies size bytes into a sample of the output's allocator and delivers
    // it; S_OK without doing anything while unconnected.
    HRESULT Send(const BYTE* data, size_t size, REFERENCE_TIME start, REFERENCE_TIME stop, bool discontinuity);
    const CMediaType& Type() const { return m_type; }
    bool IsAudio() const { return IsEqualGUID(*m_type.Type(), MEDIATYPE_Audio); }

private:
    CMediaType m_type;
};

// PCM in one format made into another (or passed when they are equal),
// timed from the first block by the samples delivered.
class PcmStream {
public:
    // E_INVALIDARG for formats that are not PCM 8/16-bit, 1-2 channels.
    HRESULT Open(const WAVEFORMATEX& in, const WAVEFORMATEX& out);
    void Restart() { m_samples = 0; m_first.reset(); }
    // Converts count samples per channel and delivers them through pin.
    HRESULT Deliver(FrontEndOutput* pin, const BYTE* data, int count, REFERENCE_TIME start);

private:
    WAVEFORMATEX m_in{}, m_out{};
    std::unique_ptr<Av::Resampler> m_resampler;
    std::vector<BYTE> m_buffer;
    std::optional<REFERENCE_TIME> m_first;
    LONGLONG m_samples = 0;
};

// Inputs and outputs made as the filter is configured; the graph's
// filters found and added through the graph the filter belongs to.
class FrontEndFilter : public CBaseFilter {
public:
    FrontEndFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid);
    ~FrontEndFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int index) override;
    STDMETHODIMP Pause() override;

    // Hooks of the inputs.
    virtual HRESULT CheckInput(int id, const CMediaType* type) = 0;
    virtual HRESULT ReceiveOn(int id, IMediaSample* sample) = 0;
    void EndOfStreamOn(int id);
    void FlushOn(bool begin);

protected:
    // Called under the filter lock as the filter leaves the stopped state.
    virtual void StartStreaming()
    {
        m_grid.Reset();
        m_pcm.Restart();
        m_droppedLogged = false;
    }
    FrontEndInput* AddInput(LPCWSTR name, int id);
    FrontEndOutput* AddOutput(LPCWSTR name, const CMediaType& type);
    // Removes an output (unconnected only).
    void RemoveOutput(FrontEndOutput* pin);
    // Adds filter to the graph under name (another name when it is taken).
    HRESULT AddToGraph(IBaseFilter* filter, const std::wstring& name);
    HRESULT ConnectPins(IPin* output, IPin* input);
    // VFW_E_NOT_IN_GRAPH, VFW_E_NOT_STOPPED or S_OK: may the front end be connected now.
    HRESULT CanConnect();
    // Logs and counts a short or unusable sample.
    void DropSample(const char* function, const char* why);
    // The control calls both front ends share.
    HRESULT SetRecord(const DunveyDsUtils::CSystemDevice* device);
    // Null: none (or as the device gives it); else usable PCM only.
    HRESULT SetWantedSound(const WAVEFORMATEX* format);

    CCritSec m_lock;
    std::mutex m_config; // the settings and the pins' making; never held by streaming
    std::mutex m_stream; // held while a sample is turned into outputs
    std::vector<std::unique_ptr<CBasePin>> m_pins;
    std::vector<FrontEndInput*> m_inputs;
    std::vector<FrontEndOutput*> m_outputs;
    DeviceRecord m_device;
    std::optional<WAVEFORMATEX> m_wantAudio;
    // Streaming, under m_stream: video thinned to the rate, sound made PCM.
    FrameGrid m_grid;
    PcmStream m_pcm;
    bool m_droppedLogged = false;
};

// A front end answering its control interface, with the two calls both
// controls have.
template <class Control>
class ControlledFrontEnd : public FrontEndFilter, public Control {
public:
    using FrontEndFilter::FrontEndFilter;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, Com::IidOf<Control>()))
            return GetInterface(static_cast<Control*>(this), object);
        return FrontEndFilter::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE SetDevice(const DunveyDsUtils::CSystemDevice* device) override
    {
        return SetRecord(device);
    }
    HRESULT STDMETHODCALLTYPE SetWantAudio(const WAVEFORMATEX* format) override { return SetWantedSound(format); }
};

} // namespace Sorvanti
