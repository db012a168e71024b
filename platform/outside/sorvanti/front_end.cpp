/*
 * Holds what the front end filters share: device lookup, a kept copy of the device record, pins,
 * and PCM output. Input pins hand type checks, samples, end of stream and flushes to the owning
 * FrontEndFilter by their id or as a whole; output pins offer one fixed type and copy data into
 * their own buffers through Send. PcmStream sits in front of an output pin, resampling where
 * formats differ and stamping times by counting samples. Settings are guarded by m_config,
 * streaming by m_stream, and the pin list and filter state by m_lock.
 */
#include "platform/outside/sorvanti/front_end.h"

#include "platform/com/property_bag.h"
#include "platform/com/variant.h"
#include "platform/dshow/capture/capture.h"
#include "platform/mmtypes/dshow_guids.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>

namespace Sorvanti {
namespace {

log4cxx::LoggerPtr FrontEndLog() { return log4cxx::Logger::getLogger("Sorvanti.FrontEnd"); }

// Compares without regard to case, one character at a time.
bool SameText(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

// Gives an empty string when the bag cannot be opened, the property is missing or it is not text;
// the variant starts out empty, so a failed read needs no test of its own.
std::wstring BagText(IMoniker* moniker, LPCOLESTR name)
{
    CComPtr<IPropertyBag> bag;
    CComVariant value;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))))
        bag->Read(name, &value, nullptr);
    return value.vt == VT_BSTR && value.bstrVal ? std::wstring(value.bstrVal) : std::wstring();
}

Av::SoundFormat SoundOf(const WAVEFORMATEX& f)
{
    return {static_cast<int>(f.nSamplesPerSec), f.nChannels,
            f.wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16};
}

} // namespace

// The block size must agree with channels and width, for example 2 * 16 / 8 = 4. It is therefore
// never zero in an accepted format, and code that divides by it or sizes buffers with it can rely
// on that.
bool UsablePcm(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nChannels >= 1 &&
           f.nChannels <= 2 && f.nSamplesPerSec >= 8000 && f.nSamplesPerSec <= 96000 &&
           f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

bool FrameGrid::Due(REFERENCE_TIME start, REFERENCE_TIME* grid)
{
    // A frame may come up to a quarter period early. With a period of 400000 and slot 1 next, the
    // limit is 300000: a start of 200000 is refused, while 310000 passes and takes slot 1, whose
    // grid time is 400000.
    if (static_cast<double>(start) < m_nextSlot * m_period - m_period / 4)
        return false;
    const LONGLONG slot = std::llround(static_cast<double>(start) / m_period);
    // After a gap the grid jumps ahead instead of letting a burst catch up: with slot 1 next and a
    // period of 400000, a start of 2000000 takes slot 5 and makes 6 the next. Taking the larger
    // value keeps the slot from moving back.
    m_nextSlot = std::max(m_nextSlot, slot) + 1;
    if (grid)
        *grid = static_cast<REFERENCE_TIME>(std::llround(slot * m_period));
    return true;
}

// Set stores a copy only after finding the function table, so the table is not tested again here.
DeviceRecord::~DeviceRecord()
{
    if (m_copy)
        DeviceRecords()->destroy(m_copy);
}

HRESULT DeviceRecord::Set(const DunveyDsUtils::CSystemDevice* device)
{
    const DeviceRecordFunctions* records = DeviceRecords();
    if (!records)
        return E_UNEXPECTED;
    if (!device)
        return E_POINTER;
    // Cloned before the old copy is destroyed, so a failed clone leaves the former record in
    // place.
    DunveyDsUtils::CSystemDevice* copy = records->clone(device);
    if (!copy)
        return E_OUTOFMEMORY;
    if (m_copy)
        records->destroy(m_copy);
    m_copy = copy;
    const wchar_t* path = records->devicePath(copy);
    const wchar_t* name = records->friendlyName(copy);
    m_path = path ? path : L"";
    m_name = name ? name : L"";
    m_routes.clear();
    CrossbarRoute route{};
    // The crossbar function is optional. Levels are read from 0 until one is refused, at most
    // eight, which also bounds a table that never refuses.
    for (int level = 0; records->crossbar && level < 8 && records->crossbar(copy, level, &route); ++level)
        m_routes.push_back({route.devicePath ? route.devicePath : L"", route.videoIn, route.videoOut, route.audioIn,
                            route.audioOut});
    return S_OK;
}

// Writes into an object the caller provides and keeps; the stored copy stays with this record.
HRESULT DeviceRecord::CopyTo(DunveyDsUtils::CSystemDevice* device) const
{
    if (!device)
        return E_POINTER;
    if (!m_copy)
        return E_UNEXPECTED;
    return DeviceRecords()->copy(m_copy, device) ? S_OK : E_FAIL;
}

HRESULT BindDeviceByPath(REFCLSID category, const std::wstring& path, CComPtr<IBaseFilter>& filter)
{
    filter.Release();
    CComPtr<ICreateDevEnum> devices;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devices));
    if (FAILED(hr))
        return hr;
    CComPtr<IEnumMoniker> list;
    // An enumerator for an empty category comes back as S_FALSE with a null list, so success alone
    // is not enough. The empty path is refused because BagText gives the same for a device without
    // a path, and the two would match.
    if (path.empty() || devices->CreateClassEnumerator(category, &list, 0) != S_OK)
        return VFW_E_NOT_FOUND;
    for (;;) {
        CComPtr<IMoniker> moniker;
        ULONG fetched = 0;
        if (list->Next(1, &moniker, &fetched) != S_OK)
            return VFW_E_NOT_FOUND;
        if (SameText(BagText(moniker, L"DevicePath"), path))
            return moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    }
}

