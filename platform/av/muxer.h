#pragma once
// Writing media files: a container (by format name, never guessed from a
// file name) over the kit's own file, streams from encoders, packets with
// their times moved to each stream's time base.
//
// Decoding times must rise per stream. One that rises but lands on the
// last one after rounding to the stream's time base becomes last + 1
// (logged once per stream); one that does not rise is refused with
// MF_E_INVALID_TIMESTAMP. No packet is dropped silently.

#include "platform/av/codec.h"
#include "platform/av/io.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace Av {

class Muxer {
public:
    ~Muxer();
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    // A new file at path in the container format ("mp4", "avi", ...).
    static HRESULT Create(const std::filesystem::path& path, const char* format, std::unique_ptr<Muxer>& muxer);

    // A stream carrying an open encoder's output; *index is its number.
    HRESULT AddStream(const Codec& encoder, int* index);
    HRESULT WriteHeader();
    // packet's times are in sourceTimeBase (an encoder's time base); the
    // packet is taken (left empty).
    HRESULT WritePacket(int index, AVPacket* packet, AVRational sourceTimeBase);
    // Writes the index and closes the file; its write errors show here.
    HRESULT Finish();

    AVRational StreamTimeBase(int index) const;

private:
    Muxer() = default;

    struct StreamState {
        std::int64_t lastSourceDts = INT64_MIN;
        std::int64_t lastDts = INT64_MIN;
        bool bumpLogged = false;
    };

    std::unique_ptr<Io> m_io;
    AVFormatContext* m_context = nullptr;
    std::vector<StreamState> m_states;
    bool m_headerWritten = false;
    bool m_finished = false;
};

} // namespace Av
