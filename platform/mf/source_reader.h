#pragma once
// The source reader: a media source read sample by sample, each stream
// decoded (and, with video processing, converted) to the type its caller
// sets. Implementations live in their own libraries (files in
// platform/mf/file); this header only declares the interface.

#include "platform/mf/mfobjects.h"

// Stream indices that name more than one stream or the source itself.
#define MF_SOURCE_READER_INVALID_STREAM_INDEX 0xFFFFFFFFu
#define MF_SOURCE_READER_ALL_STREAMS 0xFFFFFFFEu
#define MF_SOURCE_READER_ANY_STREAM 0xFFFFFFFEu
#define MF_SOURCE_READER_FIRST_AUDIO_STREAM 0xFFFFFFFDu
#define MF_SOURCE_READER_FIRST_VIDEO_STREAM 0xFFFFFFFCu
#define MF_SOURCE_READER_MEDIASOURCE 0xFFFFFFFFu

// ReadSample's stream flags.
enum MF_SOURCE_READER_FLAG {
    MF_SOURCE_READERF_ERROR = 0x00000001,
    MF_SOURCE_READERF_ENDOFSTREAM = 0x00000002,
    MF_SOURCE_READERF_NEWSTREAM = 0x00000004,
    MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x00000010,
    MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x00000020,
    MF_SOURCE_READERF_STREAMTICK = 0x00000100,
    MF_SOURCE_READERF_ALLEFFECTSREMOVED = 0x00000200,
};

// ReadSample's control flags.
enum MF_SOURCE_READER_CONTROL_FLAG {
    MF_SOURCE_READER_CONTROLF_DRAIN = 0x00000001,
};

struct IMFSourceReader : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD streamIndex, BOOL* selected) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD streamIndex, BOOL selected) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD streamIndex, DWORD typeIndex, IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD streamIndex, IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD streamIndex, DWORD* reserved, IMFMediaType* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadSample(DWORD streamIndex, DWORD controlFlags, DWORD* actualStreamIndex,
                                                 DWORD* streamFlags, LONGLONG* timestamp, IMFSample** sample) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush(DWORD streamIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD streamIndex, REFGUID service, REFIID iid,
                                                          LPVOID* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD streamIndex, REFGUID attribute,
                                                               PROPVARIANT* value) = 0;

protected:
    ~IMFSourceReader() = default;
};

COM_DECLARE_IID(IMFSourceReader, "{70AE66F2-C809-4E4F-8915-BDCB406B7993}")
