#pragma once
// Questions about one media type, answered alike for a Media Foundation type
// and a DirectShow one, with format codes shared by both; and the display
// names of listed devices.

#include "media/devices/system_device.h"

#include "platform/com/comptr.h"
#include "platform/com/unknown.h"
#include "platform/dshow/media_type.h"
#include "platform/mf/mfobjects.h"

#include <atomic>
#include <utility>
#include <vector>

// The base of the media-type information interface; it has no operations.
struct IQvxCallbackTypeInfo {
protected:
    ~IQvxCallbackTypeInfo() = default;
};

struct IQvxMediaTypeInfo : IQvxCallbackTypeInfo, IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetIsVideo(bool* video) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaType(CMediaType* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMFMediaType(IMFMediaType** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsCompressed(bool* compressed) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFrameSize(UINT32* width, UINT32* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoFormat(int* code) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFrameRate(UINT32* numerator, UINT32* denominator) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBitsPerSample(UINT32* bits) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAvgBytesPerSecond(UINT32* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSamplesPerSecond(UINT32* rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannels(UINT32* channels) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAudioFormat(int* code) = 0;

protected:
    ~IQvxMediaTypeInfo() = default;
};

COM_DECLARE_IID(IQvxMediaTypeInfo, "{A0EE09D1-3EBF-4D08-830C-D34E0F75F128}")

using FormatTable = std::vector<std::pair<GUID, int>>;

// The shared format-code tables, in lookup order.
const FormatTable& MfVideoFormatTable();
const FormatTable& MfAudioFormatTable();
const FormatTable& DsVideoFormatTable();
const FormatTable& DsAudioFormatTable();

class CQvxMediaInfoBase : public IQvxMediaTypeInfo {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

protected:
    virtual ~CQvxMediaInfoBase() = default;
    // The first answer of the kind check: S_OK when the type is of the kind asked.
    HRESULT RequireKind(bool video);
    static HRESULT Lookup(const FormatTable& table, const GUID& subtype, int* code);

    FormatTable m_videoTable;
    FormatTable m_audioTable;

private:
    std::atomic<ULONG> m_refs{1};
};

class CQvxMediaInfoMF : public CQvxMediaInfoBase {
public:
    explicit CQvxMediaInfoMF(IMFMediaType* type);

    HRESULT STDMETHODCALLTYPE GetIsVideo(bool* video) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(CMediaType* out) override;
    HRESULT STDMETHODCALLTYPE GetMFMediaType(IMFMediaType** out) override;
    HRESULT STDMETHODCALLTYPE IsCompressed(bool* compressed) override;
    HRESULT STDMETHODCALLTYPE GetFrameSize(UINT32* width, UINT32* height) override;
    HRESULT STDMETHODCALLTYPE GetVideoFormat(int* code) override;
    HRESULT STDMETHODCALLTYPE GetFrameRate(UINT32* numerator, UINT32* denominator) override;
    HRESULT STDMETHODCALLTYPE GetBitsPerSample(UINT32* bits) override;
    HRESULT STDMETHODCALLTYPE GetAvgBytesPerSecond(UINT32* bytes) override;
    HRESULT STDMETHODCALLTYPE GetSamplesPerSecond(UINT32* rate) override;
    HRESULT STDMETHODCALLTYPE GetChannels(UINT32* channels) override;
    HRESULT STDMETHODCALLTYPE GetAudioFormat(int* code) override;

private:
    HRESULT AudioValue(REFGUID key, UINT32* value);

    CComPtr<IMFMediaType> m_pMt;
};

class CQvxMediaInfoDS : public CQvxMediaInfoBase {
public:
    explicit CQvxMediaInfoDS(const CMediaType& type);

    HRESULT STDMETHODCALLTYPE GetIsVideo(bool* video) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(CMediaType* out) override;
    HRESULT STDMETHODCALLTYPE GetMFMediaType(IMFMediaType** out) override;
    HRESULT STDMETHODCALLTYPE IsCompressed(bool* compressed) override;
    HRESULT STDMETHODCALLTYPE GetFrameSize(UINT32* width, UINT32* height) override;
    HRESULT STDMETHODCALLTYPE GetVideoFormat(int* code) override;
    HRESULT STDMETHODCALLTYPE GetFrameRate(UINT32* numerator, UINT32* denominator) override;
    HRESULT STDMETHODCALLTYPE GetBitsPerSample(UINT32* bits) override;
    HRESULT STDMETHODCALLTYPE GetAvgBytesPerSecond(UINT32* bytes) override;
    HRESULT STDMETHODCALLTYPE GetSamplesPerSecond(UINT32* rate) override;
    HRESULT STDMETHODCALLTYPE GetChannels(UINT32* channels) override;
    HRESULT STDMETHODCALLTYPE GetAudioFormat(int* code) override;

private:
    // The wave format block, or E_UNEXPECTED when there is none of full size.
    HRESULT Wave(const WAVEFORMATEX** format);

    CMediaType m_mt;
};

namespace DunveyDsUtils {
// Empty display names become the description, else the FriendlyName; all are trimmed.
void AssignDisplayNames(DeviceVector& devices);
} // namespace DunveyDsUtils
