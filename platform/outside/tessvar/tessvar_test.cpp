/*
 * Tests the Tessvar module from outside, as an application meets it: loaded as a library,
 * registered through its exports and created by class identifier. The registry tests compare
 * complete listings of the keys written. The graph tests put the filter between a source that
 * plays a fixed plan of samples and a sink that keeps copies, then compare the two lists. Others
 * cover the parameter ranges, the accepted formats, intelligent connect and unloading. Except for
 * the registry test, which first shows that creation fails, each test registers the class before
 * creating it.
 */
#include "platform/outside/tessvar/tessvar.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/dshow/graph/graph_test_fixture.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/source.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

using GraphTest::MakeGraph;
using GraphTest::PinOf;

namespace {

// The build supplies the path as narrow text; LoadLibraryW and the registry listing need it wide.
const std::wstring kModule = Win32::WideFromUtf8(VORLANE_TESSVAR_MODULE);
const std::wstring kClass = L"{3521B311-6262-45A8-A975-991A7FEB1A73}";
// Entries below this key are the filters the graph may choose from, one subkey per class.
const std::wstring kInstances = L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\";

using Export = HRESULT(STDAPICALLTYPE*)();

// The module as the platform loads it, with its exports.
struct Module {
    Module() : handle(LoadLibraryW(kModule.c_str())) {}
    ~Module()
    {
        if (handle)
            FreeLibrary(handle);
    }
    // An export that is not found gives E_NOTIMPL, so a check for S_OK fails cleanly where a call
    // through a null pointer would crash.
    HRESULT Call(const char* name) const
    {
        auto function = reinterpret_cast<Export>(GetProcAddress(handle, name));
        return function ? function() : E_NOTIMPL;
    }
    HMODULE handle;
};

// Every key and value below root\path, one line each, in creation order.
void List(HKEY key, const std::wstring& path, std::wstring& out)
{
    out += path + L"\n";
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256, type = 0, size = 0;
        // The first call passes no data buffer and learns only the name, the type and the size;
        // the second fetches the data.
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        // One extra zero character ends the string even if the stored value lacks its terminator.
        std::vector<BYTE> data(size + sizeof(wchar_t));
        // The length is both input and output. The first call left the name's own length in it,
        // which would be too small a buffer size for the second.
        nameLength = 256;
        RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size);
        // The default value of a key has an empty name and is shown as @, as registry files write
        // it.
        out += L"  " + (nameLength ? std::wstring(name) : std::wstring(L"@")) + L" = ";
        if (type == REG_SZ)
            out += L"s '" + std::wstring(reinterpret_cast<const wchar_t*>(data.data())) + L"'\n";
        else if (type == REG_DWORD)
            out += L"d " + std::to_wstring(*reinterpret_cast<const DWORD*>(data.data())) + L"\n";
        else
            out += L"type " + std::to_wstring(type) + L"\n";
    }
    // Subkeys come after all values of their parent, each listed with its full path, so the text
    // has one fixed shape to compare.
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY child = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) {
            List(child, path + L"\\" + name, out);
            RegCloseKey(child);
        }
    }
}

// A missing key gives "(none)", which lets a test tell a removed key from one that is merely
// empty.
std::wstring Listing(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return L"(none)\n";
    std::wstring out;
    List(key, path, out);
    RegCloseKey(key);
    return out;
}

HRESULT CreateTessvar(IBaseFilter** filter)
{
    return CoCreateInstance(CLSID_TessvarFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(filter));
}

