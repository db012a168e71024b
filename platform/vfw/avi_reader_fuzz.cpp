// libFuzzer target: an AVI file opened by the reader and by AVIFile, every
// stream's info and format, the chunk index and every chunk read.

#include "platform/vfw/avi_reader.h"
#include "platform/vfw/avifile.h"

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// AVIFile opens paths: the input goes into one memory file.
const std::wstring& MemoryFilePath(const std::uint8_t* data, std::size_t size)
{
    // The descriptor and its path are made once per process, so every input goes through the same
    // memory file and no descriptors pile up over the runs.
    static const int fd = ::memfd_create("avi", 0);
    static const std::wstring path = L"/proc/self/fd/" + std::to_wstring(fd);
    // Truncating first drops the tail of a longer input before it: 10 bytes written over 100 would
    // otherwise leave 90 old ones behind them.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        __builtin_trap();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Vfw::AviReader reader;
    const HRESULT opened = reader.Open(
        [data, size](std::uint64_t offset, void* out, std::size_t count) {
            // The order matters: once offset is known not to pass size, size - offset cannot wrap,
            // while offset + count could.
            if (offset > size || count > size - offset)
                __builtin_trap(); // the reader asked past the source
            std::memcpy(out, data + offset, count);
            return true;
        },
        size);
    if (opened == S_OK) {
        std::vector<std::uint8_t> buffer;
        for (int s = 0; s < reader.StreamCount(); ++s) {
            const Vfw::AviStream& stream = reader.Stream(s);
            for (std::size_t c = 0; c < stream.chunks.size(); ++c) {
                buffer.resize(stream.chunks[c].size);
                // A chunk the reader lists must be readable whole into a buffer of exactly its
                // listed size, so any other result is a crash.
                if (reader.ReadChunk(s, c, buffer.data(), buffer.size()) != S_OK)
                    __builtin_trap();
            }
        }
    }

    PAVIFILE file = nullptr;
    // Most inputs are no AVI, so a refusal here is a normal end.
    if (AVIFileOpenW(&file, MemoryFilePath(data, size).c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK)
        return 0;
    PAVISTREAM stream = nullptr;
    // Type 0 matches streams of any type, so i runs over all of them until the first index that
    // has none.
    for (LONG i = 0; AVIFileGetStream(file, &stream, 0, i) == AVIERR_OK; ++i) {
        AVISTREAMINFOW info{};
        AVIStreamInfoW(stream, &info, sizeof info);
        LONG formatSize = 0;
        // Without a buffer the call only reports the size, which the second call then fills.
        if (AVIStreamReadFormat(stream, 0, nullptr, &formatSize) == AVIERR_OK) {
            std::vector<std::uint8_t> format(static_cast<std::size_t>(formatSize));
            AVIStreamReadFormat(stream, 0, format.data(), &formatSize);
        }
        const LONG length = AVIStreamLength(stream);
        // The length itself is one past the last sample, the edge of the conversion.
        AVIStreamSampleToTime(stream, length);
        AVIStreamSampleToTime(stream, length / 2);
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    return 0;
}
