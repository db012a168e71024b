/*
 * Derives an encoder's output type from an uncompressed one: each method checks its pointers,
 * reads the attributes that must carry over and hands them to a helper with the configured
 * subtype. A failed read returns before output is touched.
 */
#include "media/capture/compression_config.h"

#include "media/mfutils/mf_utils.h"

#include "platform/mf/mfapi.h"

HRESULT CVideoCompressionConfig::CreateOutputType(IMFMediaType* uncompressed, IMFMediaType** output)
{
    if (!uncompressed || !output)
        return E_POINTER;
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    if (const HRESULT hr = MFGetAttributeSize(uncompressed, MF_MT_FRAME_SIZE, &width, &height); FAILED(hr))
        return hr;
    if (const HRESULT hr = MFGetAttributeRatio(uncompressed, MF_MT_FRAME_RATE, &numerator, &denominator); FAILED(hr))
        return hr;
    // The rate stays a numerator and denominator, so 30000/1001 carries over without rounding.
    return Vorlane::MFUtils::CreateVideoMediaType(width, height, numerator, denominator, m_guidSubtype, output);
}

HRESULT CAudioCompressionConfig::CreateOutputType(IMFMediaType* uncompressed, IMFMediaType** output)
{
    if (!uncompressed || !output)
        return E_POINTER;
    UINT32 channels = 0, bits = 0, rate = 0;
    if (const HRESULT hr = uncompressed->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels); FAILED(hr))
        return hr;
    if (const HRESULT hr = uncompressed->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits); FAILED(hr))
        return hr;
    if (const HRESULT hr = uncompressed->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate); FAILED(hr))
        return hr;
    // The first argument is the size in bytes of one sample across all channels: 16 bits * 2
    // channels / 8 = 4.
    return Vorlane::MFUtils::CreateAudioMediaType(bits * channels / 8, channels, rate, m_guidSubtype, output);
}
