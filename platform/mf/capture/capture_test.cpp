/*
 * Tests capture sources, their aggregates and the source reader on simulated devices described by
 * an XML text. The fixture installs that machine and a manual clock before each test, so media
 * time moves when a test advances it. In the asynchronous tests a Recorder serves as the reader's
 * callback and stores the answers, which the test compares after waiting for them or for an idle
 * reader. Timeouts run on real time. A test must let go of its readers, sources and recorders
 * before teardown, which waits for capture objects to vanish and then counts the recorders.
 */
#include "platform/mf/capture/mfidl.h"

#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/com/object.h"
#include "platform/devices/identities.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/win32/text.h"
#include "testing/valgrind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using MediaFoundation::CaptureTest::LiveObjects;
using MediaFoundation::CaptureTest::WaitNoLiveObjects;
using MediaFoundation::CaptureTest::WaitReaderIdle;

namespace {

// What opening a camera must return while another source holds it or the test API has marked it
// busy.
constexpr HRESULT kBusy = static_cast<HRESULT>(0x80070020);
constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x8007048F);

// The tests rely on several details here: the first camera's NV12 format lists two rates and so
// gives two native types, the second camera's microphone is marked absent, and the sound format
// 44100/2/16 with its 441 Hz tone sets the buffer size and the frequency checked below.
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

// The id must name a device of the current machine. An unknown mi throws, which the test framework
// reports as a failure of the running test.
const Devices::Function& FunctionOf(const std::string& id, const std::string& mi)
{
    const Devices::Device* device = Devices::CurrentMachine().Find(id);
    for (const Devices::Function& function : device->functions)
        if (function.mi == mi)
            return function;
    throw std::runtime_error("no function " + id + ":" + mi);
}
const Devices::Device& DeviceOf(const std::string& id) { return *Devices::CurrentMachine().Find(id); }

// Both cameras in kMachine have their video function at mi 00.
std::wstring Link(const std::string& id) { return Devices::MediaFoundationLink(DeviceOf(id), FunctionOf(id, "00")); }
std::wstring Endpoint(const std::string& id, const std::string& mi)
{
    return Devices::EndpointId(DeviceOf(id), FunctionOf(id, mi));
}

