#pragma once
// The sound simulated microphones and system sound give: a pure function of
// the sample's time and the PCM format, so that the same time gives the same
// bytes however the buffers are cut. Time 0 is the caller's (a stream's start
// or the media clock's).

#include "platform/devices/model.h"
#include "platform/win32/errors.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Devices {

struct PcmFormat {
    DWORD rate = 0;
    WORD channels = 0;
    WORD bits = 0;   // 8 (unsigned) or 16
};

// A script's step: from timeMs on, a square wave of peak (16-bit, 0-32768).
struct ScriptStep {
    std::int64_t timeMs = 0;
    int peak = 0;
};

constexpr std::size_t kMaxScriptBytes = 1u << 20;
constexpr int kSignalHz = 440;   // level and script waves

// Lines "t_ms peak", times rising, peaks 0-32768; blank lines and "#"
// comments skipped. false and "line N: reason" on the first bad line.
bool ParseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error);

class SignalSource {
public:
    // E_INVALIDARG for a format of other than 8 or 16 bits, no channels or a
    // rate outside 1-384000. A script that cannot be read (relative to
    // folder) plays silence after one ERROR. seed names the source (noise).
    static HRESULT Create(const Signal& signal, const std::string& seed, const PcmFormat& format,
                          const std::filesystem::path& folder, std::unique_ptr<SignalSource>& source);

    const PcmFormat& Format() const { return m_format; }
    // frames (one sample per channel) from sample number first on.
    void Render(std::int64_t first, std::size_t frames, std::uint8_t* out) const;
    // The 16-bit value of sample number index (before 8-bit scaling).
    int Value(std::int64_t index) const;

    // The sample number at a time (100-ns units): floor(time * rate / 10^7).
    std::int64_t SampleAt(std::int64_t time) const;

private:
    SignalSource() = default;
    Signal m_signal;
    PcmFormat m_format;
    std::uint64_t m_seed = 0;
    std::vector<ScriptStep> m_script;
    double m_amplitude = 0;
};

// The level (0-100) a system-sound signal plays at a time (100-ns units).
int SignalLevel(const Signal& signal, std::int64_t time, const std::filesystem::path& folder);

} // namespace Devices
