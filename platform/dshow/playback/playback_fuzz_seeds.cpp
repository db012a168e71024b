// Seeds of platform_dshow_playback_fuzz: tiny MP4, WMV and WAV files from
// ffmpeg, and an AVI of qvx2 frames (the codec module beside this program)
// and IMA ADPCM from our writer.

#include "platform/dshow/playback/wave_chunks_testing.h"
#include "platform/vfw/avi_writer.h"
#include "platform/vfw/codec_manager.h"
#include "platform/win32/module.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// True only if the command could be run and ended with status 0. The shell sees arguments as they
// are and out in single quotes, so a path may hold spaces but no single quote.
bool Ffmpeg(const std::string& arguments, const std::filesystem::path& out)
{
    const std::string command = std::string(VORLANE_FFMPEG) + " -nostdin -v error -y " + arguments + " '" + out.string() + "'";
    return std::system(command.c_str()) == 0;
}

// Pictures are computed here while the sound is taken block by block from the WAV at adpcm, which
// must exist before the call. From the first failure on, written stays false and skips the
// remaining steps.
bool WriteQvx2Avi(const std::filesystem::path& path, const std::filesystem::path& adpcm)
{
    std::ifstream in(adpcm, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::uint8_t> format, data;
    if (!PlaybackTesting::ReadWaveChunks(bytes, format, data))
        return false;
    const DWORD handler = MAKEFOURCC('q', 'v', 'x', '2');
    HMODULE module = Win32::LoadProgramFolderLibrary(L"qvx2_codec.dll");
    FARPROC proc = module ? GetProcAddress(module, "DriverProc") : nullptr;
    // ICOpen finds the codec only after this: ICINSTALL_FUNCTION registers a driver procedure of
    // this process under the handler code, with no entry in the system's codec list needed.
    if (!proc || !ICInstall(ICTYPE_VIDEO, handler, reinterpret_cast<LPARAM>(proc), nullptr, ICINSTALL_FUNCTION))
        return false;
    HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_COMPRESS);
    if (!hic)
        return false;
    BITMAPINFOHEADER picture = Vfw::RgbFormat(16, 8, 24), compressed{};
    // The compressed format has to be filled in first, as both ICCompressBegin and the AVI's video
    // stream take it.
    bool written = ICCompressGetFormat(hic, &picture, &compressed) == ICERR_OK &&
                   ICCompressBegin(hic, &picture, &compressed) == ICERR_OK;
    Vfw::AviWriter writer;
    written = written && writer.Create(path) == S_OK && writer.AddVideoStream(compressed, handler, 15, 1) == S_OK &&
              writer.AddAudioStream(*reinterpret_cast<const WAVEFORMATEX*>(format.data())) == S_OK;
    // An ADPCM block carries its own decoder state, so sound may be cut only at multiples of this
    // size.
    const std::size_t block = reinterpret_cast<const WAVEFORMATEX*>(format.data())->nBlockAlign;
    std::vector<std::uint8_t> dib(picture.biSizeImage),
        frame(written ? static_cast<std::size_t>(ICCompressGetSize(hic, &picture, &compressed)) : 0);
    for (int i = 0; written && i < 4; ++i) {
        for (std::size_t p = 0; p < dib.size(); ++p)
            dib[p] = static_cast<std::uint8_t>(p * 3 + i * 40);
        DWORD flags = 0;
        // Only frame 0 is forced to be a key frame. For the others the codec's answer in flags
        // decides what the AVI says, and biSizeImage holds the size of the frame just compressed.
        written = ICCompress(hic, i == 0 ? ICCOMPRESS_KEYFRAME : 0, &compressed, frame.data(), &picture, dib.data(),
                             nullptr, &flags, i, 0, 0, nullptr, nullptr) == ICERR_OK &&
                  writer.WriteVideoFrame(frame.data(), compressed.biSizeImage, (flags & AVIIF_KEYFRAME) != 0) == S_OK;
        // Frame i takes block i, and only if it is there in full: frame 3 needs four blocks of
        // data. Sound that runs out earlier doesn't fail the file.
        if (written && block && data.size() >= block * (i + 1))
            writer.WriteAudio(&data[block * i], static_cast<DWORD>(block));
    }
    ICCompressEnd(hic);
    ICClose(hic);
    return written && writer.Close() == S_OK;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    // Kept beside the seed folder, since it is only raw material for the AVI and not a seed.
    const std::filesystem::path adpcm = folder.parent_path() / "playback_fuzz_adpcm.wav";
    const bool made =
        Ffmpeg("-f lavfi -i testsrc=size=32x24:rate=15:duration=0.2 -f lavfi -i sine=duration=0.2 -c:v libx264 "
               "-profile:v main -pix_fmt yuv420p -c:a aac -shortest -f mp4",
               folder / "movie.mp4") &&
        Ffmpeg("-f lavfi -i testsrc=size=32x24:rate=15:duration=0.2 -f lavfi -i sine=duration=0.2 -c:v wmv2 -c:a wmav2 "
               "-ar 22050 -shortest -f asf",
               folder / "lecture.wmv") &&
        Ffmpeg("-f lavfi -i sine=duration=0.05 -c:a pcm_s16le -f wav", folder / "tone.wav") &&
        Ffmpeg("-f lavfi -i sine=duration=0.3 -ac 1 -ar 11025 -c:a adpcm_ima_wav -f wav", adpcm) &&
        WriteQvx2Avi(folder / "screen.avi", adpcm);
    // Reached after a failure as well; removing a file that was never made is no error.
    std::filesystem::remove(adpcm);
    return made ? 0 : 1;
}