// The medium picks the source type and also the attribute that carries the id: a symbolic link for
// a camera, an endpoint id for a microphone.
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
    // One answer as it arrived. The thread is kept so that a test can check that the callbacks
    // share a single one.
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

    // Runs the hook first, then stores the answer, wakes the waiters and asks again. An answer
    // therefore counts for WaitReads once its hook has returned, and a blocked hook holds its
    // record back.
    HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD stream, DWORD flags, LONGLONG time,
                                           IMFSample* sample) override
    {
        // A copy: the test may replace the hook while this one runs.
        std::function<void(HRESULT, DWORD, DWORD)> hook;
        {
            std::lock_guard lock(m_lock);
            hook = m_onRead;
        }
        // Called with m_lock free: a hook may block on a lock of the test, which must still be
        // able to call SetOnRead and Reads meanwhile.
        if (hook)
            hook(status, stream, flags);
        IMFSourceReader* again = nullptr;
        {
            std::lock_guard lock(m_lock);
            reads.push_back({status, stream, flags, time, CComPtr<IMFSample>(sample), std::this_thread::get_id()});
            // Once the streams have ended, a read is answered at once with another end, so asking
            // again would loop without the clock moving.
            if (reread && !(flags & MF_SOURCE_READERF_ENDOFSTREAM))
                again = reread;
        }
        m_changed.notify_all();
        // Sent after m_lock is released, so the reader is not entered with it held. The four
        // outputs are null because an asynchronous reader delivers them through the callback.
        if (again)
            again->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnFlush(DWORD) override
    {
        ++flushes;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEvent(DWORD stream, IMFMediaEvent* event) override
    {
        MediaEventType type = MEUnknown;
        HRESULT status = S_OK;
        event->GetType(&type);
        event->GetStatus(&status);
        std::lock_guard lock(m_lock);
        events.push_back({stream, type, status});
        return S_OK;
    }
    struct Event {
        DWORD stream;
        MediaEventType type;
        HRESULT status;
        // Orders by stream alone, which is enough to sort one event per stream. Two events of the
        // same stream would compare as equivalent and could end up in either order.
        bool operator<(const Event& other) const { return stream < other.stream; }
        bool operator==(const Event& other) const
        {
            return stream == other.stream && type == other.type && status == other.status;
        }
    };
    std::vector<Event> Events()
    {
        std::lock_guard lock(m_lock);
        return events;
    }

    // Returns a copy, so a test can walk the answers without the lock while further ones arrive.
    // The copied entries share the samples by reference.
    std::vector<Read> Reads()
    {
        std::lock_guard lock(m_lock);
        return reads;
    }
    // False means that the timeout passed first. The five seconds are real time and do not depend
    // on the manual clock.
    bool WaitReads(std::size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return reads.size() >= count; });
    }

    IMFSourceReader* reread = nullptr;   // not held: the reader outlives its callbacks' use of it
    void SetOnRead(std::function<void(HRESULT, DWORD, DWORD)> hook)
    {
        std::lock_guard lock(m_lock);
        m_onRead = std::move(hook);
    }
    std::atomic<int> flushes{0};
    // Recorders are not among the capture objects that LiveObjects counts. This count shows
    // whether a reader kept its reference to the callback too long.
    static inline std::atomic<int> s_alive{0};

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Recorder, IMFSourceReaderCallback), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // Guards reads, events and m_onRead, which the reader's thread and the test's thread both use.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Read> reads;
    std::vector<Event> events;
    std::function<void(HRESULT, DWORD, DWORD)> m_onRead;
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
        // Waits because a worker may let go of its objects after the final Release has returned.
        // The recorders are counted afterwards, since a living reader still holds its callback,
        // and MFShutdown comes when both are gone.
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
        // The order of adding fixes the stream numbers the tests use: 0 for the camera, 1 for the
        // microphone.
        collection->AddElement(camera);
        collection->AddElement(microphone);
        EXPECT_EQ(MFCreateAggregateSource(collection, &aggregate), S_OK);
        return aggregate;
    }

    CComPtr<IMFSourceReader> AsyncReader(IMFMediaSource* source, CComPtr<Recorder>& recorder)
    {
        IMFSourceReaderCallback* made = nullptr;
        EXPECT_EQ(Com::CreateInstance<Recorder>(&made), S_OK);
        // Attach takes over the reference CreateInstance returned without adding one.
        recorder.Attach(static_cast<Recorder*>(made));
        CComPtr<IMFAttributes> attributes;
        MFCreateAttributes(&attributes, 1);
        // This attribute makes the reader asynchronous. The reader keeps the recorder alive
        // through it, even after the test has let go of its own pointer.
        attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, static_cast<IMFSourceReaderCallback*>(recorder.p));
        CComPtr<IMFSourceReader> reader;
        EXPECT_EQ(MFCreateSourceReaderFromMediaSource(source, attributes, &reader), S_OK);
        return reader;
    }

    // Sources that one test wraps in a new aggregate for each of its cases. Fixture members
    // outlive TearDown, so they must be released before the test ends or the wait for live objects
    // fails.
    CComPtr<IMFMediaSource> m_camera, m_microphone;
};

TEST_F(CaptureTest, ListsPresentCamerasAndMicrophonesWithTheirIdentities)
{
    struct Case {
        bool video;
        std::vector<std::pair<std::wstring, std::wstring>> expected;   // name, link or endpoint
    };
    // The second camera's microphone has present="0" in kMachine, so two cameras stand against one
    // microphone.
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
            // The caller owns the returned text and frees it with CoTaskMemFree. The length leaves
            // out the terminating null.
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
        // The test still holds the source, so this is the answer of a living object that has been
        // shut down through its activation object.
        EXPECT_EQ(source->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
        // The entries and the array are owned separately: each activation object is released
        // first, then the memory that held their pointers is freed.
        for (UINT32 i = 0; i < count; ++i)
            list[i]->Release();
        CoTaskMemFree(list);
    }
}

// What the devices' identity listing holds for the present functions of one
// medium: name and MF link (video) or endpoint (sound), in listing order.
std::vector<std::pair<std::wstring, std::wstring>> ListedIdentities(const std::string& listing, bool video)
{
    std::vector<std::pair<std::wstring, std::wstring>> found;
    std::istringstream in(listing);
    // Headers and keys are matched at the start of a line with their exact indentation, so a key
    // indented differently is passed over.
    const std::string header = video ? " video mi " : " audio mi ";
    const std::string key = video ? "  mf link: " : "  endpoint: ";
    bool inside = false;   // a present function of the medium
    std::wstring name;
    for (std::string line; std::getline(in, line);) {
        // A header of either medium, or a line without a leading space, closes the function before
        // it. An empty line does so too, as line[0] is then the null character. A new function
        // opens only if it has the wanted medium and is not marked absent.
        if (line.rfind(" video mi ", 0) == 0 || line.rfind(" audio mi ", 0) == 0 || line[0] != ' ') {
            inside = line.rfind(header, 0) == 0 && line.find("(absent)") == std::string::npos;
            // Taking the first and the last quote keeps quotes inside a name: "A "B" C" gives A
            // "B" C.
            const std::size_t open = line.find('"'), close = line.rfind('"');
            if (inside && open != std::string::npos && close > open)
                name = Win32::WideFromUtf8(line.substr(open + 1, close - open - 1));
        } else if (inside && line.rfind(key, 0) == 0) {
            found.emplace_back(name, Win32::WideFromUtf8(line.substr(key.size())));
        }
    }
    return found;
}

