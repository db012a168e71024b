/*
 * Build connects the sources to the mixer's input pins and the mixer to the sink; a test then runs
 * the graph through control, pushes frames into Primary() and Secondary(), and waits on the mixer
 * or the sink before it looks at the results. Mix is called on another thread than the test's, so
 * the recorded calls are kept under a lock and handed out as copies. The plain pointers to the
 * mixer, sources and sink borrow from the CComPtr members and are valid only until the next Reset.
 */
#pragma once
// A video track mixer whose Mix records what it is handed, in a graph of
// scripted sources, the mixer and a collecting sink, on manual ticks.

#include "platform/dshow/clock.h"
#include "platform/win32/time.h"
#include "timeline/filters/filters_test_support.h"
#include "timeline/filters/video_track_mixer.h"
#include "timeline/filters/video_track_mixer_pins.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace FiltersTest {

inline constexpr LONG kWidth = 32;
inline constexpr LONG kHeight = 24;
// Four bytes for each RGB32 pixel: 4 * 32 * 24 = 3072.
inline constexpr LONG kPictureBytes = 4 * kWidth * kHeight;
// 10000000 / 15 rounded up, while the 30 fps length below is rounded down: two secondary frames
// last 666666, one unit less than a primary frame.
inline constexpr REFERENCE_TIME kPrimaryFrame = 666667;   // 15 fps
inline constexpr REFERENCE_TIME kSecondaryFrame = 333333; // 30 fps

// What Mix saw of one input. Without a picture, fill and uniform keep their defaults, but the
// times are still copied.
struct MixedEntry {
    bool present = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    BYTE fill = 0;          // the picture's first byte
    bool uniform = false;   // every byte of the picture as the first
};

// One call of Mix. The entries keep the order of the inputs, absent ones included, so index 0 is
// the primary and 1 + i is secondary i.
struct MixCall {
    std::vector<MixedEntry> inputs;
    bool outputIsPrimary = false;
    REFERENCE_TIME outputStart = 0;
};

class RecordingMixer : public CVideoTrackMixer {
public:
    explicit RecordingMixer(BOOL copyMode) : CVideoTrackMixer(L"recording mixer") { m_copyMode = copyMode; }

    // Reads every picture whole and marks the output with 0xAB.
    HRESULT Mix(const CArray<PINSAMPLE>& inputs, const PINSAMPLE& output) override
    {
        MixCall call;
        for (INT_PTR i = 0; i < inputs.GetSize(); ++i) {
            const PINSAMPLE& in = inputs[i];
            MixedEntry entry;
            // A picture counts only with both its header and its data, as the size comes from the
            // one and the bytes from the other.
            entry.present = in.header && in.data;
            entry.start = in.start;
            entry.stop = in.stop;
            if (entry.present) {
                const LONG bytes = PictureBytes(in.header);
                entry.fill = in.data[0];
                entry.uniform = std::all_of(in.data, in.data + bytes, [&](BYTE b) { return b == entry.fill; });
            }
            call.inputs.push_back(entry);
        }
        // Compares addresses, not contents: true when the mixer passed the primary's own buffer as
        // the output. The list must hold at least the primary here.
        call.outputIsPrimary = output.data == inputs[0].data;
        call.outputStart = output.start;
        // Must come after the inputs have been read: where the output is the primary's buffer, the
        // mark would replace the picture and its fill would be recorded as 0xAB.
        if (output.data && output.header)
            std::memset(output.data, 0xAB, static_cast<size_t>(PictureBytes(output.header)));
        {
            std::lock_guard<std::mutex> lock(m_callLock);
            m_calls.push_back(call);
        }
        m_changed.notify_all();
        return S_OK;
    }

    std::vector<MixCall> Calls()
    {
        std::lock_guard<std::mutex> lock(m_callLock);
        return m_calls;
    }
    // Counts from the mixer's construction, so earlier calls count too and a count already reached
    // returns at once. False means that the wait ran out.
    bool WaitForCalls(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_callLock);
        return WaitUntil(lock, m_changed, [&] { return m_calls.size() >= count; });
    }
    REFERENCE_TIME MixTime() const { return m_mixTime; }

private:
    std::mutex m_callLock;
    std::condition_variable m_changed;
    std::vector<MixCall> m_calls;
};

