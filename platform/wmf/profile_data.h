#pragma once
// Profiles as plain data: what a .prx document describes, the parser of the
// document, and the profile and stream configuration objects over the data.

#include "platform/com/not_implemented.h"
#include "platform/win32/errors.h"
#include "platform/wmf/wmsdk.h"

#include <string>
#include <string_view>
#include <vector>

namespace Wmf {

struct StreamData {
    GUID majorType{};
    WORD number = 0;
    std::wstring name;
    std::wstring connection;
    DWORD bitrate = 0;
    DWORD bufferWindow = 0;
    // The media type; the format block is held in format.
    GUID subtype{};
    BOOL fixedSizeSamples = FALSE;
    BOOL temporalCompression = FALSE;
    ULONG sampleSize = 0;
    GUID formatType{};
    std::vector<BYTE> format;
    // Video streams.
    LONGLONG maxKeyFrameSpacing = 0; // 100 ns; 0: the writer's default
    DWORD quality = 0;

    bool IsVideo() const { return IsEqualGUID(majorType, WMMEDIATYPE_Video); }
    bool IsAudio() const { return IsEqualGUID(majorType, WMMEDIATYPE_Audio); }
    // The format block as its structure, or null when it is too short.
    const VIDEOINFOHEADER* Video() const;
    const WAVEFORMATEX* Wave() const;
};

struct ProfileData {
    WMT_VERSION version = WMT_VER_9_0;
    std::wstring name;
    std::wstring description;
    std::vector<StreamData> streams;
};

// Limits of a .prx document.
inline constexpr std::size_t kMaxProfileCharacters = std::size_t{1} << 20;
inline constexpr int kMaxProfileDepth = 16;
inline constexpr std::size_t kMaxProfileStreams = 16;
inline constexpr LONG kMaxFrameSide = 8192;

// Parses a .prx document (a leading U+FEFF is skipped). E_INVALIDARG, with
// the reason logged, for a malformed or oversized document or a number out
// of range.
HRESULT ParseProfile(std::wstring_view text, ProfileData& profile);

// A stream's media type into the caller's buffer as GetMediaType gives it.
HRESULT CopyMediaTypeOut(const StreamData& stream, WM_MEDIA_TYPE* type, DWORD* size);
// The stream's media type from a caller's WM_MEDIA_TYPE (checked).
HRESULT StoreMediaType(StreamData& stream, const WM_MEDIA_TYPE* type);

HRESULT CreateProfileObject(ProfileData data, IWMProfile** profile);
HRESULT CreateStreamConfigObject(StreamData data, IWMStreamConfig** config);
// The data of a stream configuration made here; false for a foreign object.
bool StreamDataOf(IWMStreamConfig* config, StreamData& data);

// Text out in the caller's buffer: length counts characters with the NUL;
// a null buffer asks for the length, a short one gives
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER).
template <class Length>
HRESULT CopyTextOut(const std::wstring& text, WCHAR* buffer, Length* length)
{
    if (!length)
        return E_POINTER;
    const std::size_t needed = text.size() + 1;
    if (needed > static_cast<std::size_t>(static_cast<Length>(-1)))
        return E_UNEXPECTED;
    if (!buffer) {
        *length = static_cast<Length>(needed);
        return S_OK;
    }
    if (*length < needed) {
        *length = static_cast<Length>(needed);
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    *length = static_cast<Length>(needed);
    return S_OK;
}

// IWMMediaProps (or an interface derived from it) over a stream's data.
template <class Interface>
class MediaPropsOver : public Interface {
public:
    HRESULT STDMETHODCALLTYPE GetType(GUID* type) override
    {
        if (!type)
            return E_POINTER;
        *type = m_data.majorType;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override
    {
        return CopyMediaTypeOut(m_data, type, size);
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(WM_MEDIA_TYPE* type) override { return StoreMediaType(m_data, type); }

protected:
    explicit MediaPropsOver(StreamData data) : m_data(std::move(data)) {}
    ~MediaPropsOver() = default;
    StreamData m_data;
};

// The system profiles: our own table.
const std::vector<ProfileData>& SystemProfiles();

} // namespace Wmf
