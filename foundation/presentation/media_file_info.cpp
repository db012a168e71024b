/*
 * Sends questions about media files to one provider function shared by the whole process. The
 * wrappers start from an empty query, set just the output pointers they want and pass it to Ask,
 * which calls the provider or fails if there is none. CMediaFileInfo puts a gate before this path:
 * without a token it answers by itself.
 */
#include "foundation/presentation/media_file_info.h"

#include "platform/mmtypes/dshow_guids.h"

#include <atomic>
#include <new>

namespace {

std::atomic<MediaFileInfoProvider> g_provider{nullptr};

HRESULT Ask(MediaFileQuery& query, const CString& path)
{
    // Loaded once, so the null test and the call use the same pointer even if another thread swaps
    // the provider in between.
    const MediaFileInfoProvider provider = g_provider.load();
    return provider ? provider(&query, path) : E_FAIL;
}

LONGLONG GetDuration(const CString& path, const GUID& type)
{
    LONGLONG duration = 0;
    MediaFileQuery query;
    query.Init();
    query.duration = &duration;
    query.wantedType = type;
    // A failure yields 0 even if the provider had already written a duration.
    return SUCCEEDED(Ask(query, path)) ? duration : 0;
}

template <class T>
void Zero(T* output)
{
    if (output)
        *output = T{};
}

} // namespace

void MediaFileQuery::Init()
{
    *this = MediaFileQuery{};
}

void MediaFileQuery::Clear(bool pointersOnly)
{
    if (pointersOnly) {
        // The reset below would also zero the type, so it is carried across.
        const GUID type = wantedType;
        *this = MediaFileQuery{};
        wantedType = type;
        return;
    }
    Zero(hasVideo);
    Zero(hasAudio);
    Zero(duration);
    Zero(width);
    Zero(height);
    Zero(frameRate);
    Zero(bitDepth);
    Zero(compression);
    Zero(bitRate);
    Zero(streamCount);
    Zero(audioBits);
    Zero(audioChannels);
    Zero(audioRate);
    Zero(extra);
}

MediaFileInfoProvider SetMediaFileInfoProvider(MediaFileInfoProvider provider)
{
    // Swaps in one atomic step, so the caller gets exactly the provider it replaced and can
    // reinstall it later.
    return g_provider.exchange(provider);
}

HRESULT AskMediaFileInfo(MediaFileQuery* query, const CString& path)
{
    if (!query)
        return E_POINTER;
    return Ask(*query, path);
}

LONGLONG GetMediaVideoDuration(const CString& path)
{
    return GetDuration(path, MEDIATYPE_Video);
}

LONGLONG GetMediaAudioDuration(const CString& path)
{
    return GetDuration(path, MEDIATYPE_Audio);
}

HRESULT GetMediaStreamDetails(int* width, int* height, const CString& path, double* frameRate, int* bitDepth,
                              int* bitRate)
{
    MediaFileQuery query;
    query.Init();
    query.width = width;
    query.height = height;
    query.frameRate = frameRate;
    query.bitDepth = bitDepth;
    query.bitRate = bitRate;
    return Ask(query, path);
}

// A failed allocation leaves the token null instead of throwing; the methods then report
// E_OUTOFMEMORY.
CMediaFileInfo::CMediaFileInfo() : m_token(new (std::nothrow) MediaFileInfoToken) {}

CMediaFileInfo::CMediaFileInfo(std::unique_ptr<MediaFileInfoToken> token) : m_token(std::move(token)) {}

CMediaFileInfo::~CMediaFileInfo() = default;

LONGLONG CMediaFileInfo::GetVideoDuration(const CString& path) const
{
    return m_token ? GetMediaVideoDuration(path) : 0;
}

HRESULT CMediaFileInfo::GetVideoDetails(const CString& path, int* width, int* height, double* frameRate, int* bitDepth,
                                        int* bitRate) const
{
    if (!m_token)
        return E_OUTOFMEMORY;
    return GetMediaStreamDetails(width, height, path, frameRate, bitDepth, bitRate);
}

HRESULT CMediaFileInfo::GetMediaDetails(const CString& path, DWORD* compression) const
{
    if (!m_token)
        return E_OUTOFMEMORY;
    MediaFileQuery query;
    query.Init();
    query.compression = compression;
    return Ask(query, path);
}
