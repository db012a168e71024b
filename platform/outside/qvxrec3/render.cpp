/*
 * Turns a capture's temporary files into the finished ones. RenderAvi copies the screen file's
 * frames and encodes the microphone's PCM between them, second by second, from PcmSource through
 * AudioEncoder to the AVI writer; RenderSystemAudio copies sound data under a new WAV header. Both
 * write to the output's name plus ".part" and call CommitFile only after everything succeeded, so
 * earlier failures do not touch the output itself. Both return 0 or an error number.
 */
#include "platform/outside/qvxrec3/render.h"
#include "platform/outside/qvxrec3/audio_format.h"
#include "platform/outside/qvxrec3/files.h"
#include "platform/vfw/avi_reader.h"
#include "platform/vfw/avi_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <log4cxx/logger.h>
#include <unistd.h>

namespace Qvxrec3 {
namespace {

log4cxx::LoggerPtr RenderLog() { return log4cxx::Logger::getLogger("Qvxrec3.Render"); }

constexpr FOURCC kVids = MAKEFOURCC('v', 'i', 'd', 's');
constexpr FOURCC kAuds = MAKEFOURCC('a', 'u', 'd', 's');

// 16-bit PCM read in pieces from a WAV file; silence past its end.
class PcmSource {
public:
    // Where this gives up, m_fd stays -1 and Read delivers silence, so a missing or damaged
    // microphone file does not stop the render. An empty path is the quiet way to ask for that.
    explicit PcmSource(const std::filesystem::path& path)
    {
        if (path.empty())
            return;
        WaveContents c;
        if (!ReadWave(path, c) || c.Wave().wFormatTag != WAVE_FORMAT_PCM || c.Wave().wBitsPerSample != 16) {
            LOG4CXX_WARN(RenderLog(), "PcmSource(): no 16-bit PCM in " << path.string() << "; silence instead");
            return;
        }
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        m_channels = c.Wave().nChannels;
        m_offset = c.dataOffset;
        // Counts whole frames of two bytes per channel: 1003 bytes of stereo are 250 frames, and
        // the rest is ignored.
        m_frames = c.dataSize / (2u * m_channels);
    }
    ~PcmSource()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // frames interleaved frames from frame first on (channels of the output).
    void Read(std::uint64_t first, std::size_t frames, unsigned channels, std::vector<std::int16_t>& out)
    {
        // The buffer is filled with silence first, so whatever the file cannot supply, past its
        // end or after a short read, is already right.
        out.assign(frames * channels, 0);
        if (m_fd < 0 || first >= m_frames)
            return;
        const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(frames, m_frames - first));
        std::vector<std::int16_t> in(have * m_channels);
        // The position is worked out from the frame number and not kept between calls: frame 22050
        // of a mono file lies 44100 bytes into the data.
        const ssize_t n = ::pread(m_fd, in.data(), in.size() * 2, static_cast<off_t>(m_offset + first * 2 * m_channels));
        const std::size_t got = n > 0 ? static_cast<std::size_t>(n) / (2u * m_channels) : 0;
        // Output channels the file lacks repeat its last one, so mono goes to both sides of
        // stereo. A stereo file read as mono gives its first channel only.
        for (std::size_t i = 0; i < got; ++i)
            for (unsigned c = 0; c < channels; ++c)
                out[i * channels + c] = in[i * m_channels + std::min<unsigned>(c, m_channels - 1)];
    }

private:
    int m_fd = -1;
    unsigned m_channels = 1;
    std::uint64_t m_offset = 0;
    std::uint64_t m_frames = 0;
};

DWORD WriteFailure(const std::filesystem::path& part, std::uint64_t need)
{
    // Gives 24 if the needed bytes would not fit on the disk, else 9 for other write errors.
    return WouldExceedSpace(part, FileSize(part), need) ? 24u : 9u;
}

} // namespace

void ProgressSplitter::To(int percent)
{
    percent = std::clamp(percent, 0, 100);
    // Repeated or falling values send nothing, so the whole percents sent never add up to more
    // than 100.
    if (percent <= m_sent)
        return;
    const int k = percent - m_sent;
    m_sent = percent;
    // The extra half percent protects receivers that multiply by 100 and cut: 0.29 * 100 comes out
    // just below 29 and would count as 28, while 0.295 gives 29.
    if (m_report)
        m_report((k + 0.5) / 100.0);
}

