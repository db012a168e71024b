/*
 * Checks the colour source at three levels: frames filled directly into single samples, the
 * automation property driven through IDispatch, and the filter streaming to a renderer in a graph.
 * The direct tests need no graph, since FillBuffer takes any sample and the colour can be set on
 * the stream itself. The graph tests wait for samples to arrive, stop the graph, and then examine
 * what the renderer recorded.
 */
#include "filters/color_source.h"
#include "filters/filter_test_support.h"
#include "platform/com/com_errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Velmora;
using namespace Velmora::Testing;
using DShow::Testing::Held;
using DShow::Testing::TestGraph;
using DShow::Testing::WaitFor;

namespace {

HRESULT PutColor(IDispatch* dispatch, VARIANT value)
{
    // Automation marks the new value of a put as a named argument with this identifier, so the
    // single argument is also counted as named.
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &putId, 1, 1};
    return dispatch->Invoke(kPropertyId, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

VARIANT Double(double value)
{
    VARIANT v;
    // Initialised first, so that the variant is valid before its type and value are set.
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

TEST(ColorSource, FramesRunAtFifteenPerSecondAndFillTheWholeBufferWithTheColor)
{
    Created<CColorSource> source;
    // Red is the low byte of a COLORREF but the third byte of an RGB32 pixel, hence the order in
    // the array below.
    source->Stream()->SetColor(0x000000FF);
    // Fifteen frames make one second, so the last one must stop at exactly 10,000,000 units.
    for (int n = 0; n < 15; ++n) {
        OneSample one(320 * 240 * 4);
        ASSERT_EQ(source->Stream()->FillBuffer(one.sample), S_OK);
        REFERENCE_TIME start = -1, stop = -1;
        one.sample->GetTime(&start, &stop);
        EXPECT_EQ(one.sample->IsSyncPoint(), S_OK) << n;
        if (n == 0) {
            EXPECT_EQ(start, 0);
            EXPECT_EQ(stop, 666'667);
            const BYTE red[4] = {0x00, 0x00, 0xFF, 0x00};
            for (LONG i = 0; i < 320 * 240 * 4; ++i)
                ASSERT_EQ(one.Data()[i], red[i % 4]) << "byte " << i;
        }
        if (n == 14) {
            // 14 × 10,000,000 / 15 is 9,333,333.3, and the expected start shows that it is rounded
            // up. Adding a rounded frame length 14 times would give 9,333,338.
            EXPECT_EQ(start, 9'333'334);
            EXPECT_EQ(stop, 10'000'000);
        }
    }
}

TEST(ColorSource, BuffersOfOtherSizesAreFilledInWholePixelsAndNeverPassed)
{
    Created<CColorSource> source;
    source->Stream()->SetColor(0x00123456);
    const BYTE pixel[4] = {0x12, 0x34, 0x56, 0x00}; // blue, green, red, 0
    // The sizes are one pixel and a half, a buffer smaller than the offered frame, and one larger
    // than it.
    for (LONG bytes : {LONG{6}, LONG{1024}, LONG{640 * 480 * 4}}) {
        // The allocation is 16 bytes longer than the size reported below, which leaves room to
        // detect a write past the end.
        OneSample one(bytes + 16);
        std::memset(one.Data(), 0xEE, bytes + 16);
        // The sample reports the size asked for; the guard bytes after it stay.
        CMediaSample* sample = static_cast<CMediaSample*>(one.sample);
        sample->SetPointer(one.Data(), bytes);
        ASSERT_EQ(source->Stream()->FillBuffer(one.sample), S_OK);
        // Integer division drops the partial pixel: for 6 bytes this loop covers 0 to 3, and the
        // next one expects zeros at 4 and 5.
        for (LONG i = 0; i < bytes / 4 * 4; ++i)
            ASSERT_EQ(one.Data()[i], pixel[i % 4]) << bytes << " byte " << i;
        for (LONG i = bytes / 4 * 4; i < bytes; ++i)
            EXPECT_EQ(one.Data()[i], 0) << bytes;
        for (LONG i = bytes; i < bytes + 16; ++i)
            ASSERT_EQ(one.Data()[i], 0xEE) << bytes;
        EXPECT_EQ(one.sample->GetActualDataLength(), bytes);
    }
}

TEST(ColorSource, TheColorPropertyTakesDoublesAndWhatConvertsToThem)
{
    Created<CColorSource> source;
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(source.Filter()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // A writable array, because LPOLESTR points to non-const characters and a literal would not
    // convert.
    wchar_t color[] = L"Color";
    LPOLESTR names[] = {color};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, kPropertyId);

    struct Case {
        const char* what;
        VARIANT value;
        COLORREF expected;
    };
    VARIANT i4;
    VariantInit(&i4);
    i4.vt = VT_I4;
    i4.lVal = 0xFF00;
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    // The string belongs to this variant. The table entry copies only the pointer, so it is
    // cleared once, after the loop has finished with it.
    text.bstrVal = SysAllocString(L"not a number");
    // The order matters: all cases set the same stream, and the last three expect the 0xFFFFFFFF
    // left by the -1.0 case.
    const Case cases[] = {
        {"a double", Double(255.0), 0x000000FF},
        {"an integer", i4, 0x0000FF00},
        {"a fraction is cut", Double(16.9), 16},
        {"above 32 bits wraps", Double(4294967296.0 + 7), 7},
        {"a negative value wraps", Double(-1.0), 0xFFFFFFFF},
        {"NaN leaves the colour", Double(std::nan("")), 0xFFFFFFFF},
        {"infinity leaves the colour", Double(INFINITY), 0xFFFFFFFF},
        {"text that is no number leaves the colour", text, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // Values that are ignored also return S_OK, so only the stored colour shows whether a put
        // took effect.
        EXPECT_EQ(PutColor(dispatch, c.value), S_OK) << c.what;
        EXPECT_EQ(source->Stream()->Color(), c.expected) << c.what;
    }
    VariantClear(&text);

    // A VT_I4 255 gives the same pixels as the double 255.0.
    VARIANT i4red;
    VariantInit(&i4red);
    i4red.vt = VT_I4;
    i4red.lVal = 255;
    EXPECT_EQ(PutColor(dispatch, i4red), S_OK);
    // Eight bytes are two pixels, enough to compare the first.
    OneSample one(8);
    ASSERT_EQ(source->Stream()->FillBuffer(one.sample), S_OK);
    EXPECT_EQ(std::vector<BYTE>(one.Data(), one.Data() + 4), (std::vector<BYTE>{0x00, 0x00, 0xFF, 0x00}));
    dispatch->Release();
}

TEST(ColorSource, DispatchCallsOutsideTheOnePropertyAreAnsweredAsTheRulesSay)
{
    Created<CColorSource> source;
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(source.Filter()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    wchar_t color[] = L"Color", lower[] = L"color", other[] = L"Colour";
    LPOLESTR good[] = {color}, wrongCase[] = {lower}, unknown[] = {other};
    // The table stores its interface identifiers as references, so this one is a named object that
    // outlives it.
    const IID someIid = IID_IDispatch;
    struct Case {
        const char* what;
        REFIID iid;
        LPOLESTR* names;
        HRESULT expected;
        DISPID id;
    };
    // Names are matched with their case. An unknown name sets the identifier to DISPID_UNKNOWN,
    // while a wrong interface identifier leaves it at the 0 it had.
    const Case cases[] = {
        {"the name", IID_NULL, good, S_OK, kPropertyId},
        {"another letter case", IID_NULL, wrongCase, DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {"another name", IID_NULL, unknown, DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {"an interface other than IID_NULL", someIid, good, DISP_E_UNKNOWNINTERFACE, 0},
    };
    for (const Case& c : cases) {
        DISPID id = 0;
        EXPECT_EQ(dispatch->GetIDsOfNames(c.iid, c.names, 1, 0, &id), c.expected) << c.what;
        EXPECT_EQ(id, c.id) << c.what;
    }
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_POINTER);
    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    // One type description is announced, yet asking for it is refused with E_INVALIDARG.
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), E_INVALIDARG);

    // Invokes that are not a one-argument put of identifier 1 change nothing.
    VARIANT args[2] = {Double(99.0), Double(98.0)};
    // The fields are arguments, named identifiers, argument count and named count. So "none"
    // claims one argument but has a null array, "two" has one too many, and "one" is valid and
    // fails only by the identifier or the flag it is sent with.
    DISPPARAMS none{nullptr, nullptr, 1, 0}, two{args, nullptr, 2, 0}, one{args, nullptr, 1, 0};
    EXPECT_EQ(dispatch->Invoke(kPropertyId, IID_NULL, 0, DISPATCH_PROPERTYPUT, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(dispatch->Invoke(kPropertyId, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(dispatch->Invoke(kPropertyId, IID_NULL, 0, DISPATCH_PROPERTYPUT, &two, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYPUT, &one, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(dispatch->Invoke(kPropertyId, IID_NULL, 0, DISPATCH_PROPERTYGET, &one, nullptr, nullptr, nullptr), S_OK);
    // The stream starts at 0, so any of the calls above taking effect would show as 99 or 98.
    EXPECT_EQ(source->Stream()->Color(), 0u);
    // Without the named DISPID_PROPERTYPUT a put still counts.
    EXPECT_EQ(dispatch->Invoke(kPropertyId, IID_NULL, 0, DISPATCH_PROPERTYPUT, &one, nullptr, nullptr, nullptr), S_OK);
    // The same "one" that was ignored with identifier 2 and as a get now sets the colour from its
    // first element.
    EXPECT_EQ(source->Stream()->Color(), 99u);
    dispatch->Release();
}

TEST(ColorSource, OffersOneTypeAndRefusesOthers)
{
    Created<CColorSource> source;
    CColorSourceStream* stream = source->Stream();
    CMediaType offered;
    EXPECT_EQ(stream->GetMediaType(0, &offered), S_OK);
    EXPECT_EQ(stream->GetMediaType(1, &offered), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(stream->GetMediaType(-1, &offered), E_INVALIDARG);
    EXPECT_EQ(stream->GetMediaType(0, nullptr), E_POINTER);
    ASSERT_NE(offered.VideoInfo(), nullptr);
    // The header takes 88 bytes: 48 for the rectangles, rates and frame time, then 40 for the
    // BITMAPINFOHEADER.
    EXPECT_EQ(offered.FormatLength(), 88u);
    EXPECT_EQ(offered.GetSampleSize(), 307'200u);
    EXPECT_EQ(offered.VideoInfo()->bmiHeader.biSizeImage, 307'200u);
    EXPECT_EQ(offered.VideoInfo()->bmiHeader.biHeight, 240);
    EXPECT_EQ(offered.VideoInfo()->bmiHeader.biClrImportant, 2u);

    struct Case {
        const char* what;
        std::function<void(CMediaType&)> change;
        HRESULT expected;
    };
    // Each case changes one property of the offered type. The other width passes although the
    // sample size no longer fits it, since dimensions are not compared; the 40-byte block is too
    // short for the 88-byte header.
    const Case cases[] = {
        {"the offered type", [](CMediaType&) {}, S_OK},
        {"another size", [](CMediaType& t) { reinterpret_cast<VIDEOINFOHEADER*>(t.Format())->bmiHeader.biWidth = 64; }, S_OK},
        {"audio", [](CMediaType& t) { t.SetType(&MEDIATYPE_Audio); }, E_INVALIDARG},
        {"RGB24", [](CMediaType& t) { t.SetSubtype(&MEDIASUBTYPE_RGB24); }, E_INVALIDARG},
        {"variable samples", [](CMediaType& t) { t.SetVariableSize(); }, E_INVALIDARG},
        {"another format type", [](CMediaType& t) { t.SetFormatType(&FORMAT_WaveFormatEx); }, E_INVALIDARG},
        {"a short format block", [](CMediaType& t) { t.ReallocFormatBuffer(40); }, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one change from reaching the next.
        CMediaType type(offered);
        c.change(type);
        EXPECT_EQ(stream->CheckMediaType(&type), c.expected) << c.what;
    }
    EXPECT_EQ(stream->CheckMediaType(nullptr), E_POINTER);
}

TEST(ColorSource, HasOnePinForEveryIndexThatSeeksWithoutBackwardSeeking)
{
    Created<CColorSource> source;
    EXPECT_EQ(source->GetPinCount(), 1);
    // The index is not used to tell pins apart: 1 gives the same pin as 0.
    EXPECT_EQ(source->GetPin(1), source->GetPin(0));
    PIN_INFO info{};
    ASSERT_EQ(source.Pin()->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"ColorSource!");
    // QueryPinInfo hands out a reference to the filter, which the caller must release.
    info.pFilter->Release();
    FILTER_INFO filterInfo{};
    ASSERT_EQ(source->QueryFilterInfo(&filterInfo), S_OK);
    EXPECT_STREQ(filterInfo.achName, L"Vorlane Encoder Color Source");

    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(source.Pin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    DWORD caps = 0;
    EXPECT_EQ(seeking->GetCapabilities(&caps), S_OK);
    // The bits are absolute seeking (0x01), forward seeking (0x02), stop position (0x10) and
    // duration (0x20). The backward bit, 0x04, is clear.
    EXPECT_EQ(caps, 0x33u);
    LONGLONG duration = -1;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    // An endless stream has no length to report, so its duration is 0.
    EXPECT_EQ(duration, 0);
    seeking->Release();
}

TEST(ColorSource, ASeekFlushesStartsANewSegmentAndRestartsFrameTimesAtZero)
{
    Created<CColorSource> source;
    Held<TestGraph> graph;
    Held<DShow::Testing::CountingRenderer> renderer;
    ASSERT_EQ(graph->AddFilter(source.Filter(), L"colour"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Filter(), L"renderer"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source.Pin(), renderer.Pin(0), nullptr), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    // Frames have to be flowing before the seek, so that the counter is past 0 and its restart can
    // be seen.
    ASSERT_TRUE(WaitFor([&] { return renderer->Count() >= 3; }));

    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(source.Pin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    // Two seconds, in units of 100 nanoseconds.
    LONGLONG start = 20'000'000;
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    // Waiting for four entries beyond this point gives the new segment and its first samples time
    // to arrive.
    const size_t before = renderer->Journal().size();
    ASSERT_TRUE(WaitFor([&] { return renderer->Journal().size() >= before + 4; }));
    graph->Stop();
    seeking->Release();

    const std::vector<std::string> journal = renderer->Journal();
    auto flush = std::find(journal.begin(), journal.end(), "BeginFlush");
    ASSERT_NE(flush, journal.end());
    // Keeps the indexes up to flush[3] below inside the journal.
    ASSERT_GE(journal.end() - flush, 4);
    EXPECT_EQ(flush[1], "EndFlush");
    // The segment carries the requested position, while the sample after it starts at 0: frame
    // times count from the segment start, not from the start of the stream.
    EXPECT_EQ(flush[2], "Segment 20000000 0 1");
    EXPECT_EQ(flush[3], "Sample 0");
}

TEST(ColorSource, ALargerConnectionGetsItsSamplesFilledCompletely)
{
    Created<CColorSource> source;
    // White has 0xFF in its three colour bytes and 0 in the fourth, so a sample's first and last
    // bytes differ when it is filled to the end.
    source->Stream()->SetColor(0x00FFFFFF);
    Held<TestGraph> graph;
    Held<DShow::Testing::CountingRenderer> renderer;
    ASSERT_EQ(graph->AddFilter(source.Filter(), L"colour"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Filter(), L"renderer"), S_OK);
    CMediaType type;
    CColorSourceStream::MakeOfferedType(&type);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.Format());
    info->bmiHeader.biWidth = 640;
    info->bmiHeader.biHeight = 480;
    // Image size and sample size are raised along with the dimensions, to 1,228,800 bytes, so the
    // type is consistent for both pins.
    info->bmiHeader.biSizeImage = 640 * 480 * 4;
    type.SetSampleSize(640 * 480 * 4);
    ASSERT_EQ(graph->ConnectDirect(source.Pin(), renderer.Pin(0), &type), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return renderer->Count() >= 2; }));
    graph->Stop();
    // Read after Stop, when the renderer's record no longer grows.
    for (const auto& r : renderer->Samples()) {
        EXPECT_EQ(r.length, 640 * 480 * 4);
        EXPECT_EQ(r.first, 0xFF);
        EXPECT_EQ(r.last, 0x00); // the last pixel's fourth byte
    }
}

} // namespace
