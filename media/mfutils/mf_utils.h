#pragma once
// Shared Media Foundation routines of the media code: output types for the
// encoders, types from wave formats, the accepted camera subtypes, the GPU
// video processor's input subtypes, and samples made from bytes or shifted
// in time.
//
// Every routine returns the first failing HRESULT and releases what it
// made; an out value is set only on success. Windows 8 features are gated by
// IsWindowsVersionOrGreater(6, 2, 0) (foundation/util/version_utils.h).

#include "platform/mf/mfapi.h"

struct IMFDXGIDeviceManager;

namespace Vorlane::MFUtils {

// ---- Media types ----

// Progressive, square pixels; for H.264 also bit rate 0 (the encoder
// chooses) and Main profile. E_INVALIDARG for a null out; a type already in
// *type is released when the new one is stored.
HRESULT CreateVideoMediaType(UINT32 width, UINT32 height, UINT32 rateNumerator, UINT32 rateDenominator,
                             REFGUID subtype, IMFMediaType** type);
// Bits per sample from the bytes of one sample frame over the channels. AAC
// gets 20000 bytes per second and no fixed sample size; anything else the
// frame as block alignment and frame × rate bytes per second. E_INVALIDARG
// for a null out or no channels.
HRESULT CreateAudioMediaType(UINT32 bytesPerFrame, UINT32 channels, UINT32 samplesPerSecond, REFGUID subtype,
                             IMFMediaType** type);
// format must hold 18 bytes for PCM and 18 + cbSize for any other tag;
// nothing beyond is read.
HRESULT CreateMediaTypeFromWaveFormat(const WAVEFORMATEX* format, IMFMediaType** type);

// MF_MT_SUBTYPE, GUID_NULL without a type or the attribute.
GUID GetSubtype(IMFMediaType* type);
// One of the uncompressed subtypes taken from cameras.
bool IsUncompressedVideoSubtype(IMFMediaType* type);
// Whether the GPU video processor, bound to manager (none: a default
// device's), takes the type's subtype as input. The process-wide list is
// made again when asked for another manager; false before Windows 8.
bool IsGpuProcessorInputSubtype(IMFMediaType* type, IMFDXGIDeviceManager* manager);

// ---- Samples ----

// A sample of one memory buffer of length bytes (8-byte aligned when
// aligned), holding a copy of data or, with fill, length copies of its first
// byte; time start, duration end - start. E_INVALIDARG when end is before
// start, E_POINTER for missing data.
HRESULT CreateSampleFromData(bool fill, const BYTE* data, DWORD length, LONGLONG start, LONGLONG end,
                             IMFSample** sample, bool aligned);
// Time and duration 0 apart: duration 0.
HRESULT CreateSampleFromRawData(const BYTE* data, DWORD length, LONGLONG time, IMFSample** sample, bool aligned);
HRESULT CreateAlignedSampleFromData(const BYTE* data, DWORD length, LONGLONG start, LONGLONG end,
                                    IMFSample** sample);
// length zero bytes in an aligned buffer.
HRESULT CreateZeroFrameSample(DWORD length, LONGLONG start, LONGLONG end, IMFSample** sample);

// A new sample holding the source's buffer objects themselves, in order,
// at the source's time - offset, with its duration, flags and attributes.
HRESULT CopySampleShifted(IMFSample* source, IMFSample** sample, LONGLONG offset);
// The source's time - offset, its duration and its flags, set on target.
HRESULT CopySampleTiming(IMFSample* source, IMFSample* target, LONGLONG offset);

} // namespace Vorlane::MFUtils
