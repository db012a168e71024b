#pragma once
// Compression configurations: the output type the group compressor encodes
// an uncompressed Media Foundation type into.

#include "platform/mf/mfobjects.h"
#include "platform/mmtypes/mf_guids.h"

struct ICompressionConfig {
    virtual ~ICompressionConfig() = default;
    // E_POINTER for a missing argument; the first failing read of the input.
    virtual HRESULT CreateOutputType(IMFMediaType* uncompressed, IMFMediaType** output) = 0;
    virtual UINT32 GetQuality() const = 0;
};

// The input's frame size and rate with the output subtype.
class CVideoCompressionConfig : public ICompressionConfig {
public:
    explicit CVideoCompressionConfig(const GUID& subtype = MFVideoFormat_H264, UINT32 quality = 75)
        : m_guidSubtype(subtype), m_nQuality(quality)
    {
    }
    HRESULT CreateOutputType(IMFMediaType* uncompressed, IMFMediaType** output) override;
    UINT32 GetQuality() const override { return m_nQuality; }

    GUID m_guidSubtype;
    UINT32 m_nQuality;
};

// The input's channels, bits and rate with the output subtype.
class CAudioCompressionConfig : public ICompressionConfig {
public:
    explicit CAudioCompressionConfig(const GUID& subtype = MFAudioFormat_AAC) : m_guidSubtype(subtype) {}
    HRESULT CreateOutputType(IMFMediaType* uncompressed, IMFMediaType** output) override;
    UINT32 GetQuality() const override { return 0; }

    GUID m_guidSubtype;
};