// Every kind of device at once: what is enumerated is what the identity
// listing says, absent devices left out.
TEST_F(CaptureTest, EnumerationMatchesTheIdentityListing)
{
    // Replaces the fixture's machine, so the helpers' ids such as cam need not exist in this test.
    ASSERT_EQ(Devices::Test::UseMachine(Devices::Test::ReadFileText(VORLANE_DEVICES_EVERY_KIND)), "");
    const std::string listing = Devices::Test::ReadFileText(VORLANE_DEVICES_GOLDEN);
    ASSERT_FALSE(listing.empty());
    for (const bool video : {true, false}) {
        SCOPED_TRACE(video ? "video" : "sound");
        const auto expected = ListedIdentities(listing, video);
        // Without this check and the one on the listing, an unreadable file or a changed layout
        // would give an empty list, and an enumeration that finds nothing would match it.
        ASSERT_FALSE(expected.empty());
        IMFActivate** list = nullptr;
        UINT32 count = 0;
        ASSERT_EQ(MFEnumDeviceSources(SourceAttributes(video, L""), &list, &count), S_OK);
        std::vector<std::pair<std::wstring, std::wstring>> listed;
        for (UINT32 i = 0; i < count; ++i) {
            LPWSTR name = nullptr, id = nullptr;
            UINT32 length = 0, idLength = 0;
            EXPECT_EQ(list[i]->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &name, &length), S_OK);
            EXPECT_EQ(list[i]->GetAllocatedString(video ? MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK
                                                        : MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID,
                                                  &id, &idLength),
                      S_OK);
            // A string the call failed to give becomes an empty one, so the comparison below
            // reports the entry and the loop still frees and releases the rest.
            listed.emplace_back(name ? std::wstring(name, length) : L"", id ? std::wstring(id, idLength) : L"");
            CoTaskMemFree(name);
            CoTaskMemFree(id);
            list[i]->Release();
        }
        CoTaskMemFree(list);
        // Comparing whole vectors checks the number of devices and their order as well as the
        // names and ids.
        EXPECT_EQ(listed, expected);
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
    // The cases share the simulated machine and must stay in this order, since each later one on
    // web2 first undoes what the case before it set. The two upper-case rows differ on purpose: a
    // device path matches in another case, an endpoint id does not.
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
             // Clears the busy mark of the previous case, so that the result comes from FailOpen.
             Devices::Test::SetBusy("web2", false);
             Devices::Test::FailOpen("web2", E_ACCESSDENIED);
         },
         E_ACCESSDENIED},
        {"unplugged", true, Link("web2"),
         [] {
             // Setting S_OK takes back the failure of the previous case, which leaves the
             // unplugging as the cause.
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
        // A pointer must come back exactly when the call succeeds.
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
    // The expected order follows kMachine: format by format, and within a format the rates as
    // listed. NV12 with "30 15" gives the first two entries, YUY2 the third.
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
        // std::tie needs lvalues, hence the cast that binds a const reference to 1u; the temporary
        // lives until the end of the comparison. The rates are expected as whole numbers over 1.
        EXPECT_EQ(std::tie(w, h, num, den), std::tie(n.width, n.height, n.fps, static_cast<const UINT32&>(1u)));
    }
    CComPtr<IMFMediaType> none;
    // After the loop index is 3, one past the last native type.
    EXPECT_EQ(reader->GetNativeMediaType(0, index, &none), MF_E_NO_MORE_TYPES);

    struct Ask {
        GUID subtype;
        UINT32 width, height, fps;
        HRESULT expected;
    };
    // The refused rows each break one point of a native type: YUY2 exists at 160x120 but not at 30
    // fps, NV12 exists but not at that size, and RGB32 at the camera's size and rate would need a
    // conversion.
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
    // A media type is a COM object but no media source, so it fails the factory's first interface
    // query.
    CComPtr<IMFMediaType> foreign;
    MFCreateMediaType(&foreign);
    struct Case {
        const char* what;
        std::vector<IUnknown*> elements;
    };
    // The last two cases begin with a valid camera, so the refusal comes from the second element.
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
    // The aggregate is the earlier element here, so it is its Contains that finds the camera among
    // its components.
    EXPECT_EQ(MFCreateAggregateSource(outer, &nested), E_INVALIDARG);
}