std::vector<CComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction)
{
    std::vector<CComPtr<IPin>> found;
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)))
        return found;
    for (;;) {
        // Declared inside the loop so that each pass starts with an empty pointer and releases the
        // pin it fetched.
        CComPtr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, &pin, &fetched) != S_OK)
            return found;
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
            found.push_back(pin);
    }
}

bool OffersMajorType(IPin* pin, REFGUID major)
{
    CComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(&types)))
        return false;
    for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &type, &fetched) != S_OK)
            return false;
        // Compared before the type is freed, as the result is needed afterwards.
        const bool match = IsEqualGUID(type->majortype, major);
        DeleteMediaType(type);
        if (match)
            return true;
    }
}

FrontEndInput::FrontEndInput(FrontEndFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name, int id)
    : CBaseInputPin(L"front end input", filter, lock, hr, name), m_owner(filter), m_id(id)
{
}

HRESULT FrontEndInput::CheckMediaType(const CMediaType* type) { return m_owner->CheckInput(m_id, type); }

STDMETHODIMP FrontEndInput::Receive(IMediaSample* sample)
{
    // The base class checks first whether the pin can take samples. While flushing it answers
    // S_FALSE, which must go back upstream without the sample reaching the owner.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return m_owner->ReceiveOn(m_id, sample);
}

STDMETHODIMP FrontEndInput::EndOfStream()
{
    m_owner->EndOfStreamOn(m_id);
    return S_OK;
}

STDMETHODIMP FrontEndInput::BeginFlush()
{
    // The input is closed first, so no new sample gets in while the outputs flush. EndFlush goes
    // the other way round and reopens the input last.
    HRESULT hr = CBaseInputPin::BeginFlush();
    m_owner->FlushOn(true);
    return hr;
}

STDMETHODIMP FrontEndInput::EndFlush()
{
    m_owner->FlushOn(false);
    return CBaseInputPin::EndFlush();
}

FrontEndOutput::FrontEndOutput(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name,
                               const CMediaType& type)
    : CBaseOutputPin(L"front end output", filter, lock, hr, name), m_type(type)
{
}

HRESULT FrontEndOutput::CheckMediaType(const CMediaType* type)
{
    // Equality covers the type GUIDs and the format block, so downstream cannot negotiate any
    // variation.
    return *type == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT FrontEndOutput::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_type);
}

HRESULT FrontEndOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    LONG bytes = static_cast<LONG>(m_type.GetSampleSize());
    if (IsAudio() && m_type.FormatLength() >= sizeof(WAVEFORMATEX)) { // half a second, as PcmStream sends it
        const auto* format = reinterpret_cast<const WAVEFORMATEX*>(m_type.Format());
        // Must stay in step with the piece size in PcmStream::Deliver, or Send fails for want of
        // room. At 48000 Hz with 4-byte blocks this is 24000 * 4 = 96000 bytes.
        bytes = static_cast<LONG>(std::max<DWORD>(1, format->nSamplesPerSec / 2) * format->nBlockAlign);
    }
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max(request->cbBuffer, bytes);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

