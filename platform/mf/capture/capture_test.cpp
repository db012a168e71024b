#include "platform/mf/capture/mfidl.h"

#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/com/object.h"
#include "platform/devices/identities.h"
#include "platform/devices/testing/devices_test_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cwctype>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using MediaFoundation::CaptureTest::LiveObjects;
using MediaFoundation::CaptureTest::WaitNoLiveObjects;
using MediaFoundation::CaptureTest::WaitReaderIdle;

namespace {

constexpr HRESULT kBusy = static_cast<HRESULT>(0x80070020);
constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x8007048F);

const char* kMachine = R"xml(<devices version="1">
  <usb id="cam" vid="f0f0" pid="0001" serial="5a1b">
    <video mi="00" name="Test Camera" picture="grid">
      <format subtype="NV12" size="320x240" fps="30 15"/>
      <format subtype="YUY2" size="160x120" fps="15"/>
    </video>
    <audio mi="02" name="Microphone (Test Camera)" card="c1" formats="44100/2/16" signal="tone 441 -6"/>
  </usb>
  <usb id="web2" vid="f0f0" pid="0002" serial="77">
    <video mi="00" name="Second Camera" picture="solid #204080">
      <format subtype="YUY2" size="160x120" fps="15"/>
    </video>
    <audio mi="01" name="Microphone (Second Camera)" card="c1" formats="48000/1/16" present="0"/>
  </usb>
  <card id="c1" name="Card">
    <line dst="wavein" type="microphone" name="Microphone" device="cam:02" selected="1"/>
  </card>
</devices>)xml";

const Devices::Function& FunctionOf(const std::string& id, const std::string& mi)
{
    const Devices::Device* device = Devices::CurrentMachine().Find(id);
    for (const Devices::Function& function : device->functions)
        if (function.mi == mi)
            return function;
    throw std::runtime_error("no function " + id + ":" + mi);
}
const Devices::Device& DeviceOf(const std::string& id) { return *Devices::CurrentMachine().Find(id); }

std::wstring Link(const std::string& id) { return Devices::MediaFoundationLink(DeviceOf(id), FunctionOf(id, "00")); }
std::wstring Endpoint(const std::string& id, const std::string& mi)
{
    return Devices::EndpointId(DeviceOf(id), FunctionOf(id, mi));
}

CComPtr<IMFAttributes> SourceAttributes(bool video, const std::wstring& id)
{
    CComPtr<IMFAttributes> attributes;
    EXPECT_EQ(MFCreateAttributes(&attributes, 2), S_OK);
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, video ? MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID
                                                                   : MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID);
    attributes->SetString(video ? MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK
                                : MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID,
                          id.c_str());
    return attributes;
}

HRESULT OpenSource(bool video, const std::wstring& id, CComPtr<IMFMediaSource>& source)
{
    return MFCreateDeviceSource(SourceAttributes(video, id), &source);
}

std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// Records the reader's answers; optionally asks again from each callback.
class Recorder : public Com::UnknownImpl, public IMFSourceReaderCallback {
public:
    struct Read {
        HRESULT status;
        DWORD stream;
        DWORD flags;
        LONGLONG time;
        CComPtr<IMFSample> sample;
        std::thread::id thread;
    };
    explicit Recorder(IUnknown* outer) : UnknownImpl(outer) { ++s_alive; }
    ~Recorder() override { --s_alive; }

    HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD stream, DWORD flags, LONGLONG time,
                                           IMFSample* sample) override
    {
        if (onRead)
            onRead(status, stream, flags);
        IMFSourceReader* again = nullptr;
        {
            std::lock_guard lock(m_lock);
            reads.push_back({status, stream, flags, time, CComPtr<IMFSample>(sample), std::this_thread::get_id()});
            if (reread && !(flags & MF_SOURCE_READERF_ENDOFSTREAM))
                again = reread;
        }
        m_changed.notify_all();
        if (again)
            again->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnFlush(DWORD) override
    {
        ++flushes;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

    std::vector<Read> Reads()
    {
        std::lock_guard lock(m_lock);
        return reads;
    }
    bool WaitReads(std::size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return reads.size() >= count; });
    }

    IMFSourceReader* reread = nullptr;   // not held: the reader outlives its callbacks' use of it
    std::function<void(HRESULT, DWORD, DWORD)> onRead;
    std::atomic<int> flushes{0};
    static inline std::atomic<int> s_alive{0};

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Recorder, IMFSourceReaderCallback), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Read> reads;
};

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Devices::Test::UseMachine(kMachine), "");
        Devices::Test::UseManualClock();
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    }
    void TearDown() override
    {
        EXPECT_TRUE(WaitNoLiveObjects(5000)) << LiveObjects() << " capture objects still alive";
        EXPECT_EQ(Recorder::s_alive.load(), 0);
        MFShutdown();
    }

    // An aggregate of the camera and its microphone.
    CComPtr<IMFMediaSource> CameraAndMicrophone()
    {
        CComPtr<IMFMediaSource> camera, microphone, aggregate;
        EXPECT_EQ(OpenSource(true, Link("cam"), camera), S_OK);
        EXPECT_EQ(OpenSource(false, Endpoint("cam", "02"), microphone), S_OK);
        CComPtr<IMFCollection> collection;
        MFCreateCollection(&collection);
        collection->AddElement(camera);
        collection->AddElement(microphone);
        EXPECT_EQ(MFCreateAggregateSource(collection, &aggregate), S_OK);
        return aggregate;
    }

    CComPtr<IMFSourceReader> AsyncReader(IMFMediaSource* source, CComPtr<Recorder>& recorder)
    {
        Com::CreateInstance<Recorder>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&recorder.p));
        CComPtr<IMFAttributes> attributes;
        MFCreateAttributes(&attributes, 1);
        attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, static_cast<IMFSourceReaderCallback*>(recorder.p));
        CComPtr<IMFSourceReader> reader;
        EXPECT_EQ(MFCreateSourceReaderFromMediaSource(source, attributes, &reader), S_OK);
        return reader;
    }
};

TEST_F(CaptureTest, ListsPresentCamerasAndMicrophonesWithTheirIdentities)
{
    struct Case {
        bool video;
        std::vector<std::pair<std::wstring, std::wstring>> expected;   // name, link or endpoint
    };
    const Case cases[] = {
        {true, {{L"Test Camera", Link("cam")}, {L"Second Camera", Link("web2")}}},
        {false, {{L"Microphone (Test Camera)", Endpoint("cam", "02")}}},
    };
    for (const Case& c : cases) {
        CComPtr<IMFAttributes> attributes = SourceAttributes(c.video, L"");
        IMFActivate** list = nullptr;
        UINT32 count = 0;
        ASSERT_EQ(MFEnumDeviceSources(attributes, &list, &count), S_OK);
        ASSERT_EQ(count, c.expected.size());
        for (UINT32 i = 0; i < count; ++i) {
            LPWSTR text = nullptr;
            UINT32 length = 0;
            ASSERT_EQ(list[i]->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &text, &length), S_OK);
            EXPECT_EQ(std::wstring(text, length), c.expected[i].first);
            CoTaskMemFree(text);
            ASSERT_EQ(list[i]->GetAllocatedString(c.video ? MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK
                                                          : MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID,
                                                  &text, &length),
                      S_OK);
            EXPECT_EQ(std::wstring(text, length), c.expected[i].second);
            CoTaskMemFree(text);
        }
        // The first entry activates, and shuts its source down on request.
        CComPtr<IMFMediaSource> source;
        EXPECT_EQ(list[0]->ActivateObject(IID_PPV_ARGS(&source)), S_OK);
        EXPECT_EQ(list[0]->ShutdownObject(), S_OK);
        DWORD characteristics = 0;
        EXPECT_EQ(source->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
        for (UINT32 i = 0; i < count; ++i)
            list[i]->Release();
        CoTaskMemFree(list);
    }
}

TEST_F(CaptureTest, OpensByLinkPathOrEndpointAndReportsWhyNot)
{
    const Devices::Device& cam = DeviceOf("cam");
    struct Case {
        const char* what;
        bool video;
        std::wstring id;
        std::function<void()> before;
        HRESULT expected;
    };
    const Case cases[] = {
        {"link", true, Link("cam"), {}, S_OK},
        {"device path in upper case", true, Upper(Devices::DevicePath(cam, FunctionOf("cam", "00"))), {}, S_OK},
        {"endpoint", false, Endpoint("cam", "02"), {}, S_OK},
        {"endpoint in another case", false, Upper(Endpoint("cam", "02")), {}, kNotConnected},
        {"absent microphone", false, Endpoint("web2", "01"), {}, kNotConnected},
        {"unknown link", true, L"\\\\?\\usb#nothing", {}, kNotConnected},
        {"busy", true, Link("web2"), [] { Devices::Test::SetBusy("web2", true); }, kBusy},
        {"failing", true, Link("web2"),
         [] {
             Devices::Test::SetBusy("web2", false);
             Devices::Test::FailOpen("web2", E_ACCESSDENIED);
         },
         E_ACCESSDENIED},
        {"unplugged", true, Link("web2"),
         [] {
             Devices::Test::FailOpen("web2", S_OK);
             Devices::Test::Unplug("web2");
         },
         kNotConnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before)
            c.before();
        CComPtr<IMFMediaSource> source;
        EXPECT_EQ(OpenSource(c.video, c.id, source), c.expected);
        EXPECT_EQ(source == nullptr, FAILED(c.expected));
    }
    // A held camera is busy to a second opener until its source goes.
    CComPtr<IMFMediaSource> first, second;
    ASSERT_EQ(OpenSource(true, Link("cam"), first), S_OK);
    EXPECT_EQ(OpenSource(true, Link("cam"), second), kBusy);
    first.Release();
    EXPECT_EQ(OpenSource(true, Link("cam"), second), S_OK);
}