// Copies the sample's data out, joined into one buffer if it had several, so the bytes stay valid
// after the unlock and the sample's release.
std::vector<std::uint8_t> Bytes(IMFSample* sample)
{
    CComPtr<IMFMediaBuffer> buffer;
    sample->ConvertToContiguousBuffer(&buffer);
    BYTE* data = nullptr;
    DWORD length = 0;
    buffer->Lock(&data, nullptr, &length);
    std::vector<std::uint8_t> bytes(data, data + length);
    buffer->Unlock();
    return bytes;
}

TEST_F(CaptureTest, ReadsCameraAndMicrophoneOnTheMediaClockInOrder)
{
    CComPtr<IMFMediaSource> aggregate = CameraAndMicrophone();
    CComPtr<Recorder> recorder;
    CComPtr<IMFSourceReader> reader = AsyncReader(aggregate, recorder);
    // With this set, every answer without an end flag requests the next one, so the single
    // ReadSample below keeps the reading going.
    recorder->reread = reader;
    ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_TRUE(WaitReaderIdle(reader, 5000));
    // Twenty steps of 50 ms make one second, which is about 30 frames at 30 fps and 100 buffers of
    // 10 ms; the lower bounds of 25 and 90 below leave some room. Waiting after each step lets the
    // reader deliver what came due before time moves on.
    for (int step = 0; step < 20; ++step) {
        Devices::Test::Advance(50ms);
        ASSERT_TRUE(WaitReaderIdle(reader, 5000));
    }
    recorder->reread = nullptr;
    ASSERT_TRUE(WaitReaderIdle(reader, 5000));

    // No type was set on the reader, so the frames come in the camera's first native type, and the
    // stamp has to be read with that layout.
    const Devices::StreamFormat format{"NV12", 320, 240, 333333, false};
    std::set<std::thread::id> threads;
    LONGLONG lastVideo = -1, lastAudio = -1;
    std::uint32_t lastStamp = 0;
    int frames = 0, buffers = 0;
    double energyAt441 = 0, energyOff = 0;
    for (const Recorder::Read& read : recorder->Reads()) {
        threads.insert(read.thread);
        ASSERT_EQ(read.status, S_OK);
        ASSERT_EQ(read.flags, 0u);
        ASSERT_TRUE(read.sample);
        std::vector<std::uint8_t> bytes = Bytes(read.sample);
        if (read.stream == 0) {
            EXPECT_GT(read.time, lastVideo);
            lastVideo = read.time;
            std::uint32_t stamp = 0;
            ASSERT_TRUE(Devices::Test::ReadStamp(bytes.data(), bytes.size(), format, &stamp));
            // The first frame has no earlier stamp to compare with, so the check starts at the
            // second.
            if (frames++) {
                EXPECT_GT(stamp, lastStamp);
            }
            lastStamp = stamp;
        } else {
            ASSERT_EQ(read.stream, 1u);
            EXPECT_GT(read.time, lastAudio);
            lastAudio = read.time;
            ++buffers;
            // One frame of sound is two channels of 2 bytes, 4 in all, and 44100 * 0.01 = 441
            // frames, so a buffer holds 1764 bytes.
            ASSERT_EQ(bytes.size(), 441u * 4);   // 10 ms of 44100/2/16
            // Left channel against 441 Hz and 882 Hz: the tone is at 441.
            for (std::size_t i = 0; i < 441; ++i) {
                // The left channel comes first in each 4-byte frame. memcpy reads the 16-bit value
                // without assuming that the byte vector is aligned for it.
                std::int16_t left = 0;
                std::memcpy(&left, &bytes[4 * i], 2);
                // Sample times count units of 100 ns, so a buffer at 100000 begins at 0.01 s.
                // Taking t from the sample's own time keeps the sine in step across buffers, and
                // wrong times would make the sums cancel.
                const double t = (read.time / 1e7) + i / 44100.0;
                // The product with a sine of the tone's own frequency adds up over the run, while
                // the product with 882 Hz swings both ways and stays near zero.
                energyAt441 += left * std::sin(2 * M_PI * 441 * t);
                energyOff += left * std::sin(2 * M_PI * 882 * t);
            }
        }
    }
    EXPECT_GE(frames, 25);
    EXPECT_GE(buffers, 90);
    // Both streams must be answered on one and the same thread.
    EXPECT_EQ(threads.size(), 1u);
    // The sign of a sum depends on the phase of the tone, so the magnitudes are compared.
    EXPECT_GT(std::abs(energyAt441), 20 * std::abs(energyOff));
    reader.Release();
}