HRESULT FrontEndOutput::Send(const BYTE* data, size_t size, REFERENCE_TIME start, REFERENCE_TIME stop,
                             bool discontinuity)
{
    // An output nobody uses counts as success, so it does not stop the other outputs.
    if (!IsConnected() || !m_pAllocator)
        return S_OK;
    CComPtr<IMediaSample> sample;
    // May wait until downstream gives a buffer back.
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE* target = nullptr;
    sample->GetPointer(&target);
    if (static_cast<size_t>(sample->GetSize()) < size)
        return E_FAIL;
    std::memcpy(target, data, size);
    sample->SetActualDataLength(static_cast<LONG>(size));
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(discontinuity);
    return Deliver(sample);
}

HRESULT PcmStream::Open(const WAVEFORMATEX& in, const WAVEFORMATEX& out)
{
    if (!UsablePcm(in) || !UsablePcm(out))
        return E_INVALIDARG;
    m_in = in;
    m_out = out;
    m_resampler.reset();
    Restart();
    // Equal formats need no resampler, and Deliver then sends the caller's data directly. The
    // comparison covers every field, byte rate and cbSize included.
    if (std::memcmp(&in, &out, sizeof in) == 0)
        return S_OK;
    return Av::Resampler::Create(SoundOf(in), SoundOf(out), m_resampler);
}

// Here count is in blocks, not bytes. Only the start of the first delivery is used; while m_first
// is set, later ones are ignored and time runs on by the number of samples sent.
HRESULT PcmStream::Deliver(FrontEndOutput* pin, const BYTE* data, int count, REFERENCE_TIME start)
{
    if (count <= 0)
        return S_OK;
    if (!m_first)
        m_first = start;
    const BYTE* out = data;
    int produced = count;
    if (m_resampler) {
        const int capacity = m_resampler->TargetCapacity(count);
        m_buffer.resize(static_cast<size_t>(capacity) * m_out.nBlockAlign);
        std::uint8_t* target[1] = {m_buffer.data()};
        const std::uint8_t* source[1] = {data};
        HRESULT hr = m_resampler->Convert(source, count, target, capacity, &produced);
        if (FAILED(hr))
            return hr;
        out = m_buffer.data();
    }
    // In pieces the output's buffers hold (half a second each).
    const int piece = std::max<int>(1, static_cast<int>(m_out.nSamplesPerSec / 2));
    // At 44100 Hz, 50000 blocks go out as 22050, 22050 and 5900.
    for (int done = 0; done < produced;) {
        const int count = std::min(piece, produced - done);
        // Both times come from the running total, not from adding up durations, so rounding does
        // not build up and each piece starts exactly where the last one stopped. At 44100 Hz,
        // 22050 samples give 5000000.
        const REFERENCE_TIME from = *m_first + m_samples * 10'000'000LL / m_out.nSamplesPerSec;
        m_samples += count;
        const REFERENCE_TIME to = *m_first + m_samples * 10'000'000LL / m_out.nSamplesPerSec;
        HRESULT hr = pin->Send(out + static_cast<size_t>(done) * m_out.nBlockAlign,
                               static_cast<size_t>(count) * m_out.nBlockAlign, from, to, false);
        if (FAILED(hr))
            return hr;
        done += count;
    }
    return S_OK;
}

FrontEndFilter::FrontEndFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_lock, clsid)
{
}

FrontEndFilter::~FrontEndFilter() = default;

int FrontEndFilter::GetPinCount()
{
    CAutoLock lock(&m_lock);
    return static_cast<int>(m_pins.size());
}

// The pointer is borrowed: m_pins keeps ownership and no reference is added.
CBasePin* FrontEndFilter::GetPin(int index)
{
    CAutoLock lock(&m_lock);
    return index >= 0 && index < static_cast<int>(m_pins.size()) ? m_pins[static_cast<size_t>(index)].get()
                                                                   : nullptr;
}

STDMETHODIMP FrontEndFilter::Pause()
{
    CAutoLock lock(&m_lock);
    // Only a start from stopped prepares streaming; going from running to paused must not reset
    // it. This happens before the base class activates the pins, so it is done before samples
    // arrive. The lock order is m_lock, then m_stream.
    if (m_State == State_Stopped) {
        std::lock_guard<std::mutex> stream(m_stream);
        StartStreaming();
    }
    return CBaseFilter::Pause();
}