// Builds a PCM type whose fields can be made wrong one at a time. A block align of -1 asks for the
// matching one, so 2 channels of 16 bits give 4, while 0 or 3 is taken as given.
CMediaType PcmType(WORD channels, DWORD rate, WORD bits = 16, WORD tag = WAVE_FORMAT_PCM, int blockAlign = -1,
                   ULONG formatLength = sizeof(WAVEFORMATEX))
{
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(blockAlign >= 0 ? blockAlign : channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    // The buffer holds at least the whole header so that the copy fits. SetFormat then takes only
    // formatLength bytes, which is how a format block of 16 bytes comes about.
    std::vector<BYTE> bytes(std::max<ULONG>(formatLength, sizeof format));
    std::memcpy(bytes.data(), &format, sizeof format);
    type.SetFormat(bytes.data(), formatLength);
    type.SetSampleSize(format.nBlockAlign);
    return type;
}

// One sample as planned or as received. The defaulted comparison covers the bytes, the time
// result, both times and both flags, so a change in one of them fails the test.
struct Delivered {
    std::vector<BYTE> bytes;
    HRESULT timeResult;
    REFERENCE_TIME start, stop;
    bool sync, discontinuity;
    bool operator==(const Delivered&) const = default;
};

// What the source sends: sample i holds bytes of its own pattern and length,
// 10 ms times from 0 (the last without times), sync points on even samples.
std::vector<Delivered> Planned(int count)
{
    std::vector<Delivered> planned;
    for (int i = 0; i < count; ++i) {
        Delivered sample;
        // Lengths fall by one stereo frame of 4 bytes: 1764, 1760 and so on. 1764 bytes are 10 ms
        // at 44.1 kHz. A filter that passed a fixed length would be noticed.
        sample.bytes.resize(1764 - 4 * i);
        // The pattern depends on sample and position, wrapping at 256: byte 2 of sample 1 is 37 +
        // 22 = 59. Swapped or shifted samples therefore differ.
        for (size_t j = 0; j < sample.bytes.size(); ++j)
            sample.bytes[j] = static_cast<BYTE>(i * 37 + j * 11);
        const bool timed = i + 1 < count;
        sample.timeResult = timed ? S_OK : VFW_E_SAMPLE_TIME_NOT_SET;
        // Times count units of 100 ns, so 100000 is 10 ms. Without times both stay 0, as the sink
        // also sets them, and the comparison still holds.
        sample.start = timed ? i * 100000 : 0;
        sample.stop = timed ? (i + 1) * 100000 : 0;
        sample.sync = i % 2 == 0;
        sample.discontinuity = i == 0;
        planned.push_back(sample);
    }
    return planned;
}

// These identifiers only give the two test filters an identity; the tests construct them directly
// and do not register them.
const CLSID kSourceClass = Win32::MakeGuid("8C2F5E10-3D4B-4A61-9F0E-6B7A2C1D0E01");
const CLSID kSinkClass = Win32::MakeGuid("8C2F5E10-3D4B-4A61-9F0E-6B7A2C1D0E02");

class PlannedSource;

// The output pin that plays the plan. It offers a single type, fills one buffer per planned sample
// and ends the stream after the last.
class PlannedStream : public CSourceStream {
public:
    PlannedStream(CSource* filter, HRESULT* hr, const CMediaType& type, std::vector<Delivered> plan)
        : CSourceStream(L"planned stream", hr, filter, L"Out"), m_type(type), m_plan(std::move(plan))
    {
    }
    // S_FALSE is a success code, yet it means refusal here: the base classes accept a type only on
    // S_OK.
    HRESULT CheckMediaType(const CMediaType* type) override { return *type == m_type ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        // The type list has one entry: a negative position is an error, and a position past the
        // end stops the enumeration.
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = m_type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        // Raises the request without lowering what the other side asked for. 4096 bytes hold the
        // longest planned sample of 1764.
        request->cBuffers = std::max<LONG>(request->cBuffers, 2);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, 4096);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT OnThreadCreate() override
    {
        // Runs as each streaming thread starts, so a graph that is run again plays the plan from
        // its beginning.
        m_next = 0;
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* sample) override
    {
        // S_FALSE tells the base class that the stream is over, and it then sends the end of
        // stream. An empty plan ends at once.
        if (m_next >= m_plan.size())
            return S_FALSE;
        const Delivered& planned = m_plan[m_next++];
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // The rest of the buffer holds bytes that must never show downstream.
        std::memset(data, 0xEE, sample->GetSize());
        std::memcpy(data, planned.bytes.data(), planned.bytes.size());
        // Marks where the planned bytes stop. If the filter lost this length, the sink would also
        // keep some of the 0xEE filling.
        sample->SetActualDataLength(static_cast<LONG>(planned.bytes.size()));
        // SetTime wants pointers to non-const values, hence the copies. Two null pointers leave
        // the sample without times.
        REFERENCE_TIME start = planned.start, stop = planned.stop;
        sample->SetTime(planned.timeResult == S_OK ? &start : nullptr, planned.timeResult == S_OK ? &stop : nullptr);
        sample->SetSyncPoint(planned.sync);
        sample->SetDiscontinuity(planned.discontinuity);
        return S_OK;
    }

private:
    CMediaType m_type;
    std::vector<Delivered> m_plan;
    size_t m_next = 0;
};

class PlannedSource : public CSource {
public:
    PlannedSource(const CMediaType& type, std::vector<Delivered> plan) : CSource(L"planned source", nullptr, kSourceClass)
    {
        HRESULT hr = S_OK;
        // The stream is not lost: its base constructor adds it to the filter, which owns it and
        // deletes it.
        new PlannedStream(this, &hr, type, std::move(plan));
    }
};

// Keeps what it is given, exactly.
class KeepingSink : public CBaseRenderer {
public:
    KeepingSink() : CBaseRenderer(kSinkClass, L"keeping sink", nullptr, nullptr) {}
    // Takes any audio type, so a refusal in these tests comes from the Tessvar filter and not from
    // the sink.
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        return IsEqualGUID(*type->Type(), MEDIATYPE_Audio) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        Delivered kept;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // The bytes are copied now because the buffer returns to its allocator after the call and
        // will be filled again.
        kept.bytes.assign(data, data + sample->GetActualDataLength());
        kept.start = kept.stop = 0;
        kept.timeResult = sample->GetTime(&kept.start, &kept.stop);
        // Without valid times both are set to 0, to match what Planned writes for an untimed
        // sample.
        if (kept.timeResult != S_OK)
            kept.start = kept.stop = 0;
        kept.sync = sample->IsSyncPoint() == S_OK;
        kept.discontinuity = sample->IsDiscontinuity() == S_OK;
        // Samples arrive on the streaming thread while Kept is called from the test's thread.
        std::lock_guard lock(m_mutex);
        m_kept.push_back(std::move(kept));
        return S_OK;
    }
    std::vector<Delivered> Kept()
    {
        std::lock_guard lock(m_mutex);
        return m_kept;
    }

private:
    std::mutex m_mutex;
    std::vector<Delivered> m_kept;
};

