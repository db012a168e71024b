#pragma once
// A real recording for the engine's tests: QVXRec3.so from the program
// folder records the headless screen, on which a test window shows numbered
// colour frames, with the microphone and the system sound; a camera file
// comes from the encoder-writer (MP4) or the Windows Media writer (WMV);
// the foundation writes the production text for the three.

#include "platform/win32/types.h"

#include <filesystem>
#include <string>

namespace EngineTesting {

struct RecordingOptions {
    int width = 320;      // of the monitor and the recording
    int height = 240;
    int seconds = 3;
    // The microphone's signal in devices.xml ("tone 1000 -6", "script <file>").
    std::string microphone = "tone 1000 -6";
    // When not negative: instead, silence and then, this long after the
    // recording starts, a 440 Hz square wave of peak 16000.
    int microphoneOnsetMs = -1;
    // The screen file's sound: IMA ADPCM 22050 Hz mono as the recorder
    // writes it, or 16-bit PCM at this rate in stereo.
    int microphonePcmRate = 0;
    std::string systemSound = "tone 500 -12";
    // "mp4" (video only, or with sound at cameraSoundRate), "wmv", or "" for none.
    std::string camera = "mp4";
    int cameraSoundRate = 0;  // stereo silence at this rate; 0: no sound
    // The PulseAudio sink the card's speakers play to; "": simulated.
    std::string speakersSink;
};

struct Recording {
    std::filesystem::path folder;
    std::filesystem::path screen;      // "<name>.avi": qvx2 and IMA ADPCM
    std::filesystem::path systemSound; // "<name>_sysaudio.wav"
    std::filesystem::path camera;      // "<name>_cam.mp4" or "<name>_cam.wmv"
    std::string production;            // the foundation's production text
};

inline constexpr int kCameraWidth = 320;
inline constexpr int kCameraHeight = 240;
// The camera's picture: one flat colour (R, G, B).
inline constexpr BYTE kCameraRgb[3] = {200, 60, 30};

// The screen's colour for frame n (R, G, B), and the frame a colour stands
// for (-1 when it stands for none); tolerant of lossy coding.
void ScreenFrameRgb(int n, BYTE rgb[3]);
int ScreenFrameNumber(const BYTE rgb[3]);

// An AVI (no sound) of frames flat pictures at 15 fps, frame n in the
// colour of ScreenFrameRgb(n + firstFrame). fourcc 0: 24-bit RGB; 'qvx2':
// compressed by the installed screen codec; any other: the RGB bytes
// labelled with it. "" or what failed.
std::string WriteTestAvi(const std::filesystem::path& path, int width, int height, int frames, DWORD fourcc = 0,
                         int firstFrame = 0);

// Records into the test's root; "" or what failed. Leaves the process's
// ticks in real time.
std::string MakeRecording(const RecordingOptions& options, Recording& recording);

} // namespace EngineTesting