void FrontEndFilter::EndOfStreamOn(int)
{
    std::lock_guard<std::mutex> stream(m_stream);
    for (FrontEndOutput* out : m_outputs)
        if (out->IsConnected())
            out->DeliverEndOfStream();
}

// Takes no m_stream lock: EndOfStreamOn holds it while calling downstream, and a flush waiting for
// it could not free a call that is blocked there.
void FrontEndFilter::FlushOn(bool begin)
{
    for (FrontEndOutput* out : m_outputs)
        if (out->IsConnected())
            begin ? out->DeliverBeginFlush() : out->DeliverEndFlush();
}

FrontEndInput* FrontEndFilter::AddInput(LPCWSTR name, int id)
{
    HRESULT hr = S_OK;
    auto pin = std::make_unique<FrontEndInput>(this, &m_lock, &hr, name, id);
    FrontEndInput* raw = pin.get();
    // The typed list only borrows the pin; m_pins owns it. The new pin version tells existing
    // enumerators that their list is out of date.
    m_inputs.push_back(raw);
    m_pins.push_back(std::move(pin));
    IncrementPinVersion();
    return raw;
}

FrontEndOutput* FrontEndFilter::AddOutput(LPCWSTR name, const CMediaType& type)
{
    HRESULT hr = S_OK;
    auto pin = std::make_unique<FrontEndOutput>(this, &m_lock, &hr, name, type);
    FrontEndOutput* raw = pin.get();
    m_outputs.push_back(raw);
    m_pins.push_back(std::move(pin));
    IncrementPinVersion();
    return raw;
}

// A connected pin is left alone. Otherwise the pin is destroyed here and the caller's pointer is
// no longer valid.
void FrontEndFilter::RemoveOutput(FrontEndOutput* pin)
{
    if (!pin || pin->IsConnected())
        return;
    std::erase(m_outputs, pin);
    std::erase_if(m_pins, [&](const std::unique_ptr<CBasePin>& p) { return p.get() == pin; });
    IncrementPinVersion();
}

HRESULT FrontEndFilter::AddToGraph(IBaseFilter* filter, const std::wstring& name)
{
    HRESULT hr = m_pGraph->AddFilter(filter, name.c_str());
    // With a null name the graph makes up one of its own. Other success codes are folded into S_OK
    // below.
    if (hr == VFW_E_DUPLICATE_NAME)
        hr = m_pGraph->AddFilter(filter, nullptr);
    return FAILED(hr) ? hr : S_OK;
}

// A direct connection, without helper filters in between; the null type leaves the choice to the
// pins.
HRESULT FrontEndFilter::ConnectPins(IPin* output, IPin* input) { return m_pGraph->ConnectDirect(output, input, nullptr); }

// Comes before AddToGraph and ConnectPins, which use m_pGraph without testing it.
HRESULT FrontEndFilter::CanConnect()
{
    if (!m_pGraph)
        return VFW_E_NOT_IN_GRAPH;
    if (m_State != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (m_device.Empty())
        return E_UNEXPECTED;
    return S_OK;
}

HRESULT FrontEndFilter::SetRecord(const DunveyDsUtils::CSystemDevice* device)
{
    std::lock_guard<std::mutex> config(m_config);
    return m_device.Set(device);
}

HRESULT FrontEndFilter::SetWantedSound(const WAVEFORMATEX* format)
{
    if (format && !UsablePcm(*format))
        return E_INVALIDARG;
    std::lock_guard<std::mutex> config(m_config);
    m_wantAudio = format ? std::optional<WAVEFORMATEX>(*format) : std::nullopt;
    // No extra bytes are stored after the struct, so the size field must not announce any.
    if (m_wantAudio)
        m_wantAudio->cbSize = 0;
    return S_OK;
}

void FrontEndFilter::DropSample(const char* function, const char* why)
{
    // One warning is enough, as a bad stream would otherwise log at every sample.
    if (m_droppedLogged)
        return;
    m_droppedLogged = true;
    LOG4CXX_WARN(FrontEndLog(), function << "(): " << why << "; such samples are dropped");
}

} // namespace Sorvanti
