#pragma once
// What a running capture holds open: the temporary files, the codec, the
// capture DIB, the microphone and the system sound.
#include "platform/audio/mmsystem.h"
#include "platform/devices/screen_grab.h"
#include "platform/outside/qvxrec3/capture.h"
#include "platform/outside/qvxrec3/files.h"
#include "platform/outside/qvxrec3/system_sound.h"
#include "platform/vfw/avi_writer.h"
#include "platform/vfw/codec_manager.h"
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

namespace Qvxrec3 {

// A path given the Windows way ("\" separators) as a POSIX path.
std::filesystem::path PathFromWide(const std::wstring& text);

struct Capture::Files {
    Files() = default;
    ~Files();
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // Checks the options, opens the codec and devices and creates the
    // temporary files; 0 or the error code (nothing is left open then).
    DWORD Open(const Options& options);
    void StartDevices();
    void Close();
    void RemoveTemporaryFiles();

    bool HasSound() const { return microphone || systemSound; }
    bool HasSystemSound() const { return systemSound; }
    const std::filesystem::path& ScreenPath() const { return screenPath; }
    std::filesystem::path MicrophonePath() const { return microphone ? microphonePath : std::filesystem::path(); }
    const std::filesystem::path& SystemPath() const { return systemPath; }
    std::uint64_t VideoSize() const { return FileSize(screenPath); }
    std::uint64_t AudioSize() const { return mic.Size() + sys.Size(); }

    // --- video -----------------------------------------------------------
    // Grabs the rectangle into the DIB; the change measure against the last.
    DWORD Grab();
    // Compresses the DIB: S_OK, its bytes in compressed, key set.
    bool Compress(std::uint64_t slot, DWORD& size, bool& key);

    RECT rect{};
    int width = 0, height = 0;
    unsigned bytesPerPixel = 4;
    std::size_t stride = 0;
    DWORD keyFrameRate = 100;
    Devices::ScreenGrabber grabber;
    HBITMAP dib = nullptr;
    std::uint8_t* bits = nullptr;
    bool grabbed = false;   // a picture of this recording is in the DIB
    HIC hic = nullptr;
    bool begun = false;
    BITMAPINFOHEADER input{}, output{};
    std::unique_ptr<std::uint8_t[]> compressed;
    Vfw::AviWriter avi;
    bool aviOpen = false;
    std::filesystem::path screenPath;

    // --- microphone ------------------------------------------------------
    // Moves finished buffers into the FIFO (discarding them when discard)
    // and queues them again.
    void Collect(bool discard);
    bool microphone = false;
    DWORD micRate = 22050;
    WORD micChannels = 1;
    DWORD bufferMs = 100;
    HWAVEIN waveIn = nullptr;
    DWORD latencyMs = 0;   // how late the device's sound may come after its time
    HANDLE event = nullptr;
    std::vector<WAVEHDR> headers;
    std::vector<std::vector<char>> buffers;
    std::size_t nextHeader = 0;
    bool lost = false;
    bool started = false;
    std::deque<std::int16_t> fifo;
    WaveWriter mic;
    std::filesystem::path microphonePath;

    // --- system sound ----------------------------------------------------
    bool systemSound = false;
    bool speakerScaled = false;
    Loopback loopback;
    AudioFormat systemFormat;
    std::unique_ptr<AudioEncoder> systemEncoder;
    WaveWriter sys;
    std::filesystem::path systemPath;

private:
    DWORD OpenCodec(const Options& options);
    DWORD OpenMicrophone(const Options& options);
    void CloseMicrophone();
    std::vector<std::filesystem::path> m_created;
};

} // namespace Qvxrec3
