// Deterministic PCM of the simulated sound sources.

#include "platform/devices/signals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <log4cxx/logger.h>
#include <sstream>

namespace Devices {
namespace {

log4cxx::LoggerPtr SignalsLog() { return log4cxx::Logger::getLogger("platform.devices.signals"); }

constexpr double kPi = 3.14159265358979323846;
constexpr std::int64_t kUnitsPerSecond = 10000000;
constexpr std::int64_t kUnitsPerMs = 10000;
constexpr std::int64_t kLevelHoldMs = 500;

// Scrambles a 64-bit value with no state kept, so noise sample n needs no sample before it.
// Unsigned arithmetic wraps, which makes the overflowing products well defined.
std::uint64_t Mix(std::uint64_t v)
{
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}

double FullScale(double db) { return 32767.0 * std::pow(10.0, db / 20.0); }

// A square wave of kSignalHz: +peak in the first half of each period.
int Square(std::int64_t index, DWORD rate, int peak)
{
    // Counts half periods, so even values are the high half. At 44100 Hz, index 50 gives 44000 /
    // 44100 = 0 and index 51 gives 44880 / 44100 = 1. A peak of 32768 fits only the negative half,
    // hence the cap in the other.
    const std::int64_t phase = index * 2 * kSignalHz / static_cast<std::int64_t>(rate);
    return phase % 2 == 0 ? std::min(peak, 32767) : -peak;
}

// Whole seconds and the rest of the index each give a fraction of a cycle, and the two are added.
// At rate 48000 and 1000.5 Hz, index 72000 gives 0.25 from the 24000 left over and 0.5 from the
// one second.
int Sine(std::int64_t index, DWORD rate, double hz, double amplitude)
{
    // The phase from the index modulo the rate, so that long runs keep precision.
    const double cycles = std::fmod(static_cast<double>(index % static_cast<std::int64_t>(rate)) * hz / rate, 1.0) +
                          std::fmod(static_cast<double>(index / static_cast<std::int64_t>(rate)) * hz, 1.0);
    return static_cast<int>(std::lround(amplitude * std::sin(2 * kPi * cycles)));
}

bool ReadScript(const std::string& file, const std::filesystem::path& folder, std::vector<ScriptStep>& steps)
{
    const std::filesystem::path path = std::filesystem::path(file).is_absolute() ? std::filesystem::path(file) : folder / file;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LOG4CXX_ERROR(SignalsLog(), "Create(): the script " << path.string() << " cannot be read; it plays silence");
        return false;
    }
    // One byte more than the limit is asked for, so a file that is too big shows itself without
    // being read whole. A shorter file ends the read early and gcount() gives its true length.
    std::string text(kMaxScriptBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScriptBytes) {
        LOG4CXX_ERROR(SignalsLog(), "Create(): the script " << path.string() << " is over 1 MiB; it plays silence");
        return false;
    }
    std::string error;
    if (!ParseScript(text, steps, error)) {
        LOG4CXX_ERROR(SignalsLog(), "Create(): the script " << path.string() << " is refused (" << error
                                                     << "); it plays silence");
        steps.clear();
        return false;
    }
    return true;
}

// Relies on the rising times ParseScript enforces: the last step not after ms wins. Before the
// first step, or with no steps, the peak is 0.
int ScriptPeakAt(const std::vector<ScriptStep>& steps, std::int64_t ms)
{
    int peak = 0;
    for (const ScriptStep& s : steps) {
        if (s.timeMs > ms)
            break;
        peak = s.peak;
    }
    return peak;
}

// Division in C++ truncates towards zero; this rounds down, so times before 0 fall in the right
// slot: -1 / 500 gives -1, not 0. b must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

} // namespace

// Stops at the first bad line and drops the steps read before it, so a caller never sees half a
// script. Empty text is accepted and gives no steps.
bool ParseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error)
{
    steps.clear();
    if (text.size() > kMaxScriptBytes) {
        error = "over 1 MiB";
        return false;
    }
    std::size_t start = 0;
    int line = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string s = text.substr(start, end - start);
        start = end + 1;
        ++line;
        // Without this a blank line ending in CRLF would be taken for a step and refused.
        if (!s.empty() && s.back() == '\r')
            s.pop_back();
        const std::size_t first = s.find_first_not_of(" \t");
        if (first == std::string::npos || s[first] == '#') {
            if (end == text.size())
                break;
            continue;
        }
        std::istringstream words(s);
        std::string a, b, extra;
        words >> a >> b;
        // Twelve digits at most keep std::stoll from overflowing and throwing. Signs and decimal
        // points are refused along with letters.
        const auto digits = [](const std::string& w) {
            return !w.empty() && w.size() <= 12 && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (!digits(a) || !digits(b) || (words >> extra)) {
            error = "line " + std::to_string(line) + ": not 't_ms peak'";
            steps.clear();
            return false;
        }
        // The cap comes before the narrowing to int: 4294967297 becomes 1048576 and fails the next
        // check instead of possibly wrapping to a valid 1.
        ScriptStep step{std::stoll(a), static_cast<int>(std::min<long long>(std::stoll(b), 1 << 20))};
        if (step.peak > 32768) {
            error = "line " + std::to_string(line) + ": peaks are 0 to 32768";
            steps.clear();
            return false;
        }
        if (!steps.empty() && step.timeMs <= steps.back().timeMs) {
            error = "line " + std::to_string(line) + ": times must rise";
            steps.clear();
            return false;
        }
        steps.push_back(step);
        if (end == text.size())
            break;
    }
    return true;
}

