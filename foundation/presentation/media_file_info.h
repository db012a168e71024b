#pragma once
// Queries of the media-information service: a record of output pointers and
// thin typed wrappers. The service itself lives above this layer and is
// installed with SetMediaFileInfoProvider; without one every query fails as
// for a missing file.

#include "platform/win32/cstring.h"
#include "platform/win32/errors.h"
#include "platform/win32/types.h"

#include <memory>

// The service writes only through the outputs that are set.
struct MediaFileQuery {
    BOOL* hasVideo = nullptr;
    BOOL* hasAudio = nullptr;
    LONGLONG* duration = nullptr;     // 100 ns, of the stream of wantedType
    GUID wantedType{};                // MEDIATYPE_Video or MEDIATYPE_Audio
    int* width = nullptr;
    int* height = nullptr;
    double* frameRate = nullptr;
    int* bitDepth = nullptr;
    DWORD* compression = nullptr;     // first 32 bits of the video subtype
    int* bitRate = nullptr;
    int* streamCount = nullptr;
    int* audioBits = nullptr;
    int* audioChannels = nullptr;
    int* audioRate = nullptr;
    int* extra = nullptr;             // 9 values: the display matrix

    // Every pointer null, wantedType zero.
    void Init();
    // pointersOnly clear: 0 through every set output (of extra its first
    // value only); set: the pointers themselves become null.
    void Clear(bool pointersOnly);
};

using MediaFileInfoProvider = HRESULT (*)(MediaFileQuery* query, CString path);
// Installs the service (null: none) and returns the one installed before.
MediaFileInfoProvider SetMediaFileInfoProvider(MediaFileInfoProvider provider);
// The installed service's answer to query; E_FAIL without a service.
HRESULT AskMediaFileInfo(MediaFileQuery* query, const CString& path);

// 100-ns units; 0 when unknown or on failure.
LONGLONG GetMediaVideoDuration(const CString& path);
LONGLONG GetMediaAudioDuration(const CString& path);
// Any output may be null; outputs the service does not reach keep their values.
HRESULT GetMediaStreamDetails(int* width, int* height, const CString& path, double* frameRate, int* bitDepth,
                              int* bitRate);

// What a CMediaFileInfo needs to answer at all.
struct MediaFileInfoToken {};

// Without its token every query answers 0 or E_OUTOFMEMORY without asking the service.
class CMediaFileInfo {
public:
    CMediaFileInfo();
    explicit CMediaFileInfo(std::unique_ptr<MediaFileInfoToken> token);
    ~CMediaFileInfo();
    CMediaFileInfo(const CMediaFileInfo&) = delete;
    CMediaFileInfo& operator=(const CMediaFileInfo&) = delete;

    LONGLONG GetVideoDuration(const CString& path) const;
    HRESULT GetVideoDetails(const CString& path, int* width, int* height, double* frameRate, int* bitDepth,
                            int* bitRate) const;
    HRESULT GetMediaDetails(const CString& path, DWORD* compression) const;

private:
    std::unique_ptr<MediaFileInfoToken> m_token;
};
