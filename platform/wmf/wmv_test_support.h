#pragma once
// Test support: camera recordings written through the Windows Media writer
// the way the camera recording drives it (the camera profile, its video
// size set through the stream's media type, YUY2 video and PCM sound).

#include "platform/wmf/wmsdk.h"

#include <filesystem>
#include <functional>
#include <string>

namespace WmvTesting {

inline constexpr int kWidth = 320, kHeight = 240, kFps = 15, kSampleRate = 44100;

// The camera profile placed beside the test program.
std::filesystem::path CameraProfilePath();
// Reads a .prx file as the recorder does: UTF-16LE bytes, an odd count refused.
HRESULT LoadProfileFile(const std::filesystem::path& path, IWMProfile** profile);
// Gives every video stream of size 0 x 0 the camera's size.
void AdjustVideoSize(IWMProfile* profile, int width, int height);

struct Recording {
    double seconds = 5.0;
    // Media after pauseAt (seconds) starts again pauseLength later, the first
    // sound sample flagged WM_SF_DISCONTINUITY; no pause when negative.
    double pauseAt = -1.0;
    double pauseLength = 0.0;
    // Called after each 100 ms of media is written (false stops writing
    // without ending the file).
    std::function<bool(double written)> progress;
};

// Writes a grid video and a 440 Hz tone; S_OK when every call succeeded.
HRESULT WriteCameraFile(const std::filesystem::path& path, const Recording& recording = {});

} // namespace WmvTesting