template <class T>
CComPtr<IBaseFilter> Counted(T* filter)
{
    // A new filter starts with a reference count of 0. The query takes the first reference for the
    // smart pointer, so the filter is deleted when the last holder lets go.
    CComPtr<IBaseFilter> counted;
    filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&counted));
    return counted;
}

class TessvarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterGraphClasses();
        ASSERT_NE(module.handle, nullptr) << Win32::ToUtf8(kModule);
    }
    void TearDown() override { CoUninitialize(); }

    // Loaded when the fixture is constructed, before SetUp checks the handle, and freed after
    // TearDown. The tests must have released their filters by then, as the filter's code lives in
    // this module.
    Module module;
};

TEST_F(TessvarTest, RegistrationWritesItsKeysAndUnregistrationTakesThemAway)
{
    CComPtr<IBaseFilter> filter;
    // Before registration the class must be unknown; otherwise the successful creation further
    // down would prove nothing.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateTessvar(&filter));
    EXPECT_FALSE(filter);

    ASSERT_EQ(S_OK, module.Call("DllRegisterServer"));
    // The script replaces %MODULE% with the module's path, which has to be absolute for the class
    // to load from any working directory.
    ASSERT_TRUE(kModule.starts_with(L"/"));
    // Comparing the whole listing also catches keys or values that should not be there.
    EXPECT_EQ(L"CLSID\\" + kClass + L"\n"
              L"  @ = s 'Tessvar effects filter'\n"
              L"CLSID\\" + kClass + L"\\InprocServer32\n"
              L"  @ = s '" + kModule + L"'\n"
              L"  ThreadingModel = s 'Both'\n",
              Listing(L"CLSID\\" + kClass));
    // Major type and subtype, audio and PCM, written as the script stores them for each pin.
    const std::wstring pcm = L"{73647561-0000-0010-8000-00AA00389B71}/{00000001-0000-0010-8000-00AA00389B71}";
    EXPECT_EQ(kInstances + kClass + L"\n"
              L"  FriendlyName = s 'Tessvar effects filter'\n"
              L"  CLSID = s '" + kClass + L"'\n"
              L"  Merit = d 2097152\n" +
              kInstances + kClass + L"\\Pins\n" +
              kInstances + kClass + L"\\Pins\\In0\n"
              L"  Types = s '" + pcm + L"'\n" +
              kInstances + kClass + L"\\Pins\\Out0\n"
              L"  Types = s '" + pcm + L"'\n",
              Listing(kInstances + kClass));
    // The graph's filter list reads the entry as written.
    DShow::FilterCandidate candidate;
    ASSERT_TRUE(DShow::FindFilterCandidate(CLSID_TessvarFilter, candidate));
    EXPECT_EQ(DWORD{MERIT_DO_NOT_USE}, candidate.merit);
    EXPECT_TRUE(candidate.AcceptsAny({{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}));

    ASSERT_EQ(S_OK, CreateTessvar(&filter));
    CLSID clsid{};
    EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TessvarFilter));
    // Lets the object go before the class is unregistered and leaves the pointer empty for the
    // creation attempt that follows.
    filter.Release();

    ASSERT_EQ(S_OK, module.Call("DllUnregisterServer"));
    EXPECT_EQ(L"(none)\n", Listing(L"CLSID\\" + kClass));
    EXPECT_EQ(L"(none)\n", Listing(kInstances + kClass));
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateTessvar(&filter));
    // Registering twice leaves one entry, as the first did.
    ASSERT_EQ(S_OK, module.Call("DllRegisterServer"));
    // The second registration has to replace the keys of the first, so the listing must read the
    // same afterwards.
    const std::wstring once = Listing(L"CLSID\\" + kClass);
    ASSERT_EQ(S_OK, module.Call("DllRegisterServer"));
    EXPECT_EQ(once, Listing(L"CLSID\\" + kClass));
}