TEST_F(CaptureTest, FlushAndReleaseUnderTheCallbacksLockNeverWait)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        CComPtr<IMFMediaSource> aggregate = CameraAndMicrophone();
        CComPtr<Recorder> recorder;
        CComPtr<IMFSourceReader> reader = AsyncReader(aggregate, recorder);
        aggregate.Release();
        // Stands for a lock that an application holds while it calls the reader and that its
        // callback wants as well.
        std::mutex L;
        std::atomic<int> entered{0}, finished{0};
        recorder->SetOnRead([&](HRESULT, DWORD, DWORD) {
            ++entered;
            std::lock_guard lock(L);
            ++finished;
        });
        std::unique_lock controller(L);
        // Two requests: the first is answered and its callback blocks on L, the second stays
        // pending for Flush to drop.
        reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
        reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
        std::thread clock([] { Devices::Test::Advance(100ms); });
        // Waits until a callback is really inside the hook. A flush before that could drop both
        // requests and the blocked callback would not be tested.
        while (entered.load() == 0)
            std::this_thread::sleep_for(1ms);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(reader->Flush(MF_SOURCE_READER_ALL_STREAMS), S_OK);
        IMFSourceReader* raw = reader.Detach();
        raw->Release();
        // The callback already running goes on with its copy of the hook. Later answers no longer
        // reach the hook, which refers to locals of this round.
        recorder->SetOnRead(nullptr);
        // A wait for the callback would never end (this thread holds its
        // lock); a bounded one shows in the time taken.
        if (!Vorlane::Testing::RunningUnderValgrind()) {
            // A limit on real time, left out under Valgrind, where the code runs many times
            // slower.
            EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
        }
        // Keeps the recorder past the reader's end, so its counts can be read before the reference
        // is given back by hand.
        IMFSourceReaderCallback* mine = recorder.Detach();
        // Lets the blocked callback finish; until then the worker cannot end and the live objects
        // cannot go.
        controller.unlock();
        clock.join();
        ASSERT_TRUE(WaitNoLiveObjects(5000));
        // One callback entered and ran to its end, so the second request was dropped without an
        // answer.
        EXPECT_EQ(entered.load(), 1);
        EXPECT_EQ(finished.load(), 1);
        EXPECT_EQ(static_cast<Recorder*>(mine)->flushes.load(), 0);   // released first: OnFlush dropped
        // The recorder stores an answer after its hook returns, so this entry was written after
        // the reader's release.
        EXPECT_EQ(static_cast<Recorder*>(mine)->Reads().size(), 1u);
        mine->Release();
        EXPECT_EQ(Recorder::s_alive.load(), 0);
    }
}

TEST_F(CaptureTest, TheFinalReleaseStopsTheStreamsBeforeItReturns)
{
    // The worker is held inside a callback, behind a lock the releasing
    // thread holds: the release may not wait for it, yet the camera is free
    // (its stream stopped, its source shut down) as soon as it returns.
    for (const bool fromCallbackThread : {false, true}) {
        SCOPED_TRACE(fromCallbackThread ? "released on the worker" : "released under the callbacks' lock");
        CComPtr<IMFMediaSource> camera;
        ASSERT_EQ(OpenSource(true, Link("cam"), camera), S_OK);
        CComPtr<Recorder> recorder;
        // The reference is kept as a plain pointer because one of two places gives it back, the
        // hook or the test, depending on the case.
        IMFSourceReader* reader = AsyncReader(camera, recorder).Detach();
        camera.Release();
        std::mutex L;
        std::atomic<int> entered{0};
        // Starts as a failure, so a hook that did not run cannot pass for a successful reopening.
        HRESULT reopened = E_FAIL;
        recorder->SetOnRead([&](HRESULT, DWORD, DWORD) {
            // A second callback must do nothing, as the first may already have given up the
            // reader's last reference.
            if (++entered != 1)
                return;
            if (fromCallbackThread) {
                reader->Release();
                CComPtr<IMFMediaSource> again;
                // The source from this second opening lives until the hook returns, so the camera
                // is free again afterwards.
                reopened = OpenSource(true, Link("cam"), again);
                return;
            }
            std::lock_guard lock(L);
        });
        std::unique_lock controller(L);
        reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
        std::thread clock([] { Devices::Test::Advance(100ms); });
        clock.join();
        if (fromCallbackThread) {
            controller.unlock();
            // An answer is stored after its hook has returned, so reopened has its final value
            // once this wait succeeds.
            ASSERT_TRUE(recorder->WaitReads(1));
            EXPECT_EQ(reopened, S_OK) << "the camera was still held after the release returned";
        } else {
            while (entered.load() == 0)
                std::this_thread::yield();
            reader->Release();
            CComPtr<IMFMediaSource> again;
            // While the first source still held the camera, this opening would return kBusy.
            EXPECT_EQ(OpenSource(true, Link("cam"), again), S_OK)
                << "the camera was still held after the release returned";
            again.Release();
            // The callback stays blocked up to here, which proves that the release and the
            // reopening did not depend on its return.
            controller.unlock();
        }
        recorder->SetOnRead(nullptr);
        recorder.Release();
        ASSERT_TRUE(WaitNoLiveObjects(5000)) << LiveObjects();
    }
}

