#pragma once
// The splitters' common part: a packet source over an async reader's bytes,
// one output pin per stream it names. A reader thread fills a bounded queue
// per pin; each pin delivers from its queue on its own thread, so a pin that
// nobody takes never holds up the others. A seek on any pin seeks the source
// once; a stop position ends every stream there.

#include "platform/av/holders.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/source.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace DShow::Detail {

// A stream the splitter gives a pin.
struct SplitterStream {
    int index = 0; // the packets' stream_index
    std::wstring name;
    CMediaType type;
    std::size_t bufferBytes = 0;
    AVRational timeBase{1, 10000000}; // of the packets' times
};

// What a splitter reads packets from.
class PacketSource {
public:
    virtual ~PacketSource() = default;
    // S_OK, S_FALSE at the end, or an error (a failed read may be followed
    // by good packets).
    virtual HRESULT ReadPacket(AVPacket* packet) = 0;
    // Every stream to its key frame at or before time (100 ns units).
    virtual HRESULT Seek(REFERENCE_TIME time) = 0;
    // 100 ns units; 0 when unknown.
    virtual REFERENCE_TIME Duration() const = 0;
};

class SplitterInput;

class Splitter : public CSource {
public:
    Splitter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* hr);
    ~Splitter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int index) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    // The input's side.
    virtual bool AcceptsInput(const CMediaType& type) const = 0;
    HRESULT Open(IAsyncReader* reader);
    void ClosePins();

    // The pins' side. A request the other pins repeat (the graph asks every
    // renderer) seeks once.
    HRESULT Seek(const void* from, REFERENCE_TIME target);
    void SetStop(REFERENCE_TIME stop);
    REFERENCE_TIME SegmentStart() const { return m_segmentStart; }
    REFERENCE_TIME SegmentStop() const { return m_stop; }

protected:
    // The source over reader's total bytes and the streams it gives pins;
    // VFW_E_INVALID_FILE_FORMAT or VFW_E_UNSUPPORTED_STREAM for a file it
    // cannot read. stop, once set, ends a read in progress.
    virtual HRESULT OpenSource(IAsyncReader* reader, LONGLONG total, const std::atomic<bool>* stop,
                               std::unique_ptr<PacketSource>& source, std::vector<SplitterStream>& streams) = 0;

private:
    void StartReader();
    void StopReader();
    void ReadLoop();

    std::unique_ptr<SplitterInput> m_input;
    std::vector<std::unique_ptr<CSourceStream>> m_retired;
    std::unique_ptr<PacketSource> m_source;
    std::vector<SplitterStream> m_streams;
    std::atomic<bool> m_stopReading{false};
    std::thread m_reader;
    std::atomic<REFERENCE_TIME> m_segmentStart{0};
    std::atomic<REFERENCE_TIME> m_stop{0x7FFFFFFFFFFFFFFFLL};
    // The pins that asked for the current segment's start since it was sought.
    std::vector<const void*> m_seekers;
};

} // namespace DShow::Detail
