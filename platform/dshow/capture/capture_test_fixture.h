/*
 * Sets up a simulated machine and gives capture tests short ways to reach its devices. A test
 * derives from CaptureFixture, whose SetUp registers the classes and loads the machine; it then
 * finds a moniker by friendly name, binds it to a filter, picks pins and builds a graph. Recorder
 * and Keeper are handed to a sample grabber and called back with the samples, while the test waits
 * with WaitUntil and reads the copies.
 */
#pragma once
// The fixture of the capture tests: a machine with every kind of capture
// device, the manual media clock, and helpers for monikers, bags, graphs and
// a recording sample grabber callback.

#include "platform/dshow/capture/capture.h"

#include "platform/com/apartment.h"
#include "platform/com/memory.h"
#include "platform/com/property_bag.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace CaptureTest {

using namespace std::chrono_literals;

inline const char* const kMachine = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<devices version="1">
  <usb id="cam" vid="f0f0" pid="0001" serial="5a1b">
    <video mi="00" name="Test Camera" whiteBalance="4600 2800 6500 auto" picture="grid">
      <format subtype="YUY2" size="640x480" fps="30 15"/>
      <format subtype="YUY2" size="320x240" fps="30 15"/>
      <format subtype="NV12" size="1280x720" fps="30"/>
      <format subtype="MJPG" size="640x480" fps="30"/>
    </video>
    <audio mi="02" name="Microphone (Test Camera)" card="c1" formats="48000/2/16 44100/1/16" signal="tone 440 -12"/>
  </usb>
  <usb id="generic" vid="f0f0" pid="0002">
    <video mi="00" name="USB Video Device" picture="solid #204080">
      <format subtype="YUY2" size="640x480" fps="30"/>
    </video>
  </usb>
  <usb id="mic" vid="f0f0" pid="0003">
    <audio mi="00" name="USB Microphone" card="c1" formats="22050/1/16"/>
  </usb>
  <dv id="dv1" vid="f0f1" pid="0001" name="DV Camera"/>
  <hdv id="hdv1" vid="f0f1" pid="0002" name="HDV Camera"/>
  <analog id="tv" ven="f0f2" dev="0001" name="Analog Capture">
    <format subtype="YUY2" size="720x480" fps="30"/>
    <input type="composite" audio="line"/>
    <input type="svideo"/>
  </analog>
  <vfw id="vfw0" name="VfW Capture" index="0"/>
  <card id="c1" name="Test Audio">
    <line dst="wavein" type="microphone" name="Microphone" device="cam:02" selected="1"/>
  </card>
</devices>
)xml";

// A null object and a refused interface both give an empty pointer, so tests can check the result
// in one place.
template <class I>
CComPtr<I> As(IUnknown* object)
{
    CComPtr<I> result;
    if (object)
        object->QueryInterface(Com::IidOf<I>(), reinterpret_cast<void**>(&result));
    return result;
}

// Any failure gives an empty list, the same as a category without devices.
inline std::vector<CComPtr<IMoniker>> Monikers(REFCLSID category)
{
    std::vector<CComPtr<IMoniker>> monikers;
    CComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices))))
        return monikers;
    CComPtr<IEnumMoniker> list;
    // Compared with S_OK because an empty category is reported as S_FALSE, a success code that
    // comes with no enumerator.
    if (devices->CreateClassEnumerator(category, &list, 0) != S_OK)
        return monikers;
    for (;;) {
        CComPtr<IMoniker> moniker;
        ULONG fetched = 0;
        if (list->Next(1, &moniker, &fetched) != S_OK)
            return monikers;
        monikers.push_back(moniker);
    }
}

// The variant stays VT_EMPTY if the bag can't be opened; being empty, it also asks Read for the
// property in its own type.
inline CComVariant BagValue(IMoniker* moniker, LPCOLESTR name)
{
    CComPtr<IPropertyBag> bag;
    CComVariant value;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))))
        bag->Read(name, &value, nullptr);
    return value;
}

// A missing property, one that isn't a string and an empty string all look the same here; use
// BagValue to tell them apart.
inline std::wstring BagText(IMoniker* moniker, LPCOLESTR name)
{
    CComVariant value = BagValue(moniker, name);
    return value.vt == VT_BSTR ? std::wstring(value.bstrVal) : std::wstring();
}

// The moniker of a category whose FriendlyName is name.
inline CComPtr<IMoniker> FindMoniker(REFCLSID category, const std::wstring& name)
{
    for (CComPtr<IMoniker>& moniker : Monikers(category))
        if (BagText(moniker, L"FriendlyName") == name)
            return moniker;
    return {};
}

// Hands the HRESULT back so that tests can check how a bind fails. The pointer is released first,
// because taking the address of a filled CComPtr would lose the reference it holds.
inline HRESULT BindFilter(IMoniker* moniker, CComPtr<IBaseFilter>& filter)
{
    filter.Release();
    return moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
}

// The creation result is dropped; a null filter is the sign of failure.
inline CComPtr<IBaseFilter> Create(REFCLSID clsid)
{
    CComPtr<IBaseFilter> filter;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    return filter;
}

// The first pin of filter for which take(pin, info) says true.
inline CComPtr<IPin> FindPin(IBaseFilter* filter, const std::function<bool(IPin*, const PIN_INFO&)>& take)
{
    CComPtr<IEnumPins> pins;
    filter->EnumPins(&pins);
    for (;;) {
        CComPtr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, &pin, &fetched) != S_OK)
            return {};
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        // QueryPinInfo adds a reference to the filter, which is given up at once. The pointer
        // inside info stays usable during take only because the caller holds the filter.
        if (info.pFilter)
            info.pFilter->Release();
        if (take(pin, info))
            return pin;
    }
}