TEST_F(TessvarTest, ParametersTakeTheirRangesThroughTheSecondSlot)
{
    ASSERT_EQ(S_OK, module.Call("DllRegisterServer"));
    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, CreateTessvar(&filter));
    // A plain pointer, because the calls below go through the method table by hand. It owns a
    // reference, which the end of the test releases.
    IUnknown* parameters = nullptr;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_ITessvarParameters, reinterpret_cast<void**>(&parameters)));

    // The caller knows the interface only as a table: the two slots after IUnknown's.
    using Get = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, UINT, float*);
    using Set = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, UINT, float);
    // The object starts with the pointer to its method table. Slots 0 to 2 belong to IUnknown, so
    // 3 reads and 4 writes a parameter, with the object passed as the first argument.
    void** table = *reinterpret_cast<void***>(parameters);
    auto get = reinterpret_cast<Get>(table[3]);
    auto set = reinterpret_cast<Set>(table[4]);

    float value = 0;
    EXPECT_EQ(S_OK, get(parameters, 0, &value));
    EXPECT_EQ(50.0f, value);
    EXPECT_EQ(S_OK, get(parameters, 1, &value));
    EXPECT_EQ(80.0f, value);

    struct Case {
        UINT index;
        float value;
        HRESULT expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rows build on each other: 4.99 for parameter 0 is refused while 100 from an earlier row
    // is in place, so 100 must still be read afterwards.
    const Case cases[] = {
        {0, 50.0f, S_OK},  {1, 80.0f, S_OK},   {0, 5.0f, S_OK},          {0, 100.0f, S_OK},
        {1, 0.0f, S_OK},   {1, 100.0f, S_OK},  {0, 4.99f, E_INVALIDARG}, {0, 100.5f, E_INVALIDARG},
        {1, -1.0f, E_INVALIDARG}, {1, nan, E_INVALIDARG}, {0, INFINITY, E_INVALIDARG},
        {2, 50.0f, E_INVALIDARG}, {0xFFFFFFFFu, 1.0f, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.value);
        // An unknown index has no value to read back, so parameter 0 is watched to show that the
        // refused call did not write there.
        const UINT checked = c.index < 2 ? c.index : 0;
        float before = 0;
        ASSERT_EQ(S_OK, get(parameters, checked, &before));
        EXPECT_EQ(c.expected, set(parameters, c.index, c.value));
        float after = 0;
        ASSERT_EQ(S_OK, get(parameters, checked, &after));
        EXPECT_EQ(c.expected == S_OK ? c.value : before, after);
    }
    EXPECT_EQ(E_INVALIDARG, get(parameters, 2, &value));
    EXPECT_EQ(E_POINTER, get(parameters, 0, nullptr));

    // The timeline's values.
    EXPECT_EQ(S_OK, set(parameters, 0, 50.0f));
    EXPECT_EQ(S_OK, set(parameters, 1, 80.0f));
    // The cast down is valid because the pointer came from a query for exactly this interface.
    ITessvarParameters* typed = static_cast<ITessvarParameters*>(parameters);
    EXPECT_EQ(S_OK, typed->GetParameter(TESSVAR_SUPPRESSION, &value));
    EXPECT_EQ(50.0f, value);
    EXPECT_EQ(S_OK, typed->GetParameter(TESSVAR_AGGRESSION, &value));
    EXPECT_EQ(80.0f, value);
    parameters->Release();
}

