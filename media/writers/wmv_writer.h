#pragma once
// The Windows Media file writer: a group's raw camera video and microphone
// sound encoded into an ASF file with the settings of a Windows Media
// profile (a .prx file or a system profile by name). Its stream index is
// the stream kind: 1 audio, 2 video.

#include "media/writers/file_writer.h"

#include "platform/com/comptr.h"
#include "platform/wmf/wmsdk.h"

#include <map>

class CWMVWriter : public IFileWriter {
public:
    explicit CWMVWriter(const CString& profile);
    ~CWMVWriter() override = default;
    CWMVWriter(const CWMVWriter&) = delete;
    CWMVWriter& operator=(const CWMVWriter&) = delete;

    bool SetDeviceManagerProvider(Vorlane::MFUtils::IDXGIDeviceManagerProvider*) override { return true; }
    // Needs a video stream; without an audio stream the profile's sound
    // streams are left out and the file holds the video alone.
    bool Open(const CString& file) override;
    int AddStream(IQvxMediaTypeInfo* info) override;
    bool SetStreamFormat(int kind, IQvxMediaTypeInfo* info) override;
    bool WriteData(int kind, const BYTE* data, DWORD length, LONGLONG start, LONGLONG end) override;
    bool WriteSample(int kind, IMFSample* sample) override;
    // A zero frame of the video input's size whose first byte varies.
    bool WriteBlankVideoFrame(int stream, LONGLONG start, LONGLONG end) override;
    bool Close() override;
    bool OnSourcesPaused() override { return true; }
    // The next audio sample carries the discontinuity flag.
    bool OnSourcesResumed() override;
    bool SetStreamFrameSize(int, UINT32, UINT32) override { return true; }
    bool SetStreamFrameRate(int, UINT32) override { return true; }

    // A .prx file (the extension compared without case; its bytes UTF-16LE,
    // with or without a byte-order mark, at most 1 MiB) or a system profile
    // of version 7 by name. E_FAIL for a missing, odd-sized or oversized
    // file and for an unknown name.
    static HRESULT LoadProfile(const CString& text, IWMProfile** profile);
    // Video streams that leave the frame size 0 get width x height.
    static void AdjustProfileVideoSize(IWMProfile* profile, int width, int height);

private:
    HRESULT WriteBuffer(int kind, const BYTE* const* parts, const DWORD* lengths, DWORD count, LONGLONG start);
    // Whether a video frame at start falls in the profile's frame slot of
    // the last one written; such a frame is dropped, as the encoder would
    // otherwise push it to the next slot and stretch the track.
    bool TakesWrittenSlot(LONGLONG start);

    CComPtr<IWMWriter> asfWriter;
    CString profile;
    std::map<int, int> inputNumbers;
    DWORD blankFrameSize = 0;
    bool audioDiscontinuity = false;
    // The profile's video frames a second; 0 when it names none.
    LONGLONG profileFramesPerSecond = 0;
    LONGLONG lastVideoSlot = 0;
    bool videoWritten = false;
    bool dropLogged = false;
    CComPtr<IMFMediaType> audioInputType;
    CComPtr<IMFMediaType> videoInputType;
};