DWORD RenderAvi(const std::filesystem::path& screen, const std::filesystem::path& microphone,
                const std::filesystem::path& output, const RenderProgress& progress)
{
    Vfw::AviReader reader;
    if (FAILED(reader.Open(screen, FILE_SHARE_READ))) {
        LOG4CXX_ERROR(RenderLog(), "RenderAvi(): cannot read " << screen.string());
        return 10;
    }
    // The first stream of each kind is used and further ones are ignored; -1 means none was found.
    int video = -1, audio = -1;
    for (int s = 0; s < reader.StreamCount(); ++s) {
        const FOURCC type = reader.Stream(s).header.fccType;
        if (type == kVids && video < 0)
            video = s;
        else if (type == kAuds && audio < 0)
            audio = s;
    }
    // The size check also protects the copy into bih below, which reads a full BITMAPINFOHEADER.
    if (video < 0 || reader.Stream(video).chunks.empty() ||
        reader.Stream(video).format.size() < sizeof(BITMAPINFOHEADER)) {
        LOG4CXX_ERROR(RenderLog(), "RenderAvi(): no usable frame in " << screen.string());
        return 10;
    }
    const Vfw::AviStream& v = reader.Stream(video);
    BITMAPINFOHEADER bih{};
    std::memcpy(&bih, v.format.data(), sizeof bih);
    const DWORD rate = v.header.dwRate, scale = v.header.dwScale;
    // Both values are divisors further down. Their quotient rate / scale is the number of frames
    // per second.
    if (rate == 0 || scale == 0)
        return 10;

    // The final sound format stands in the screen file's header from its first write.
    AudioFormat final;
    bool withSound = false;
    if (audio >= 0) {
        const auto& f = reader.Stream(audio).format;
        std::vector<std::uint8_t> record(f);
        // The stored record can be shorter than the structure, so it is padded with zeros to keep
        // reads through the cast pointer inside the buffer.
        record.resize(std::max(record.size(), sizeof(IMAADPCMWAVEFORMAT)), 0);
        withSound = AudioFormat::FromRecord(reinterpret_cast<const WAVEFORMATEX*>(record.data()), final) == 0;
        if (!withSound)
            LOG4CXX_WARN(RenderLog(), "RenderAvi(): the sound stream's format is not one we write; left out");
    }

    std::filesystem::path part = output;
    part += ".part";
    std::error_code ec;
    // Removes what an earlier, broken-off render may have left under this name.
    std::filesystem::remove(part, ec);
    Vfw::AviWriter writer;
    if (FAILED(writer.Create(part)) || FAILED(writer.AddVideoStream(bih, v.header.fccHandler, rate, scale)) ||
        (withSound && FAILED(writer.AddAudioStream(final.Wave())))) {
        LOG4CXX_ERROR(RenderLog(), "RenderAvi(): cannot create " << part.string());
        writer.Close();
        std::filesystem::remove(part, ec);
        return WriteFailure(part, 1 << 16);
    }

    PcmSource pcm(withSound ? microphone : std::filesystem::path());
    AudioEncoder encoder(final);
    const std::size_t frames = v.chunks.size();
    // Without sound the rate is 0, which makes soundFrames 0 and skips all sound work. With it, 45
    // frames at 15 a second and 22050 Hz need 22050 * 45 / 15 = 66150 sound frames.
    const std::uint64_t sampleRate = withSound ? final.Rate() : 0;
    const unsigned channels = withSound ? final.Channels() : 1;
    // Sound for exactly the frames' duration.
    const std::uint64_t soundFrames = sampleRate * frames * scale / rate;
    std::vector<std::uint8_t> chunk, blocks;
    std::vector<std::int16_t> samples;
    std::uint64_t soundDone = 0;
    DWORD result = 0;
    std::size_t frame = 0;
    for (std::uint64_t second = 1; frame < frames && result == 0; ++second) {
        // The end is computed from the start of the file each time, so rounding does not add up:
        // 30000/1001 gives 29, then 59, then 89. Below one frame a second a round may write sound
        // alone.
        const std::size_t end = std::min<std::size_t>(frames, static_cast<std::size_t>(second * rate / scale));
        for (; frame < end && result == 0; ++frame) {
            const Vfw::AviChunkEntry& e = v.chunks[frame];
            chunk.resize(e.size);
            bool key = (e.flags & AVIIF_KEYFRAME) != 0;
            DWORD size = e.size;
            // An unreadable frame becomes an empty chunk that is not a key frame, so the frame
            // count and the sound's timing stay as they were.
            if (e.size && FAILED(reader.ReadChunk(video, frame, chunk.data(), chunk.size()))) {
                LOG4CXX_WARN(RenderLog(), "RenderAvi(): frame " << frame << " cannot be read; repeated instead");
                size = 0;
                key = false;
            }
            if (FAILED(writer.WriteVideoFrame(chunk.data(), size, key)))
                result = WriteFailure(part, size + 8);
        }
        if (withSound && result == 0) {
            // Every round but the last stops at a full second, and the last takes the rest: 40
            // frames at 15 a second and 22050 Hz end at 22050, 44100 and 58800.
            const std::uint64_t upTo = frame == frames ? soundFrames : std::min(soundFrames, sampleRate * second);
            if (upTo > soundDone) {
                pcm.Read(soundDone, static_cast<std::size_t>(upTo - soundDone), channels, samples);
                blocks.clear();
                encoder.Add(samples.data(), samples.size() / channels, blocks);
                // The encoder lives across all rounds and is flushed only with the last samples,
                // so no block is closed early in mid-recording.
                if (frame == frames)
                    encoder.Flush(blocks);
                soundDone = upTo;
                if (!blocks.empty() && FAILED(writer.WriteAudio(blocks.data(), static_cast<DWORD>(blocks.size()))))
                    result = WriteFailure(part, blocks.size() + 8);
            }
        }
        // The loop reaches 99 at most; 100 is sent only after the file has its final name.
        if (progress && result == 0)
            progress(static_cast<int>(frame * 99 / frames));
    }
    // Closing happens after a failure too, before the file is renamed or removed, and does not
    // replace an earlier error.
    if (FAILED(writer.Close()) && result == 0)
        result = WriteFailure(part, 1 << 16);
    if (result == 0 && !CommitFile(part, output))
        result = 9;
    if (result != 0) {
        LOG4CXX_ERROR(RenderLog(), "RenderAvi(): " << output.string() << " not written, error " << result);
        std::filesystem::remove(part, ec);
        return result;
    }
    if (progress)
        progress(100);
    LOG4CXX_INFO(RenderLog(), "RenderAvi(): " << output.string() << " holds " << frames << " frames");
    return 0;
}