inline CComPtr<IPin> PinNamed(IBaseFilter* filter, const std::wstring& name)
{
    return FindPin(filter, [&](IPin*, const PIN_INFO& info) { return name == info.achName; });
}

// The index counts down only on pins of the wanted direction, since && skips the decrement for
// others. For the second output, index 1 fails on the first output and becomes 0, which then
// matches on the next.
inline CComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION direction, int index = 0)
{
    return FindPin(filter, [&](IPin*, const PIN_INFO& info) { return info.dir == direction && index-- == 0; });
}

// The limit runs on real time, not on the manual media clock. The condition is polled about every
// millisecond and is tested at least once, even with a limit of zero.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What a grabber callback saw: sample start times and bytes.
class Recorder : public ISampleGrabberCB {
public:
    // BufferCB fills only start and bytes, so stop and discontinuity mean something only for
    // samples that came through SampleCB.
    struct Sample {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        bool discontinuity = false;
        std::vector<BYTE> bytes;
    };

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISampleGrabberCB)) {
            *object = static_cast<ISampleGrabberCB*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    // Release counts but never deletes: the test owns the object and must keep it alive until the
    // graph has let go of it.
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override
    {
        Sample s;
        sample->GetTime(&s.start, &s.stop);
        s.discontinuity = sample->IsDiscontinuity() == S_OK;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // The bytes are copied because the sample's buffer can be reused once the callback returns
        // and the sample is released.
        s.bytes.assign(data, data + sample->GetActualDataLength());
        // Runs before the lock is taken, so a hook may call Samples or Count without deadlock; the
        // sample at hand isn't in the list yet.
        if (onSample)
            onSample();
        std::lock_guard lock(m_lock);
        m_samples.push_back(std::move(s));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double time, BYTE* buffer, LONG length) override
    {
        Sample s;
        // Seconds become units of 100 ns. Adding 0.5 rounds to the nearest unit, as 0.0333333 *
        // 1e7 may come out just below 333333 and the cast alone would give 333332.
        s.start = static_cast<REFERENCE_TIME>(time * 1e7 + 0.5);
        s.bytes.assign(buffer, buffer + length);
        std::lock_guard lock(m_lock);
        m_samples.push_back(std::move(s));
        return S_OK;
    }

    // Returns a copy, so a test can look through it while streaming goes on.
    std::vector<Sample> Samples()
    {
        std::lock_guard lock(m_lock);
        return m_samples;
    }
    size_t Count()
    {
        std::lock_guard lock(m_lock);
        return m_samples.size();
    }
    LONG References() const { return m_refs; }

    // Read without a lock on the thread that delivers samples, so set it before the graph runs.
    std::function<void()> onSample;

private:
    // Starts at zero, so References counts just what others hold and returns to 0 once they have
    // all let go.
    std::atomic<LONG> m_refs{0};
    std::mutex m_lock;
    std::vector<Sample> m_samples;
};

// Keeps every sample it is given, so that the device runs out of buffers.
class Keeper : public Recorder {
public:
    // The extra reference keeps the buffer from going back to its allocator. The lock is still
    // held while the base class records and runs onSample, so that hook must not call Free.
    HRESULT STDMETHODCALLTYPE SampleCB(double time, IMediaSample* sample) override
    {
        sample->AddRef();
        std::lock_guard lock(m_keptLock);
        m_kept.push_back(sample);
        return Recorder::SampleCB(time, sample);
    }
    // Gives the buffers back, and must be called by the test, as nothing else here drops these
    // references. Clearing the list makes a second call harmless.
    void Free()
    {
        std::lock_guard lock(m_keptLock);
        for (IMediaSample* s : m_kept)
            s->Release();
        m_kept.clear();
    }

private:
    std::mutex m_keptLock;
    std::vector<IMediaSample*> m_kept;
};

class CaptureFixture : public ::testing::Test {
protected:
    // The classes are registered before any test creates one by CLSID. UseMachine is expected to
    // return an empty string; any other text fails the assertion and leaves SetUp before the clock
    // is switched.
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterGraphClasses();
        DShow::RegisterCaptureFilters();
        ASSERT_EQ(Devices::Test::UseMachine(kMachine), "");
        Devices::Test::UseManualClock();
    }
    // Balances SetUp's CoInitializeEx. Locals of the test body are gone by then, but COM pointers
    // kept as members of a derived fixture must be released earlier.
    void TearDown() override { CoUninitialize(); }

public:
    static CComPtr<IGraphBuilder> MakeGraph()
    {
        CComPtr<IGraphBuilder> graph;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void**>(&graph));
        return graph;
    }

    // The events the graph holds now.
    static std::vector<LONG> DrainEvents(IGraphBuilder* graph)
    {
        // A timeout of 0 makes GetEvent return at once when the queue is empty, which ends the
        // loop. Events are removed as they are read, so a second call sees only new ones, and the
        // parameters of each must be freed.
        std::vector<LONG> codes;
        CComPtr<IMediaEvent> events = As<IMediaEvent>(graph);
        for (;;) {
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (events->GetEvent(&code, &p1, &p2, 0) != S_OK)
                return codes;
            codes.push_back(code);
            events->FreeEventParams(code, p1, p2);
        }
    }
};

} // namespace CaptureTest
