#pragma once
// A wave format looked up among the formats that the installed compression
// drivers offer: the driver's format tag is found by name, then its formats
// are compared with the requested one.

#include "platform/mmtypes/wave_format.h"
#include "platform/win32/cstring.h"

#include <vector>

struct AudioFormatRequest {
    AudioFormatRequest() = default;
    AudioFormatRequest(const AudioFormatRequest&) = delete;
    AudioFormatRequest& operator=(const AudioFormatRequest&) = delete;

    CString codecName;              // the format tag's name, compared exactly
    WAVEFORMATEX requested{};       // cbSize 0
    // The first matching format with its extra bytes; empty until found.
    std::vector<BYTE> result;

    const WAVEFORMATEX* Result() const
    {
        return result.size() >= sizeof(WAVEFORMATEX) ? reinterpret_cast<const WAVEFORMATEX*>(result.data()) : nullptr;
    }
};

enum class AudioFormatMatch {
    // Same channels and rate, and the same bits or the same bytes per second.
    Engine,
    // Same channels, rate and bytes per second.
    Meter,
};

bool FormatMatches(const WAVEFORMATEX& offered, const WAVEFORMATEX& requested, AudioFormatMatch rule);

// Walks the codec drivers in order; the first match ends every enumeration.
// True when a format was found (request.result holds it).
bool FindAudioFormat(AudioFormatRequest& request, AudioFormatMatch rule);