// Copies the sound data unchanged. 28 means the raw file is unusable, 26 that the output could not
// be written, and 24 that the disk is full.
DWORD RenderSystemAudio(const std::filesystem::path& raw, const std::filesystem::path& output)
{
    WaveContents c;
    if (!ReadWave(raw, c)) {
        LOG4CXX_ERROR(RenderLog(), "RenderSystemAudio(): no sound in " << raw.string());
        return 28;
    }
    std::vector<std::uint8_t> record(c.format);
    record.resize(std::max(record.size(), sizeof(IMAADPCMWAVEFORMAT)), 0);
    AudioFormat format;
    if (AudioFormat::FromRecord(reinterpret_cast<const WAVEFORMATEX*>(record.data()), format) != 0) {
        LOG4CXX_ERROR(RenderLog(), "RenderSystemAudio(): " << raw.string() << " holds a format we do not write");
        return 28;
    }
    std::filesystem::path part = output;
    part += ".part";
    WaveWriter writer;
    if (writer.Create(part, format, false) != 0) {
        LOG4CXX_ERROR(RenderLog(), "RenderSystemAudio(): cannot create " << part.string());
        return 26;
    }
    const int in = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t done = 0;
    int error = in < 0 ? EIO : 0;
    // A read that yields nothing ends the loop without an error, so a raw file shorter than its
    // header claims still gives the bytes it has.
    while (error == 0 && done < c.dataSize) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), c.dataSize - done));
        const ssize_t n = ::pread(in, buffer.data(), want, static_cast<off_t>(c.dataOffset + done));
        if (n <= 0)
            break;
        error = writer.Write(buffer.data(), static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    if (in >= 0)
        ::close(in);
    // An error on closing also makes the copy fail, but the first error is the one kept.
    if (const int e = writer.Close(); e && !error)
        error = e;
    if (error || !CommitFile(part, output)) {
        std::error_code ec;
        std::filesystem::remove(part, ec);
        LOG4CXX_ERROR(RenderLog(), "RenderSystemAudio(): " << output.string() << " not written");
        return IsDiskFull(error) ? 24 : 26;
    }
    return 0;
}

} // namespace Qvxrec3