// Polls a condition every millisecond, up to ten seconds.
inline bool Eventually(const std::function<bool()>& done)
{
    // For state that no condition variable announces, such as the mix time. The condition runs on
    // the calling thread, without a lock.
    for (int i = 0; i < 10000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, since the condition may have come true during the final sleep.
    return done();
}

inline Frame PrimaryFrame(REFERENCE_TIME start, BYTE fill = 0x11)
{
    return Frame{start, start + kPrimaryFrame, fill};
}

inline Frame SecondaryFrame(REFERENCE_TIME start, BYTE fill, LONG length = -1)
{
    return Frame{start, start + kSecondaryFrame, fill, length};
}

// Defaults give one seekable secondary of the primary's size, with a clock. A secondaryBufferBytes
// of 0 means the type's sample size.
struct MixerOptions {
    BOOL copyMode = FALSE;
    bool clock = true;
    int secondaries = 1;
    CMediaType secondaryType = VideoType(kWidth, kHeight);
    LONG secondaryBufferBytes = 0;
    bool seekableSecondaries = true;
};

class VideoTrackMixerTest : public ::testing::Test {
protected:
    void SetUp() override { Win32::SetManualTicks(true); }
    void TearDown() override
    {
        // The graph is stopped while ticks are still manual, so no filter runs on real time during
        // the teardown.
        Reset();
        Win32::SetManualTicks(false);
    }

    // Stops and releases the graph and the filters.
    void Reset()
    {
        // Stopping comes first, while the filters are still connected and referenced. Build calls
        // Reset as well, so it has to work with nothing built yet.
        if (control)
            control->Stop();
        // A second reference to the graph object; both have to go before the graph can let go of
        // its filters.
        control.Release();
        graph.Release();
        secondaryFilters.clear();
        secondaries.clear();
        mixerFilter.Release();
        primaryFilter.Release();
        sinkFilter.Release();
        clock.Release();
    }

    // Returns nothing because the ASSERT macros leave a function with a plain return. It may be
    // called again within a test and starts from an empty graph each time.
    void Build(const MixerOptions& options = {})
    {
        Reset();
        graph = MakeGraph();
        ASSERT_TRUE(graph);
        control = graph.p;
        mixer = new RecordingMixer(options.copyMode);
        // The smart pointer takes the filter's first reference and so owns it; the plain pointer
        // is kept for the members that IBaseFilter doesn't have.
        mixerFilter = static_cast<IBaseFilter*>(mixer);
        primary = new ScriptedSource(VideoType(kWidth, kHeight));
        primaryFilter = static_cast<IBaseFilter*>(primary);
        sink = new CollectingSink(MEDIATYPE_Video);
        sinkFilter = static_cast<IBaseFilter*>(sink);
        ASSERT_EQ(graph->AddFilter(primaryFilter, L"Primary"), S_OK);
        ASSERT_EQ(graph->AddFilter(mixerFilter, L"Video mixing filter"), S_OK);
        ASSERT_EQ(graph->AddFilter(sinkFilter, L"Sink"), S_OK);
        for (int i = 0; i < options.secondaries; ++i) {
            auto* source = new ScriptedSource(options.secondaryType, 4, options.secondaryBufferBytes);
            // Set before the pins are connected, so the stream answers the same way from the first
            // query on.
            source->stream->seekable = options.seekableSecondaries;
            secondaries.push_back(source);
            secondaryFilters.emplace_back(static_cast<IBaseFilter*>(source));
            ASSERT_EQ(graph->AddFilter(secondaryFilters.back(), (L"Secondary " + std::to_wstring(i)).c_str()), S_OK);
        }
        CComQIPtr<IMediaFilter> graphFilter(graph.p);
        if (options.clock) {
            clock = static_cast<IReferenceClock*>(new CBaseReferenceClock(L"clock", nullptr, nullptr));
            ASSERT_EQ(graphFilter->SetSyncSource(clock), S_OK);
        } else {
            // Null is set explicitly, since a graph left alone picks a clock of its own.
            ASSERT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
        }
        // Pin 0 of the mixer is its output, pin 1 the primary input, and secondary i goes to pin i
        // + 2. ConnectDirect puts no other filter in between.
        ASSERT_EQ(graph->ConnectDirect(PinOf(primaryFilter, 0), PinOf(mixerFilter, 1), nullptr), S_OK);
        for (size_t i = 0; i < secondaries.size(); ++i)
            ASSERT_EQ(graph->ConnectDirect(PinOf(secondaryFilters[i], 0), PinOf(mixerFilter, static_cast<int>(i) + 2),
                                           nullptr),
                      S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinOf(mixerFilter, 0), PinOf(sinkFilter, 0), nullptr), S_OK);
    }

    ScriptedStream& Primary() { return *primary->stream; }
    ScriptedStream& Secondary(size_t i = 0) { return *secondaries.at(i)->stream; }
    template <class I>
    CComPtr<I> OutputAs()
    {
        // The query's result code is dropped; an interface that is refused comes back as a null
        // pointer, which the tests check.
        CComPtr<I> result;
        PinOf(mixerFilter, 0)->QueryInterface(Com::IidOf<I>(), reinterpret_cast<void**>(&result));
        return result;
    }
    // Waits until the primary frame starting at start is held or mixed.
    bool PrimaryArrived(REFERENCE_TIME start)
    {
        // The mixer signals only from Mix, so a frame that is held and not yet mixed can be
        // noticed only by polling its time.
        return Eventually([&] { return mixer->MixTime() == start; });
    }

    CComPtr<IBaseFilter> mixerFilter, primaryFilter, sinkFilter;
    std::vector<CComPtr<IBaseFilter>> secondaryFilters;
    CComPtr<IReferenceClock> clock;
    CComPtr<IGraphBuilder> graph; // goes first: it disconnects and releases the filters
    CComQIPtr<IMediaControl> control;
    RecordingMixer* mixer = nullptr;
    ScriptedSource* primary = nullptr;
    std::vector<ScriptedSource*> secondaries;
    CollectingSink* sink = nullptr;
};

} // namespace FiltersTest