HRESULT SignalSource::Create(const Signal& signal, const std::string& seed, const PcmFormat& format,
                             const std::filesystem::path& folder, std::unique_ptr<SignalSource>& source)
{
    source.reset();
    if ((format.bits != 8 && format.bits != 16) || format.channels == 0 || format.rate == 0 || format.rate > 384000) {
        LOG4CXX_ERROR(SignalsLog(), "Create(): no signal in " << format.rate << "/" << format.channels << "/" << format.bits);
        return E_INVALIDARG;
    }
    std::unique_ptr<SignalSource> s(new SignalSource);
    s->m_signal = signal;
    s->m_format = format;
    s->m_amplitude = FullScale(signal.db);
    // The seed text is folded byte by byte into 64 bits, so the same name gives the same noise in
    // each run.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : seed)
        h = (h ^ c) * 1099511628211ull;
    s->m_seed = h;
    // The script is read once, here; a failure turns the source silent and Create still returns
    // S_OK.
    if (signal.type == Signal::Type::Script && !ReadScript(signal.file, folder, s->m_script))
        s->m_signal.type = Signal::Type::Silence;
    // Value takes the slot modulo the number of levels, so an empty list would divide by zero.
    if (signal.type == Signal::Type::Level && signal.levels.empty())
        s->m_signal.type = Signal::Type::Silence;
    source = std::move(s);
    return S_OK;
}

std::int64_t SignalSource::SampleAt(std::int64_t time) const
{
    // The seconds are scaled apart from the remainder, which stays in 0 to 9999999. At 44100 Hz,
    // time 15000000 gives 44100 + 22050 = 66150, and time -1 gives -44100 + 44099 = -1.
    const std::int64_t rate = m_format.rate;
    // time * rate may pass 2^63 after centuries only; split anyway.
    return FloorDiv(time, kUnitsPerSecond) * rate + (time - FloorDiv(time, kUnitsPerSecond) * kUnitsPerSecond) * rate / kUnitsPerSecond;
}

int SignalSource::Value(std::int64_t index) const
{
    const DWORD rate = m_format.rate;
    switch (m_signal.type) {
    case Signal::Type::Silence:
    case Signal::Type::Pulse: return 0;
    case Signal::Type::Tone: return Sine(index, rate, m_signal.hz, m_amplitude);
    case Signal::Type::Noise: {
        const std::uint64_t r = Mix(m_seed ^ Mix(static_cast<std::uint64_t>(index)));
        const double unit = static_cast<double>(r >> 11) / 9007199254740992.0;   // [0, 1)
        return static_cast<int>(std::lround((unit * 2 - 1) * m_amplitude));
    }
    case Signal::Type::Level: {
        // At 44100 Hz a level holds for 22050 samples. At 1 Hz this is 0, hence the minimum of 1
        // in the division below.
        const std::int64_t hold = static_cast<std::int64_t>(rate) * kLevelHoldMs / 1000;
        const std::int64_t n = static_cast<std::int64_t>(m_signal.levels.size());
        // The % operator keeps the sign of its left side, so n is added before a second %: with 4
        // levels, block -1 gives slot 3.
        const std::int64_t slot = ((FloorDiv(index, std::max<std::int64_t>(1, hold)) % n) + n) % n;
        const double amplitude = 32767.0 * m_signal.levels[static_cast<std::size_t>(slot)] / 100.0;
        return Sine(index, rate, kSignalHz, amplitude);
    }
    case Signal::Type::Script: {
        const std::int64_t ms = FloorDiv(index * 1000, static_cast<std::int64_t>(rate));
        return Square(index, rate, ScriptPeakAt(m_script, ms));
    }
    }
    return 0;
}

// out must hold frames * channels * bits / 8 bytes. Each channel gets the same value.
void SignalSource::Render(std::int64_t first, std::size_t frames, std::uint8_t* out) const
{
    const std::size_t channels = m_format.channels;
    for (std::size_t i = 0; i < frames; ++i) {
        const int v = Value(first + static_cast<std::int64_t>(i));
        if (m_format.bits == 16) {
            const auto s = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
            for (std::size_t c = 0; c < channels; ++c)
                std::memcpy(out + (i * channels + c) * 2, &s, 2);
        } else {
            // 8-bit: unsigned around 128, the 16-bit value scaled by 1/256.
            const int scaled = v >= 0 ? (v + 128) / 256 : -((-v + 128) / 256);
            // 32767 scales to 128, and the sum of 256 is cut to 255; -32768 scales to -128 and
            // gives 0.
            const auto s = static_cast<std::uint8_t>(std::clamp(128 + scaled, 0, 255));
            std::memset(out + i * channels, s, channels);
        }
    }
}

// Mirrors Value in percent without building a source. A script is read anew on each call, so
// unlike a SignalSource it sees a changed file, and a bad one logs an ERROR each time.
int SignalLevel(const Signal& signal, std::int64_t time, const std::filesystem::path& folder)
{
    switch (signal.type) {
    case Signal::Type::Silence:
    case Signal::Type::Pulse: return 0;
    case Signal::Type::Tone:
    case Signal::Type::Noise:
        return static_cast<int>(std::lround(100.0 * std::pow(10.0, signal.db / 20.0)));
    case Signal::Type::Level: {
        if (signal.levels.empty())
            return 0;
        const std::int64_t n = static_cast<std::int64_t>(signal.levels.size());
        const std::int64_t slot = ((FloorDiv(time, kLevelHoldMs * kUnitsPerMs) % n) + n) % n;
        return signal.levels[static_cast<std::size_t>(slot)];
    }
    case Signal::Type::Script: {
        std::vector<ScriptStep> steps;
        if (!ReadScript(signal.file, folder, steps))
            return 0;
        return static_cast<int>(std::lround(ScriptPeakAt(steps, FloorDiv(time, kUnitsPerMs)) * 100.0 / 32768.0));
    }
    }
    return 0;
}

} // namespace Devices
