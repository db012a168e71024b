/*
 * Builds DirectShow graphs over a media file, runs them until they complete, and gives tests
 * ffmpeg and ffprobe results to compare with. A test calls AddSource first, because it fills the
 * graph and source members that the other graph methods use without checking; DecodedVideo makes
 * that call itself. From there the source is rendered automatically, taken through a splitter, or
 * decoded up to an open pin to which a test can connect a sink such as PictureSink. Running is a
 * separate last step for graphs that PlayToCompletion did not build.
 */
#pragma once
// The playback tests' fixture: graphs over files, ffmpeg and ffprobe for
// making and reading media.

#include "platform/av/av_test_media.h"
#include "platform/com/apartment.h"
#include "platform/com/activation.h"
#include "platform/com/memory.h"
#include "platform/dshow/graph/describe_graph.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/testing/dshow_testing.h"
#include "platform/dshow/playback/playback.h"
#include "platform/dshow/renderer.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace PlaybackTesting {

namespace fs = std::filesystem;

// Queries into an empty pointer, so a null object and an unsupported interface both come back
// empty. Callers that use the result at once rely on the interface being there.
template <class I>
CComPtr<I> As(IUnknown* object)
{
    CComPtr<I> result;
    if (object)
        object->QueryInterface(Com::IidOf<I>(), reinterpret_cast<void**>(&result));
    return result;
}

// The HRESULT is dropped: a class that cannot be created shows only as an empty pointer, which is
// what callers have to test.
template <class I>
CComPtr<I> Create(REFCLSID clsid)
{
    CComPtr<I> object;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, Com::IidOf<I>(), reinterpret_cast<void**>(&object));
    return object;
}

// Walks the pins in the filter's own order and returns the first one of the wanted direction,
// connected or not. The result is empty when no such pin exists or the enumerator could not be
// had.
inline CComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    CComPtr<IEnumPins> pins;
    filter->EnumPins(&pins);
    for (;;) {
        CComPtr<IPin> pin;
        ULONG fetched = 0;
        if (!pins || pins->Next(1, &pin, &fetched) != S_OK)
            return {};
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction == wanted)
            return pin;
    }
}

inline void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline fs::path Root() { return fs::path(std::getenv("VORLANE_ROOT")); }

// The output of a command line; empty when it fails.
inline std::string Output(const std::string& command)
{
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return text;
    char buffer[256];
    // fgets hands over at most 255 characters at a time, so a longer line arrives in pieces and is
    // joined here.
    while (std::fgets(buffer, sizeof buffer, pipe))
        text += buffer;
    // The exit status is known only once the pipe is closed, so text already read is dropped when
    // the command turns out to have failed.
    return ::pclose(pipe) == 0 ? text : std::string();
}

inline bool MakeMedia(const fs::path& path, const std::string& arguments)
{
    // With -nostdin ffmpeg leaves the test's input alone, and -y lets it overwrite an existing
    // file without asking. The quotes keep a path with spaces in one piece. The echo runs only
    // when ffmpeg succeeds, so the word it prints is the sign of success.
    const std::string command = std::string(VORLANE_FFMPEG) + " -nostdin -v error -y " + arguments + " '" +
                                path.string() + "' && echo made";
    return Output(command) == "made\n";
}

// The file ffmpeg makes with the arguments; without any, the kit's H.264 movie.
inline bool MakeFile(const fs::path& path, const char* arguments)
{
    return arguments ? MakeMedia(path, arguments) : AvTesting::WriteTestMovie(path) == S_OK;
}

// The frames ffprobe decodes from a file's first video stream.
inline long CountVideoFrames(const fs::path& path)
{
    // The csv=p=0 format prints the bare value without a section name, which lets stol read it
    // directly.
    const std::string text = Output(std::string(VORLANE_FFPROBE) +
                                    " -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames"
                                    " -of csv=p=0 '" + path.string() + "'");
    // -1 stands for a failed command or no output, to keep it apart from a stream with 0 frames.
    return text.empty() ? -1 : std::stol(text);
}