TEST_F(TessvarTest, AcceptsSixteenBitPcmOnly)
{
    ASSERT_EQ(S_OK, module.Call("DllRegisterServer"));
    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, CreateTessvar(&filter));
    CComPtr<IPin> in = PinOf(filter, PINDIR_INPUT);
    ASSERT_TRUE(in);

    CMediaType video(&MEDIATYPE_Video);
    video.SetSubtype(&MEDIASUBTYPE_RGB32);
    CMediaType noFormat = PcmType(2, 44100);
    // Only the format type changes; the valid PCM block stays, so the refusal must come from the
    // type identifier.
    noFormat.SetFormatType(&FORMAT_None);
    CMediaType floatSubtype = PcmType(2, 48000);
    floatSubtype.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
    struct Case {
        const char* what;
        CMediaType type;
        bool accepted;
    };
    // Each refused PCM row breaks a single rule where it can. Block align 3 for stereo, for
    // instance, is wrong only because 2 channels of 2 bytes need 4.
    const Case cases[] = {
        {"mono 8 kHz", PcmType(1, 8000), true},
        {"stereo 44.1 kHz", PcmType(2, 44100), true},
        {"six channels 48 kHz", PcmType(6, 48000), true},
        {"a longer format block", PcmType(2, 44100, 16, WAVE_FORMAT_PCM, -1, 40), true},
        {"8 bits", PcmType(2, 44100, 8), false},
        {"24 bits", PcmType(2, 44100, 24), false},
        {"block align 3 for stereo", PcmType(2, 44100, 16, WAVE_FORMAT_PCM, 3), false},
        {"block align 0", PcmType(1, 44100, 16, WAVE_FORMAT_PCM, 0), false},
        {"no channels", PcmType(0, 44100), false},
        {"rate 0", PcmType(2, 0), false},
        {"format block of 16 bytes", PcmType(2, 44100, 16, WAVE_FORMAT_PCM, -1, 16), false},
        {"float tag", PcmType(2, 44100, 16, 3), false},
        {"extensible tag", PcmType(2, 44100, 16, 0xFFFE, -1, 40), false},
        {"float subtype", floatSubtype, false},
        {"no format type", noFormat, false},
        {"video", video, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pin reports a refusal as S_FALSE, not as the filter's own error code.
        EXPECT_EQ(c.accepted ? S_OK : S_FALSE, in->QueryAccept(&c.type));
    }
}

TEST_F(TessvarTest, PassesSamplesThroughUnchangedInAGraph)
{
    ASSERT_EQ(S_OK, module.Call("DllRegisterServer"));
    CComPtr<IGraphBuilder> graph = MakeGraph();
    ASSERT_TRUE(graph);
    const std::vector<Delivered> plan = Planned(6);
    CComPtr<IBaseFilter> source = Counted(new PlannedSource(PcmType(2, 44100), plan));
    // The raw pointer gives access to Kept(), which the filter interface lacks. The smart pointer
    // made next keeps the object alive.
    auto* rawSink = new KeepingSink();
    CComPtr<IBaseFilter> sink = Counted(rawSink);
    CComPtr<IBaseFilter> tessvar;
    ASSERT_EQ(S_OK, CreateTessvar(&tessvar));
    ASSERT_EQ(S_OK, graph->AddFilter(source, L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(tessvar, L"Tessvar effects filter"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink, L"Sink"));
    // Direct connections allow no helper filters in between, so every sample has to pass through
    // Tessvar. The input side is joined first because the transform's output type depends on it.
    ASSERT_EQ(S_OK, graph->ConnectDirect(PinOf(source, PINDIR_OUTPUT), PinOf(tessvar, PINDIR_INPUT), nullptr));
    ASSERT_EQ(S_OK, graph->ConnectDirect(PinOf(tessvar, PINDIR_OUTPUT), PinOf(sink, PINDIR_INPUT), nullptr));

    CComPtr<IMediaFilter> timing;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&timing)));
    // Without a clock the renderer does not wait for the sample times.
    ASSERT_EQ(S_OK, timing->SetSyncSource(nullptr)); // as fast as it goes
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEvent> events;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)));
    // Run may also return S_FALSE while the graph is still changing state, so any success code
    // will do.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    // Returns once the sink has received the end of the stream, or fails after 10 seconds so that
    // a stalled graph cannot hang the test.
    ASSERT_EQ(S_OK, events->WaitForCompletion(10000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    control->Stop();

    const std::vector<Delivered> kept = rawSink->Kept();
    // The counts must agree before the loop uses one index for both lists.
    ASSERT_EQ(plan.size(), kept.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plan[i], kept[i]);
    }

    // A video source finds no way into it.
    CMediaType video(&MEDIATYPE_Video);
    video.SetSubtype(&MEDIASUBTYPE_RGB32);
    // An empty plan is enough, as this source is not meant to connect and the graph is not run
    // again.
    CComPtr<IBaseFilter> videoSource = Counted(new PlannedSource(video, {}));
    ASSERT_EQ(S_OK, graph->AddFilter(videoSource, L"Video"));
    // Disconnecting affects one pin at a time, so both ends of the connection have to be released.
    ASSERT_EQ(S_OK, graph->Disconnect(PinOf(source, PINDIR_OUTPUT)));
    ASSERT_EQ(S_OK, graph->Disconnect(PinOf(tessvar, PINDIR_INPUT)));
    EXPECT_TRUE(FAILED(graph->ConnectDirect(PinOf(videoSource, PINDIR_OUTPUT), PinOf(tessvar, PINDIR_INPUT), nullptr)));
    // Connect may put other filters in between, and even then there must be no way from video to
    // this input.
    EXPECT_FALSE(SUCCEEDED(graph->Connect(PinOf(videoSource, PINDIR_OUTPUT), PinOf(tessvar, PINDIR_INPUT))));
}

