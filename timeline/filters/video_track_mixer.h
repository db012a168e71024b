#pragma once
// The video track mixer: one output and up to nine inputs. The first input
// drives the output, one output frame per frame it receives; every other
// input keeps its latest frames in a small ring, and for each primary frame
// the one that belongs to the same moment is handed to Mix with it. How the
// pictures are composed is the derived class's business.

#include "platform/dshow/filters.h"
#include "platform/win32/collections.h"

#include <array>
#include <atomic>

class CVideoTrackMixerInputPin;
class CVideoTrackMixerOutputPin;

class CVideoTrackMixer : public CBaseFilter {
public:
    // One picture for the composition; all zero when an input has none.
    struct PINSAMPLE {
        BITMAPINFOHEADER* header;
        BYTE* data;
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
    };

    static constexpr int kMaxInputs = 9;

    explicit CVideoTrackMixer(LPCWSTR name, LPUNKNOWN outer = nullptr);
    ~CVideoTrackMixer() override;

    // One output (index 0) and nine inputs, made on first use.
    int GetPinCount() override { return kMaxInputs + 1; }
    CBasePin* GetPin(int index) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    // Composes the output picture. In copy mode output is a new sample's
    // buffer; in place it is the primary's own (the first input entry).
    virtual HRESULT Mix(const CArray<PINSAMPLE>& inputs, const PINSAMPLE& output) = 0;
    // Mixes and delivers one primary frame; called with the receive lock
    // held, sets *receiveLockReleased when it has left it.
    virtual HRESULT Transform(CVideoTrackMixerInputPin* pin, IMediaSample* sample, BOOL* receiveLockReleased);
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request);
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out);
    // RGB32 video with a VIDEOINFOHEADER of a usable size.
    virtual HRESULT CheckInputType(const CMediaType* type);
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    virtual HRESULT AlterQuality(Quality quality);
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type);
    virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin);
    virtual HRESULT BreakConnect(PIN_DIRECTION direction);
    // Keeps the first input and the output on one type through the graph.
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pin);
    // Downstream calls of the inputs.
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // TRUE to mix the primary frame starting at start now, FALSE to drop it
    // (a stop or seek moved the mix time). Called and returns with the
    // receive lock held.
    BOOL WaitForSecondaryInputs(REFERENCE_TIME start, int framesPerSecond);
    // Pairs the inputs with the primary sample and calls Mix; output is the
    // copy-mode sample or null in place.
    HRESULT MixSamples(IMediaSample* primary, IMediaSample* output);

    // 4 · width · |height| for a 32-bit picture; 0 when the size is unusable.
    static LONG PictureBytes(const BITMAPINFOHEADER* header);
    // Rounded frames per second of a sample; 0 when stop is not after start.
    static int FramesPerSecond(REFERENCE_TIME start, REFERENCE_TIME stop);

    int InputCount() const { return m_inputCount.load(std::memory_order_acquire); }
    CVideoTrackMixerInputPin* Input(int index) const;
    CVideoTrackMixerOutputPin* Output() const { return m_pOutput; }
    // The start of the last seek through the output pin (0 before one).
    REFERENCE_TIME SeekOffset() const;

protected:
    friend class CMyTransformInputPin;
    friend class CVideoTrackMixerInputPin;
    friend class CMyTransformOutputPin;
    friend class CVideoTrackMixerOutputPin;

    // A delivery buffer carrying the primary sample's times and flags.
    HRESULT InitializeOutputSample(IMediaSample* sample, IMediaSample** out);
    HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* type);
    // The primary's hold: 0 a new frame, 1 a state change, 2 the time is up,
    // 3 the primary is flushing.
    DWORD WaitForEvents(REFERENCE_TIME start, ULONGLONG deadline);

    ULONG_PTR m_gdiplusToken = 0;
    int m_gdiplusStatus = 0;
    // The primary frame's start while it waits, its stop once mixed, -1 none.
    std::atomic<REFERENCE_TIME> m_mixTime{-1};
    HANDLE m_newFrameEvent = nullptr;
    HANDLE m_stateChangeEvent = nullptr;
    BOOL m_clockQueried = FALSE; // primary streaming thread only
    std::atomic<BOOL> m_graphHasClock{FALSE};
    // TRUE: each mix goes into a new output sample; FALSE: into the primary's.
    BOOL m_copyMode = FALSE;
    BOOL m_bEOSDelivered = FALSE;
    std::atomic<BOOL> m_bSampleSkipped{FALSE};
    std::atomic<BOOL> m_bQualityChanged{FALSE};
    CCritSec m_csFilter;
    CCritSec m_csReceive;
    CVideoTrackMixerOutputPin* m_pOutput = nullptr;
    std::array<CVideoTrackMixerInputPin*, kMaxInputs> m_inputs{};
    std::atomic<int> m_inputCount{0};
    // Tick count when the waiting primary frame arrived.
    ULONGLONG m_holdStart = 0;
};
