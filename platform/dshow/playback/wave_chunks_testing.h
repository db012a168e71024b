#pragma once
// The "fmt " and "data" chunks of a WAV file's bytes, for the tests and the
// fuzz seeds that put ffmpeg's sound into AVI files.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace PlaybackTesting {

inline bool ReadWaveChunks(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& format,
                           std::vector<std::uint8_t>& data)
{
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (size > bytes.size() - at - 8)
            return false;
        const std::string id(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4);
        const auto begin = bytes.begin() + static_cast<long>(at + 8);
        if (id == "fmt ")
            format.assign(begin, begin + size);
        else if (id == "data")
            data.assign(begin, begin + size);
        at += 8 + size + (size & 1);
    }
    return format.size() >= 18 && !data.empty();
}

} // namespace PlaybackTesting
