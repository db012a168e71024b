#pragma once
// The render engine tests' fixture: timelines built through the timeline's
// own interfaces, a coded video source class, a test resizer class, and a
// sink that keeps every frame it is given.

#include "platform/des/render/render_engine.h"
#include "platform/des/render/testing/media_types.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/memory.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/source.h"
#include "platform/dshow/seeking.h"
#include "platform/dshow/transform.h"
#include "platform/mmtypes/dshow_guids.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace RenderTesting {

inline constexpr REFERENCE_TIME kSecond = UNITS;
inline constexpr GUID kCodedSource = Win32::MakeGuid("{7A31C0D2-5E84-4B19-A6F3-2D90E1B7C455}");
inline constexpr GUID kTestResizer = Win32::MakeGuid("{7A31C0D3-5E84-4B19-A6F3-2D90E1B7C455}");
// Loaded with "clip rate channels level seconds [hz]": 16-bit PCM in 0.1 s
// buffers, every sample the level, or a sine of that peak at hz.
inline constexpr GUID kToneSource = Win32::MakeGuid("{7A31C0D4-5E84-4B19-A6F3-2D90E1B7C455}");


// What a coded frame says, read from one pixel of a picture.
struct Code {
    int clip = -1;    // -1: black (clips are numbered from 1)
    int frame = -1;
    bool top = false; // the pixel is in the picture's upper half
};
// The code of the pixel at (x, row) counted from the top of the picture.
Code ReadCode(const std::vector<BYTE>& picture, LONG width, LONG height, LONG x, LONG row);

// The coded source is loaded with "clip width height fps frames" (height
// negative for top-down). Frame f has every pixel B = clip, G = f % 256,
// R = f / 256, and alpha 0xFF in the upper half, 0x40 in the lower one.
// Every SetPositions it gets is journaled per clip.
struct SeekRecord {
    REFERENCE_TIME current, stop;
};
std::vector<SeekRecord> SeekJournal(int clip);
void ClearSeekJournal();
// With true, a source restarted by a seek returns from SetPositions only once
// its first sample has been delivered (or its stream has ended); cleared by
// RegisterTestClasses.
void SeeksAwaitFirstDelivery(bool await);

// What the test resizer was told, per instance in creation order.
struct ResizerCall {
    LONG width = 0, height = 0, groupHeight = 0;
    LONG mode = -1;
};
std::vector<ResizerCall> ResizerCalls();

// Registers the coded source and the test resizer as built-in classes.
void RegisterTestClasses();

struct Frame {
    REFERENCE_TIME start, stop;
    std::vector<BYTE> bytes;
};

// Keeps the times and bytes of each sample since the last flush, and the
// segments they came in.
class FrameSink : public CBaseRenderer {
public:
    FrameSink();
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT EndOfStream() override;

    std::vector<Frame> Frames();
    void Clear();
    bool Ended();
    // Waits until the sink holds count frames or has ended (false: the time is up).
    bool WaitFrames(size_t count, int milliseconds = 10000);
    std::vector<REFERENCE_TIME> Segments();

private:
    std::mutex m_mutex;
    std::vector<Frame> m_frames;
    std::vector<REFERENCE_TIME> m_segments;
    REFERENCE_TIME m_lastSegment = -1;
    bool m_ended = false;
};

// A timeline, an engine and the graph it builds, with a sink per group.
class RenderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CComPtr<IAMTimelineComp> Group(AM_MEDIA_TYPE type, double fps = 15);
    CComPtr<IAMTimelineTrack> Track(IAMTimelineComp* into, long priority = -1);
    // A source of the coded class (or a file when clsid is null).
    CComPtr<IAMTimelineObj> Clip(IAMTimelineTrack* track, REFERENCE_TIME start, REFERENCE_TIME stop,
                                 REFERENCE_TIME mediaStart, REFERENCE_TIME mediaStop, const std::wstring& name,
                                 const GUID* clsid = &kCodedSource, int stretch = 0);
    // Builds and connects a sink to every group pin.
    HRESULT Build();
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    // Runs until every group has ended (EC_COMPLETE) or the time is up.
    bool RunToEnd(int milliseconds = 20000);
    HRESULT SeekGroup(size_t group, REFERENCE_TIME t);

    CComPtr<IAMTimeline> timeline;
    CComPtr<IRenderEngine> engine;
    CComPtr<IGraphBuilder> graph;
    std::vector<FrameSink*> sinks; // held by the graph
    std::vector<CComPtr<IPin>> pins;
};

} // namespace RenderTesting