TEST_F(CaptureTest, OffersOneNativeTypePerFormatAndRateAndRefusesOthers)
{
    CComPtr<IMFMediaSource> camera;
    ASSERT_EQ(OpenSource(true, Link("cam"), camera), S_OK);
    CComPtr<IMFSourceReader> reader;
    ASSERT_EQ(MFCreateSourceReaderFromMediaSource(camera, nullptr, &reader), S_OK);
    struct Native {
        GUID subtype;
        UINT32 width, height, fps;
    };
    const Native natives[] = {{MFVideoFormat_NV12, 320, 240, 30},
                              {MFVideoFormat_NV12, 320, 240, 15},
                              {MFVideoFormat_YUY2, 160, 120, 15}};
    DWORD index = 0;
    for (const Native& n : natives) {
        CComPtr<IMFMediaType> type;
        ASSERT_EQ(reader->GetNativeMediaType(0, index++, &type), S_OK);
        GUID subtype{};
        UINT32 w = 0, h = 0, num = 0, den = 0;
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h);
        MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &num, &den);
        EXPECT_TRUE(IsEqualGUID(subtype, n.subtype));
        EXPECT_EQ(std::tie(w, h, num, den), std::tie(n.width, n.height, n.fps, static_cast<const UINT32&>(1u)));
    }
    CComPtr<IMFMediaType> none;
    EXPECT_EQ(reader->GetNativeMediaType(0, index, &none), MF_E_NO_MORE_TYPES);

    struct Ask {
        GUID subtype;
        UINT32 width, height, fps;
        HRESULT expected;
    };
    const Ask asks[] = {{MFVideoFormat_YUY2, 160, 120, 15, S_OK},
                        {MFVideoFormat_YUY2, 160, 120, 30, MF_E_INVALIDMEDIATYPE},
                        {MFVideoFormat_NV12, 160, 120, 15, MF_E_INVALIDMEDIATYPE},
                        {MFVideoFormat_RGB32, 320, 240, 30, MF_E_INVALIDMEDIATYPE}};
    for (const Ask& a : asks) {
        CComPtr<IMFMediaType> type;
        MFCreateMediaType(&type);
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, a.subtype);
        MFSetAttributeSize(type, MF_MT_FRAME_SIZE, a.width, a.height);
        MFSetAttributeRatio(type, MF_MT_FRAME_RATE, a.fps, 1);
        EXPECT_EQ(reader->SetCurrentMediaType(0, nullptr, type), a.expected);
    }
    EXPECT_EQ(reader->SetCurrentMediaType(0, nullptr, nullptr), E_POINTER);
}

TEST_F(CaptureTest, AggregateRefusesEmptyRepeatedAndForeignSources)
{
    CComPtr<IMFMediaSource> camera, aggregate;
    ASSERT_EQ(OpenSource(true, Link("cam"), camera), S_OK);
    CComPtr<IMFMediaType> foreign;
    MFCreateMediaType(&foreign);
    struct Case {
        const char* what;
        std::vector<IUnknown*> elements;
    };
    const Case cases[] = {{"empty", {}}, {"repeated", {camera, camera}}, {"foreign", {camera, foreign}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IMFCollection> collection;
        MFCreateCollection(&collection);
        for (IUnknown* element : c.elements)
            collection->AddElement(element);
        EXPECT_EQ(MFCreateAggregateSource(collection, &aggregate), E_INVALIDARG);
    }
    // An aggregate inside another with one of its components repeats it.
    CComPtr<IMFCollection> inner, outer;
    MFCreateCollection(&inner);
    inner->AddElement(camera);
    ASSERT_EQ(MFCreateAggregateSource(inner, &aggregate), S_OK);
    MFCreateCollection(&outer);
    outer->AddElement(aggregate);
    outer->AddElement(camera);
    CComPtr<IMFMediaSource> nested;
    EXPECT_EQ(MFCreateAggregateSource(outer, &nested), E_INVALIDARG);
}

} // namespace
