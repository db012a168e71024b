/*
 * Packs both structures to one byte, so that their fields lie where the wave conversion reads them
 * in raw format bytes: directly after the 18-byte WAVEFORMATEX.
 */
#pragma once
// The extensible wave format and the AAC extension.

#include "platform/mmtypes/wave_format.h"
#include "platform/win32/guid.h"

#pragma pack(push, 1)
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};

struct HEAACWAVEINFO {
    WAVEFORMATEX wfx;
    WORD wPayloadType;
    WORD wAudioProfileLevelIndication;
    WORD wStructType;
    WORD wReserved1;
    DWORD dwReserved2;
};
#pragma pack(pop)

// The conversion takes user data from this offset on.
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(sizeof(HEAACWAVEINFO) == 30);