TEST_F(CaptureTest, ReadAndReleaseFromInsideACallback)
{
    CComPtr<IMFMediaSource> aggregate = CameraAndMicrophone();
    CComPtr<Recorder> recorder;
    IMFSourceReader* reader = AsyncReader(aggregate, recorder).Detach();
    aggregate.Release();
    std::atomic<int> calls{0};
    // The first callback asks for another sample from inside the reader's own call. The second
    // gives up the last reference there, so the reader must be able to end on its own worker
    // without waiting for itself.
    recorder->SetOnRead([&](HRESULT, DWORD, DWORD) {
        if (++calls == 1) {
            EXPECT_EQ(reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
        } else {
            reader->Release();
        }   // the final release, on the worker thread
    });
    reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitReaderIdle(reader, 5000));
    recorder.Release();
    // Moves time on by 200 ms, room for several frames and buffers, so a request wrongly left
    // alive would show as a third call.
    Devices::Test::Advance(200ms);
    ASSERT_TRUE(WaitNoLiveObjects(5000));
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(CaptureTest, FailuresEndTheirStreamOnceAndTheOtherGoesOn)
{
    struct Case {
        const char* what;
        DWORD stream;   // the faulted one: 0 the camera, 1 its microphone
        std::function<void()> fault;
        HRESULT status;
        DWORD flags;
        bool ends;
    };
    // Three kinds of fault for each stream. A non-fatal failure gives its status with no flag and
    // the stream goes on. A fatal one adds the error flag and ends the stream. A plain end is a
    // success with the end flag.
    const Case cases[] = {
        {"camera non-fatal", 0, [] { Devices::Test::FailNextRead("cam:00", E_FAIL, false); }, E_FAIL, 0, false},
        {"camera fatal", 0, [] { Devices::Test::FailNextRead("cam:00", E_UNEXPECTED, true); }, E_UNEXPECTED,
         MF_SOURCE_READERF_ERROR, true},
        {"camera end", 0, [] { Devices::Test::EndStream("cam:00"); }, S_OK, MF_SOURCE_READERF_ENDOFSTREAM, true},
        {"microphone non-fatal", 1, [] { Devices::Test::FailNextRead("cam:02", E_FAIL, false); }, E_FAIL, 0, false},
        {"microphone fatal", 1, [] { Devices::Test::FailNextRead("cam:02", E_UNEXPECTED, true); }, E_UNEXPECTED,
         MF_SOURCE_READERF_ERROR, true},
        {"microphone end", 1, [] { Devices::Test::EndStream("cam:02"); }, S_OK, MF_SOURCE_READERF_ENDOFSTREAM,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new aggregate of the same sources each time: the last reader's
        // release stopped them without shutting them down.
        CComPtr<IMFMediaSource> aggregate;
        // Opened in the first pass and kept for the others, so each later case also shows that the
        // sources can be started again.
        if (!m_camera) {
            ASSERT_EQ(OpenSource(true, Link("cam"), m_camera), S_OK);
            ASSERT_EQ(OpenSource(false, Endpoint("cam", "02"), m_microphone), S_OK);
        }
        CComPtr<IMFCollection> collection;
        MFCreateCollection(&collection);
        collection->AddElement(m_camera);
        collection->AddElement(m_microphone);
        ASSERT_EQ(MFCreateAggregateSource(collection, &aggregate), S_OK);
        CComPtr<Recorder> recorder;
        CComPtr<IMFSourceReader> reader = AsyncReader(aggregate, recorder);
        // Set before the first read, and so before the streams start, which makes it meet the
        // first answer.
        c.fault();
        // The stream's first due frame or buffer carries the fault; the other goes on.
        const DWORD other = 1 - c.stream;
        for (int i = 0; i < 4; ++i) {
            reader->ReadSample(c.stream, 0, nullptr, nullptr, nullptr, nullptr);
            reader->ReadSample(other, 0, nullptr, nullptr, nullptr, nullptr);
        }
        ASSERT_TRUE(WaitReaderIdle(reader, 5000));   // the streams have started
        // 200 ms hold about 6 frames at 30 fps and 20 buffers of 10 ms, enough for four answers
        // per stream even when the first carries a fault.
        Devices::Test::Advance(200ms);
        // Four requests on each of two streams make 8 answers, and an ended stream must still
        // answer its share.
        ASSERT_TRUE(recorder->WaitReads(8)) << recorder->Reads().size() << " reads";
        ASSERT_TRUE(WaitReaderIdle(reader, 5000));
        std::vector<Recorder::Read> faulted, others;
        for (const Recorder::Read& read : recorder->Reads())
            (read.stream == c.stream ? faulted : others).push_back(read);
        ASSERT_EQ(faulted.size(), 4u);
        EXPECT_EQ(faulted[0].status, c.status);
        EXPECT_EQ(faulted[0].flags, c.flags);
        // The fault comes without a sample, also when it is not fatal.
        EXPECT_FALSE(faulted[0].sample);
        for (std::size_t i = 1; i < faulted.size(); ++i) {
            EXPECT_EQ(faulted[i].status, S_OK);
            // After a fatal error the following answers carry the end flag and S_OK, so the error
            // itself is told once. After a non-fatal one they are ordinary samples.
            EXPECT_EQ(faulted[i].flags, c.ends ? DWORD{MF_SOURCE_READERF_ENDOFSTREAM} : 0u);
            EXPECT_EQ(faulted[i].sample == nullptr, c.ends);
        }
        ASSERT_EQ(others.size(), 4u);
        for (const Recorder::Read& read : others)
            EXPECT_TRUE(read.sample && read.flags == 0);
        reader.Release();
    }
    m_camera.Release();
    m_microphone.Release();
}

TEST_F(CaptureTest, AnUnpluggedMicrophoneErrsOnceThenAnyStreamServesTheCamera)
{
    CComPtr<IMFMediaSource> aggregate = CameraAndMicrophone();
    CComPtr<Recorder> recorder;
    CComPtr<IMFSourceReader> reader = AsyncReader(aggregate, recorder);
    aggregate.Release();
    // Reads the microphone alone first, so one good sample is known to have arrived before the
    // device goes.
    reader->ReadSample(1, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitReaderIdle(reader, 5000));
    Devices::Test::Advance(10ms);
    ASSERT_TRUE(recorder->WaitReads(1));
    ASSERT_EQ(recorder->Reads()[0].status, S_OK);
    // The camera and the microphone are functions of this one device, so both streams lose it.
    Devices::Test::Unplug("cam");
    // Whatever was queued before comes first; then one error per stream,
    // then only ends (no spinning on the error).
    for (int i = 0; i < 6; ++i)
        reader->ReadSample(1, 0, nullptr, nullptr, nullptr, nullptr);
    for (int i = 0; i < 12; ++i)
        reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
    // One read before the unplugging, 6 on the microphone and 12 on either stream make 19 answers.
    ASSERT_TRUE(recorder->WaitReads(19));
    std::vector<Recorder::Read> reads = recorder->Reads();
    int errors[2] = {0, 0};
    bool ended[2] = {false, false};
    for (std::size_t i = 1; i < reads.size(); ++i) {
        const Recorder::Read& read = reads[i];
        SCOPED_TRACE(i);
        if (read.flags & MF_SOURCE_READERF_ERROR) {
            EXPECT_EQ(read.status, kNotConnected);
            ASSERT_LT(read.stream, 2u);
            // An error has to come before the stream's end, so a second one for the same stream
            // fails here.
            EXPECT_FALSE(ended[read.stream]);
            ++errors[read.stream];
            ended[read.stream] = true;
        } else if (read.flags & MF_SOURCE_READERF_ENDOFSTREAM) {
            // Answers 1 to 6 belong to the reads of stream 1, so an end there requires that the
            // microphone has ended. From 7 on they belong to reads of either stream, which may
            // report an end only when both have ended.
            EXPECT_TRUE(i < 7 ? ended[1] : ended[0] && ended[1]);
        } else {
            EXPECT_TRUE(read.sample);
            ASSERT_LT(read.stream, 2u);
            EXPECT_FALSE(ended[read.stream]);
        }
    }
    EXPECT_EQ(errors[0], 1);
    EXPECT_EQ(errors[1], 1);
    EXPECT_TRUE(reads.back().flags & MF_SOURCE_READERF_ENDOFSTREAM);
    // Each stream's loss was also told as an event, once.
    std::vector<Recorder::Event> events = recorder->Events();
    // The two streams may report their loss in either order, so the events are sorted by stream
    // before the comparison.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<Recorder::Event>{{0, MEVideoCaptureDeviceRemoved, kNotConnected},
                                                    {1, MECaptureAudioSessionDeviceRemoved, kNotConnected}}));
}