TEST_F(TessvarTest, IntelligentConnectNeverInsertsIt)
{
    ASSERT_EQ(S_OK, module.Call("DllRegisterServer"));
    CComPtr<IGraphBuilder> graph = MakeGraph();
    ASSERT_TRUE(graph);
    CComPtr<IBaseFilter> source = Counted(new PlannedSource(PcmType(2, 44100), Planned(2)));
    CComPtr<IBaseFilter> null;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&null)));
    ASSERT_EQ(S_OK, graph->AddFilter(source, L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(null, L"Null"));
    // The class is registered at this point, so the graph could find Tessvar in its list. The
    // connection must still lead straight to the null renderer.
    ASSERT_EQ(S_OK, graph->Connect(PinOf(source, PINDIR_OUTPUT), PinOf(null, PINDIR_INPUT)));
    CComPtr<IPin> sourceOut = PinOf(source, PINDIR_OUTPUT);
    CComPtr<IPin> peer;
    ASSERT_EQ(S_OK, sourceOut->ConnectedTo(&peer));
    PIN_INFO info{};
    peer->QueryPinInfo(&info);
    CLSID peerClass{};
    info.pFilter->GetClassID(&peerClass);
    // QueryPinInfo hands out a counted reference to the filter, which the caller has to release.
    info.pFilter->Release();
    EXPECT_TRUE(IsEqualCLSID(CLSID_NullRenderer, peerClass));
    // Nor does it come in on a render of the pin.
    ASSERT_EQ(S_OK, graph->Disconnect(sourceOut));
    ASSERT_EQ(S_OK, graph->Disconnect(PinOf(null, PINDIR_INPUT)));
    // With the renderer gone the graph must search the registered filters for a way to render the
    // pin. Whether it finds one is not checked, only that no filter name contains Tessvar.
    ASSERT_EQ(S_OK, graph->RemoveFilter(null));
    graph->Render(sourceOut);
    for (const std::wstring& name : GraphTest::Names(graph))
        EXPECT_EQ(std::wstring::npos, name.find(L"Tessvar")) << Win32::ToUtf8(name);
}

TEST_F(TessvarTest, ModuleCanUnloadOnceEveryObjectIsGone)
{
    ASSERT_EQ(S_OK, module.Call("DllRegisterServer"));
    {
        CComPtr<IBaseFilter> filter;
        ASSERT_EQ(S_OK, CreateTessvar(&filter));
        CComPtr<IGraphBuilder> graph = MakeGraph();
        ASSERT_EQ(S_OK, graph->AddFilter(filter, L"Tessvar"));
        // The graph and the smart pointer still hold the filter, so the module must report that it
        // is in use. The inner scope then releases both before the final check.
        EXPECT_EQ(S_FALSE, module.Call("DllCanUnloadNow"));
    }
    EXPECT_EQ(S_OK, module.Call("DllCanUnloadNow"));
}

} // namespace