// Keeps the pictures of one subtype it gets: the last one's bytes and
// buffer, and all of them one after the other.
class PictureSink : public CBaseRenderer {
public:
    explicit PictureSink(REFGUID subtype)
        : CBaseRenderer(DShow::Testing::kTestClsid, L"Picture Sink", nullptr, &m_hr), m_subtype(subtype)
    {
    }
    // Only the subtype is compared; the major type and the format block are not looked at.
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        return IsEqualGUID(*type->Subtype(), m_subtype) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // The bytes are copied because the sample's buffer can be reused once this returns;
        // received keeps just the address, for comparing and not for reading later. After two
        // samples of 100 bytes, bytes holds 100, all holds 200 and count is 2.
        bytes.assign(data, data + sample->GetActualDataLength());
        all.insert(all.end(), bytes.begin(), bytes.end());
        received = data;
        ++count;
        return S_OK;
    }
    std::vector<std::uint8_t> bytes, all;
    BYTE* received = nullptr;
    long count = 0;

private:
    HRESULT m_hr = S_OK;
    GUID m_subtype;
};

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Joins the multithreaded apartment before any COM object is created; TearDown balances
        // this call after each test.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterPlaybackFilters();
    }
    void TearDown() override { CoUninitialize(); }

    // A graph with the file's source; Load's result.
    HRESULT AddSource(const fs::path& path)
    {
        // Both members are replaced, so a second call starts over with a new graph instead of
        // adding to the old one.
        graph = Create<IGraphBuilder>(CLSID_FilterGraph);
        source = Create<IBaseFilter>(CLSID_AsyncReader);
        if (!graph || !source)
            return E_FAIL;
        graph->AddFilter(source, L"Source");
        return As<IFileSourceFilter>(source)->Load(path.wstring().c_str(), nullptr);
    }

    // Renders the source's output and runs without a clock to the end.
    void PlayToCompletion(LONG& code)
    {
        // A failed ASSERT leaves this method at once but not the calling test, and code is then
        // still whatever the caller passed in.
        ASSERT_TRUE(SUCCEEDED(graph->Render(FirstPin(source, PINDIR_OUTPUT))));
        // Taken after rendering, so it includes the filters the graph chose by itself.
        description = DShow::Testing::DescribeGraph(graph);
        // Without a clock the renderers do not wait for each sample's time, so the run lasts as
        // long as the processing and not as long as the movie.
        ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
        ASSERT_TRUE(SUCCEEDED(As<IMediaControl>(graph)->Run()));
        code = 0;
        // Waits at most 20 seconds. This is an EXPECT so that the graph is still stopped after a
        // timeout, when code does not hold a completion event.
        EXPECT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
        As<IMediaControl>(graph)->Stop();
    }

    // The source into a splitter; video rendered, audio into a null
    // renderer. The number of output pins of the splitter.
    int BuildThroughSplitter(REFCLSID clsid = CLSID_VorlaneMediaSplitter)
    {
        // The method returns a value, which rules out ASSERT macros; failures are recorded with
        // EXPECT, and 0 is returned if there is no splitter.
        CComPtr<IBaseFilter> splitter = Create<IBaseFilter>(clsid);
        EXPECT_TRUE(splitter);
        if (!splitter)
            return 0;
        graph->AddFilter(splitter, L"Splitter");
        EXPECT_EQ(graph->Connect(FirstPin(source, PINDIR_OUTPUT), FirstPin(splitter, PINDIR_INPUT)), S_OK);
        CComPtr<IEnumPins> pins;
        splitter->EnumPins(&pins);
        // The output pins are collected before any of them is connected, so that the enumeration
        // is finished when the graph starts to change.
        std::vector<CComPtr<IPin>> outputs;
        for (;;) {
            CComPtr<IPin> pin;
            ULONG fetched = 0;
            if (pins->Next(1, &pin, &fetched) != S_OK)
                break;
            PIN_DIRECTION direction;
            pin->QueryDirection(&direction);
            if (direction == PINDIR_OUTPUT)
                outputs.push_back(pin);
        }
        for (CComPtr<IPin>& pin : outputs) {
            if (IsEqualGUID(MajorType(pin), MEDIATYPE_Video)) {
                // Only a plain S_OK passes, so a success code that reports a partial rendering
                // fails the test.
                EXPECT_EQ(graph->Render(pin), S_OK);
                continue;
            }
            // Compressed sound through the audio decoder, so that it is decoded too.
            CComPtr<IPin> sound = pin;
            // Every pin that is not video is handled as sound. One whose first type is PCM skips
            // the decoder and goes straight to the null renderer.
            if (!IsEqualGUID(SubType(pin), MEDIASUBTYPE_PCM)) {
                CComPtr<IBaseFilter> decoder = Create<IBaseFilter>(CLSID_VorlaneAudioDecoder);
                graph->AddFilter(decoder, L"Audio Decoder");
                // ConnectDirect adds no filters in between, so the sound really passes through
                // this decoder.
                EXPECT_EQ(graph->ConnectDirect(pin, FirstPin(decoder, PINDIR_INPUT), nullptr), S_OK);
                sound = FirstPin(decoder, PINDIR_OUTPUT);
            }
            CComPtr<IBaseFilter> sink = Create<IBaseFilter>(CLSID_NullRenderer);
            graph->AddFilter(sink, L"Audio Sink");
            EXPECT_EQ(graph->Connect(sound, FirstPin(sink, PINDIR_INPUT)), S_OK);
        }
        // Counts the pins found, not the connections made: a file with one video and one audio
        // stream gives 2 even if a connection failed.
        return static_cast<int>(outputs.size());
    }

    // The major type or subtype of the pin's first type.
    static GUID FirstType(IPin* pin, bool major)
    {
        CComPtr<IEnumMediaTypes> types;
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        // A pin that offers no type yields GUID_NULL, which equals neither the video type nor the
        // PCM subtype.
        if (FAILED(pin->EnumMediaTypes(&types)) || types->Next(1, &type, &fetched) != S_OK)
            return GUID_NULL;
        // The GUID is copied out first, because the enumerator hands the type over to the caller,
        // who frees it on the next line.
        const GUID guid = major ? type->majortype : type->subtype;
        DeleteMediaType(type);
        return guid;
    }
    static GUID MajorType(IPin* pin) { return FirstType(pin, true); }
    static GUID SubType(IPin* pin) { return FirstType(pin, false); }

    // The file's source, splitter and video decoder in a new graph; the
    // decoder's output pin, unconnected.
    CComPtr<IPin> DecodedVideo(const fs::path& path)
    {
        if (AddSource(path) != S_OK)
            return {};
        CComPtr<IBaseFilter> splitter = Create<IBaseFilter>(CLSID_VorlaneMediaSplitter);
        CComPtr<IBaseFilter> decoder = Create<IBaseFilter>(CLSID_VorlaneVideoDecoder);
        graph->AddFilter(splitter, L"Splitter");
        graph->AddFilter(decoder, L"Decoder");
        CComPtr<IPin> video;
        // The order matters: the splitter creates its output pins while its input is being
        // connected, so FindPin can succeed only after the first connection, and the last
        // connection needs the pin it found.
        if (graph->ConnectDirect(FirstPin(source, PINDIR_OUTPUT), FirstPin(splitter, PINDIR_INPUT), nullptr) != S_OK ||
            splitter->FindPin(L"Video", &video) != S_OK ||
            graph->ConnectDirect(video, FirstPin(decoder, PINDIR_INPUT), nullptr) != S_OK)
            return {};
        return FirstPin(decoder, PINDIR_OUTPUT);
    }

    // For a graph that is already connected, such as one from BuildThroughSplitter; unlike
    // PlayToCompletion it renders nothing and leaves description as it was.
    void RunToCompletion(LONG& code)
    {
        ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
        ASSERT_TRUE(SUCCEEDED(As<IMediaControl>(graph)->Run()));
        code = 0;
        EXPECT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
        As<IMediaControl>(graph)->Stop();
    }

    // Matches by class id, so a renderer of another class is not found and the result is empty.
    CComPtr<IBaseFilter> FindRenderer()
    {
        CComPtr<IEnumFilters> filters;
        graph->EnumFilters(&filters);
        for (;;) {
            CComPtr<IBaseFilter> filter;
            ULONG fetched = 0;
            if (filters->Next(1, &filter, &fetched) != S_OK)
                return {};
            // Starts zeroed, so a filter that fails to report its class does not match by leftover
            // data.
            CLSID clsid{};
            filter->GetClassID(&clsid);
            if (IsEqualCLSID(clsid, CLSID_VideoRenderer))
                return filter;
        }
    }

    CComPtr<IGraphBuilder> graph;
    CComPtr<IBaseFilter> source;
    // Written only by PlayToCompletion; empty until then.
    std::string description;
};

} // namespace PlaybackTesting
