#pragma once
// What a media file holds: its video and audio streams in container order,
// each with its type, rate and length.

#include "platform/av/demuxer.h"
#include "platform/com/object.h"
#include "platform/des/des.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Des {

class MediaDet : public Com::UnknownImpl, public IMediaDet {
public:
    explicit MediaDet(IUnknown* outer) : UnknownImpl(outer) {}
    ~MediaDet() override;

    // Opens the file over io; the probe rules of put_Filename. For files
    // held in memory (and fuzzing).
    HRESULT OpenIo(std::unique_ptr<Av::Io> io);

    HRESULT STDMETHODCALLTYPE get_Filter(IUnknown** filter) override;
    HRESULT STDMETHODCALLTYPE put_Filter(IUnknown* filter) override;
    HRESULT STDMETHODCALLTYPE get_OutputStreams(long* count) override;
    HRESULT STDMETHODCALLTYPE get_CurrentStream(long* stream) override;
    HRESULT STDMETHODCALLTYPE put_CurrentStream(long stream) override;
    HRESULT STDMETHODCALLTYPE get_StreamType(GUID* type) override;
    HRESULT STDMETHODCALLTYPE get_StreamTypeB(BSTR* type) override;
    HRESULT STDMETHODCALLTYPE get_StreamLength(double* length) override;
    HRESULT STDMETHODCALLTYPE get_Filename(BSTR* name) override;
    HRESULT STDMETHODCALLTYPE put_Filename(BSTR name) override;
    HRESULT STDMETHODCALLTYPE GetBitmapBits(double time, long* size, char* buffer, long width, long height) override;
    HRESULT STDMETHODCALLTYPE WriteBitmapBits(double time, long width, long height, BSTR file) override;
    HRESULT STDMETHODCALLTYPE get_StreamMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE GetSampleGrabber(IUnknown** grabber) override;
    HRESULT STDMETHODCALLTYPE get_FrameRate(double* rate) override;
    HRESULT STDMETHODCALLTYPE EnterBitmapGrabMode(double time) override;

protected:
    void* FindInterface(REFIID iid) override;

private:
    struct Stream {
        Av::StreamInfo info;
        AM_MEDIA_TYPE type{};
        double length = -1; // seconds; negative when unknown
    };
    HRESULT Load(std::unique_ptr<Av::Demuxer> demuxer);
    void ClearLocked();
    // The current stream, or null with the reason in *hr.
    const Stream* CurrentLocked(HRESULT* hr) const;

    mutable std::mutex m_lock;
    bool m_open = false;
    std::wstring m_name;
    std::vector<Stream> m_streams;
    long m_current = 0;
};

} // namespace Des