TEST_F(CaptureTest, SynchronousReadsWaitForASample)
{
    CComPtr<IMFMediaSource> microphone;
    ASSERT_EQ(OpenSource(false, Endpoint("cam", "02"), microphone), S_OK);
    CComPtr<IMFSourceReader> reader;
    // Without attributes there is no callback, which makes the reader synchronous.
    ASSERT_EQ(MFCreateSourceReaderFromMediaSource(microphone, nullptr, &reader), S_OK);
    CComPtr<IMFMediaType> floats;
    MFCreateMediaType(&floats);
    floats->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    floats->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    // The device gives 44100 Hz, two channels of 16 bits, so accepting this type requires a
    // conversion of rate, channels and sample format.
    floats->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
    floats->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 1);
    floats->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
    ASSERT_EQ(reader->SetCurrentMediaType(0, nullptr, floats), S_OK);
    // ReadSample blocks this thread, so another one has to move the clock. The 50 ms of real sleep
    // give the read time to begin waiting first.
    std::thread clock([] {
        std::this_thread::sleep_for(50ms);
        Devices::Test::Advance(20ms);
    });
    // The starting values differ from the expected results, so an output the call leaves untouched
    // shows in the checks.
    DWORD stream = 9, flags = 9;
    LONGLONG time = -1;
    CComPtr<IMFSample> sample;
    EXPECT_EQ(reader->ReadSample(0, 0, &stream, &flags, &time, &sample), S_OK);
    clock.join();
    ASSERT_TRUE(sample);
    EXPECT_EQ(flags, 0u);
    // 10 ms at 48000 Hz are 480 samples of one channel with 4 bytes each, 1920 bytes.
    EXPECT_EQ(Bytes(sample).size(), 480u * 4);
    // A synchronous reader has no other way to hand over the sample, so a null place for it is an
    // error.
    EXPECT_EQ(reader->ReadSample(0, 0, &stream, &flags, &time, nullptr), E_POINTER);
}


