#pragma once
// The MP4 file writer: a group's camera video as H.264 (Main) and its sound
// as AAC through the encoder-writer in file mode. Frame sizes and rates are
// given before Open; each output type is written to the debugger.

#include "media/writers/file_writer.h"

#include "platform/com/comptr.h"
#include "platform/outside/scrivan/scrivan.h"

#include <map>
#include <memory>
#include <utility>

class CMp4FileWriter : public IFileWriter {
public:
    CMp4FileWriter() = default;
    ~CMp4FileWriter() override = default;
    CMp4FileWriter(const CMp4FileWriter&) = delete;
    CMp4FileWriter& operator=(const CMp4FileWriter&) = delete;

    // Creates the encoder-writer (software encoding before Windows 8).
    bool SetDeviceManagerProvider(Vorlane::MFUtils::IDXGIDeviceManagerProvider* provider) override;
    bool Open(const CString& file) override;
    int AddStream(IQvxMediaTypeInfo* info) override;
    bool SetStreamFormat(int, IQvxMediaTypeInfo*) override { return false; }
    bool WriteData(int stream, const BYTE* data, DWORD length, LONGLONG start, LONGLONG end) override;
    // A video frame the encoder could not queue (E_PENDING) counts as written.
    bool WriteSample(int stream, IMFSample* sample) override;
    bool WriteBlankVideoFrame(int stream, LONGLONG start, LONGLONG end) override;
    bool Close() override;
    bool OnSourcesPaused() override { return true; }
    bool OnSourcesResumed() override { return true; }
    // Kept only before Open, and only the first for a stream.
    bool SetStreamFrameSize(int stream, UINT32 width, UINT32 height) override;
    bool SetStreamFrameRate(int stream, UINT32 fps) override;

    // The encoder's output type for a stream: the input's attributes with the
    // codec's, and the stream's frame size and rate when given.
    HRESULT BuildOutputType(int stream, bool video, IMFMediaType* input, IMFMediaType** output);

private:
    HRESULT ConfigureStreams();
    // The stream's encoder index and kind; false when either is unknown.
    bool EncoderStream(int stream, int* encoderStream, bool* video);

    std::unique_ptr<Vorlane::Scrivan::IEncoderWriter> encoderWriter;
    std::map<int, CComPtr<IQvxMediaTypeInfo>> streamInfos;
    std::map<int, int> encoderStreams;
    std::map<int, std::pair<UINT32, UINT32>> frameSizes;
    std::map<int, UINT32> frameRates;
    int nextStreamId = 0;
    bool streamsConfigured = false;
};
