#pragma once
// QVXRec3: records a rectangle of the virtual screen, a microphone and the
// computer's sound into files. A capture is an opaque handle; truth-valued
// calls return nonzero on success and otherwise leave a code for
// BrsoGetLastError. Callbacks run on the engine's threads, never under a lock
// of the engine; their context comes back as the last argument.
#include "platform/gdi/gdi_types.h"
#include "platform/mmtypes/wave_format.h"
#include "platform/win32/types.h"

#define BRSOAPI __attribute__((visibility("default")))

extern "C" {

typedef struct BrsoCapture__* HBRSOCAPTURE;
typedef struct BrsoMonitor__* HBRSOMONITOR;

// Capture states.
#define BRSO_STATE_CAPTURING 2u
#define BRSO_STATE_STOPPED 8u
#define BRSO_STATE_PAUSED 16u
#define BRSO_STATE_RENDERING 17u

enum _brsoError {
    BRSO_ERROR_NONE = 0,
    BRSO_ERROR_INVALID_CONFIGURATION_STATE = 1,
    BRSO_ERROR_INVALID_PARAMETER = 2,
    BRSO_ERROR_TEMP_FOLDER_UNINITIALIZED = 3,
    BRSO_ERROR_OUTPUT_FILE_UNINITIALIZED = 4,
    BRSO_ERROR_INVALID_INPUT = 5,
    BRSO_ERROR_NO_VIDEO_CALLBACK = 6,
    BRSO_ERROR_NO_WAVEIN_DEVICE = 7,
    BRSO_ERROR_RESOURCE_ALLOCATION_FAILED = 8,
    BRSO_ERROR_RENDERING_FAILED = 9,
    BRSO_ERROR_VIDEO_FILE_OPEN_FAILED = 10,
    BRSO_ERROR_VIDEO_WRITE_FAILED = 11,
    BRSO_ERROR_AUDIO_CONVERSION_FAILED = 12,
    BRSO_ERROR_AUDIO_FORMAT_INVALID = 13,
    BRSO_ERROR_AUDIO_FORMAT_UNAVAILABLE = 14,
    BRSO_ERROR_AUDIO_DEVICE_OPEN_FAILED = 15,
    BRSO_ERROR_AUDIO_DEVICE_START_FAILED = 16,
    BRSO_ERROR_AUDIO_FILE_OPEN_FAILED = 17,
    BRSO_ERROR_AUDIO_WRITE_FAILED = 18,
    BRSO_ERROR_AVI_UNSUPPORTED_REGISTRY = 19,
    BRSO_ERROR_VIDEO_CODEC_OPEN_FAILED = 20,
    BRSO_ERROR_VIDEO_CODEC_GETFORMAT_FAILED = 21,
    BRSO_ERROR_VIDEO_CODEC_GETINFO_FAILED = 22,
    BRSO_ERROR_VIDEO_COMPRESSION_FAILED = 23,
    BRSO_ERROR_DISK_FULL = 24,
    BRSO_ERROR_SYSTEM_AUDIO_SETUP_FAILED = 25,
    BRSO_ERROR_SYSTEM_AUDIO_FILE_OPEN_FAILED = 26,
    BRSO_ERROR_SYSTEM_AUDIO_HEADER_WRITE_FAILED = 27,
    BRSO_ERROR_SYSTEM_AUDIO_FILE_TRUNCATED = 28,
};

// Input kinds of BrsoSetInput.
#define BRSO_INPUT_RECTANGLE 2u
// Output modes of BrsoSetOutput.
#define BRSO_OUTPUT_AVI_FILE 1u

// One compressed frame, after it was written.
struct BRSO_COMPRESSED_FRAME {
    DWORD cbSize;        // of this record
    DWORD dwFlags;       // AVIIF_KEYFRAME
    DWORD dwChange;      // changed pixels in thousandths of the picture (first frame 1000)
    DWORD dwBytes;       // compressed bytes; 0 for a repeated frame
    DWORD dwFrame;       // number, from 0
    DWORD dwMs;          // media time of the frame
};

// One captured picture: hBitmap is the capture DIB, valid during the call.
struct BRSO_VIDEO_FRAME {
    DWORD cbSize;
    DWORD dwFrame;
    HBITMAP hBitmap;
    HPALETTE hPalette;   // null
    DWORD dwMs;
};

typedef int (*BrsoCompressedVideoCallback)(const BRSO_COMPRESSED_FRAME* frame, void* context);
typedef int (*BrsoStateChangeCallback)(DWORD state, void* context);
typedef int (*BrsoVideoCallback)(const BRSO_VIDEO_FRAME* frame, void* context);
typedef int (*BrsoErrorCallback)(DWORD code, void* context);
// After each microphone buffer; level as BrsoGetVolumeLevel gives it.
typedef int (*BrsoAudioCallback)(DWORD level, void* context);
// Recovery progress: increments whose hundredfold truncations add up to 100.
typedef int (*BrsoProgressCallback)(double increment, void* context);
// The system sound's level 0-100, every 100 ms.
typedef int (*BrsoVolumeCallback)(DWORD level, DWORD reserved, void* context);

BRSOAPI DWORD BrsoGetLastError(HBRSOCAPTURE h);

// Life.
BRSOAPI HBRSOCAPTURE BrsoCreateCaptureW(void);
// Returns once no callback of the handle runs; a capture still writing
// finishes its files in the background without callbacks.
BRSOAPI BOOL BrsoDestroyCapture(HBRSOCAPTURE h);

// Callbacks, set before the start.
BRSOAPI BOOL BrsoSetCompressedVideoCallback(HBRSOCAPTURE h, BrsoCompressedVideoCallback callback, void* context);
BRSOAPI BOOL BrsoSetStateChangeCallback(HBRSOCAPTURE h, BrsoStateChangeCallback callback, void* context);
BRSOAPI BOOL BrsoSetVideoCallback(HBRSOCAPTURE h, BrsoVideoCallback callback, DWORD enable, void* context);
BRSOAPI BOOL BrsoSetErrorCallback(HBRSOCAPTURE h, BrsoErrorCallback callback, void* context);
BRSOAPI BOOL BrsoSetAudioCallback(HBRSOCAPTURE h, BrsoAudioCallback callback, void* context);

// Options, set before the start.
BRSOAPI BOOL BrsoSetStartPaused(HBRSOCAPTURE h, BOOL paused);
BRSOAPI BOOL BrsoSetAudioBufferSize(HBRSOCAPTURE h, DWORD ms);
BRSOAPI BOOL BrsoSetCaptureLayeredWindows(HBRSOCAPTURE h, BOOL capture);
BRSOAPI BOOL BrsoSetOutput(HBRSOCAPTURE h, DWORD mode);
BRSOAPI BOOL BrsoSetInput(HBRSOCAPTURE h, DWORD kind, DWORD reserved, const RECT* rectangle);
BRSOAPI BOOL BrsoSetHideCaptureRectangle(HBRSOCAPTURE h, BOOL hide);
// num / (den x unit) frames per second; unit 1, 60 or 3600.
BRSOAPI BOOL BrsoSetCaptureFrameRate(HBRSOCAPTURE h, DWORD num, DWORD den, DWORD unit);
BRSOAPI BOOL BrsoSetAviKeyframeRate(HBRSOCAPTURE h, DWORD frames);
BRSOAPI BOOL BrsoSetAviVideoCodec(HBRSOCAPTURE h, DWORD fourcc);
BRSOAPI BOOL BrsoSetCapture32BitAs24Bit(HBRSOCAPTURE h, BOOL as24);
// PCM or IMA ADPCM; null means PCM 22050 Hz mono 16-bit.
BRSOAPI BOOL BrsoSetAviAudioFormat(HBRSOCAPTURE h, const WAVEFORMATEX* format);
BRSOAPI BOOL BrsoSetSystemAudioFormat(HBRSOCAPTURE h, const WAVEFORMATEX* format);
BRSOAPI BOOL BrsoSetAudioSource(HBRSOCAPTURE h, DWORD source);
BRSOAPI BOOL BrsoSetAudioCaptureDevice(HBRSOCAPTURE h, UINT device);
BRSOAPI BOOL BrsoSetSystemAudioFileNameW(HBRSOCAPTURE h, LPCWSTR fileName);
BRSOAPI BOOL BrsoSetSystemAudioVolumeAccordingToSpeakerVolume(HBRSOCAPTURE h, BOOL apply);
BRSOAPI BOOL BrsoSetSystemAudio(HBRSOCAPTURE h, BOOL record);
BRSOAPI BOOL BrsoSetTempFolderW(HBRSOCAPTURE h, LPCWSTR folder, LPCWSTR prefix);
BRSOAPI BOOL BrsoSetFileNameW(HBRSOCAPTURE h, LPCWSTR fileName);

// Control; the state follows on the engine's thread.
BRSOAPI BOOL BrsoStartCapture(HBRSOCAPTURE h);
BRSOAPI BOOL BrsoPauseCapture(HBRSOCAPTURE h);
BRSOAPI BOOL BrsoResumeCapture(HBRSOCAPTURE h);
BRSOAPI BOOL BrsoStopCapture(HBRSOCAPTURE h);

// Queries; they never block.
BRSOAPI DWORD BrsoGetCaptureState(HBRSOCAPTURE h);
BRSOAPI DWORD BrsoGetMediaLength(HBRSOCAPTURE h);
BRSOAPI DWORD BrsoGetFrameCount(HBRSOCAPTURE h);
BRSOAPI BOOL BrsoGetCaptureFrameRate(HBRSOCAPTURE h, DWORD* num, DWORD* den, DWORD* unit);
BRSOAPI DWORD BrsoGetVolumeLevel(HBRSOCAPTURE h);
BRSOAPI BOOL BrsoGetFileNameW(HBRSOCAPTURE h, LPWSTR buffer, DWORD characters);
BRSOAPI DWORD BrsoGetVideoFileSize(HBRSOCAPTURE h);
BRSOAPI DWORD BrsoGetAudioFileSize(HBRSOCAPTURE h);
BRSOAPI DWORD BrsoGetRenderingPercentComplete(HBRSOCAPTURE h);
// Whether a start, pause, resume or stop has not reached its state yet.
BRSOAPI BOOL BrsoCaptureActionIsRunning(HBRSOCAPTURE h);

// Repair of a killed recording's temporary files.
BRSOAPI BOOL BrsoRecoverType2AVI(LPCWSTR screenFile, LPCWSTR microphoneFile, LPCWSTR outputFile,
                                 BrsoProgressCallback progress, void* context);
BRSOAPI BOOL BrsoRecoverSystemAudio(LPCWSTR rawFile, LPCWSTR outputFile, DWORD reserved1, DWORD reserved2);

// The system sound's level.
BRSOAPI HBRSOMONITOR BrsoAudioMonitorCreateSystemAudioMonitor(void);
BRSOAPI BOOL BrsoAudioMonitorSetApplySystemSpeakerVolume(HBRSOMONITOR m, BOOL apply);
BRSOAPI BOOL BrsoAudioMonitorSetVolumeCallback(HBRSOMONITOR m, BrsoVolumeCallback callback, void* context);
BRSOAPI BOOL BrsoAudioMonitorStart(HBRSOMONITOR m);
BRSOAPI BOOL BrsoAudioMonitorStop(HBRSOMONITOR m);
BRSOAPI BOOL BrsoAudioMonitorDestroy(HBRSOMONITOR m);

} // extern "C"