TEST_F(CaptureTest, AStreamNobodyReadsKeepsAboutASecondAndMarksTheGap)
{
    CComPtr<IMFMediaSource> camera;
    ASSERT_EQ(OpenSource(true, Link("cam"), camera), S_OK);
    CComPtr<Recorder> recorder;
    CComPtr<IMFSourceReader> reader = AsyncReader(camera, recorder);
    camera.Release();
    // This read starts the stream, and its sample's time is the base for the later ones.
    reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(recorder->WaitReads(1));
    for (int i = 0; i < 20; ++i)
        Devices::Test::Advance(std::chrono::milliseconds(100));   // 60 frames at 30 fps, none read
    for (int i = 0; i < 3; ++i)
        reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr);
    // The one answer from the start and the three requested after the pause.
    ASSERT_TRUE(recorder->WaitReads(4));
    const std::vector<Recorder::Read> reads = recorder->Reads();
    const LONGLONG start = reads[0].time;
    ASSERT_TRUE(reads[1].sample);
    // In units of 100 ns the bounds are 0.9 s and 1.1 s after the first sample. Two seconds have
    // passed, so with about one second kept the oldest frame left lies about one second in.
    EXPECT_GE(reads[1].time - start, 9000000);    // the oldest went: at most about a second is kept
    EXPECT_LE(reads[1].time - start, 11000000);
    UINT32 gap = 0;
    EXPECT_EQ(reads[1].sample->GetUINT32(MFSampleExtension_Discontinuity, &gap), S_OK);
    EXPECT_EQ(gap, TRUE);
    // The mark belongs to the first sample after the gap. The next one lacks the attribute, so
    // asking for it fails.
    EXPECT_NE(reads[2].sample->GetUINT32(MFSampleExtension_Discontinuity, &gap), S_OK);
}

} // namespace
