#pragma once
// A renderer of two inputs for tests and benchmarks: RGB32 pictures (input
// 0) and 16-bit PCM (input 1) encoded to H.264 (Main, no B-frames) and AAC
// into an MP4 file at the samples' times. Once both connected inputs have
// ended the file is finished and EC_COMPLETE sent. Seeking is passed to the
// picture's upstream.

#include "platform/dshow/filters.h"
#include "platform/dshow/seeking.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace RenderTesting {

class MuxingSinkInput;
struct MuxingSinkEncoders;

class MuxingSink : public CBaseFilter {
public:
    // frameRate: the pictures' grid, frames per second.
    MuxingSink(const std::filesystem::path& path, int frameRate);
    ~MuxingSink() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int index) override;
    STDMETHODIMP Stop() override;

    // S_OK once the file was finished whole; the first failure otherwise.
    HRESULT Result();
    bool Finished();
    // Frames and sound samples (per channel) written.
    long FramesWritten();
    long long SamplesWritten();

    // Called by the inputs, each on its streaming thread.
    HRESULT WritePicture(const AM_MEDIA_TYPE& type, IMediaSample* sample, REFERENCE_TIME segmentStart);
    HRESULT WriteSound(const AM_MEDIA_TYPE& type, IMediaSample* sample, REFERENCE_TIME segmentStart);
    void InputEnded();

private:
    HRESULT OpenOutput(const AM_MEDIA_TYPE& video, const AM_MEDIA_TYPE* audio);
    // Finishes the file (once), with the lock held.
    void FinishLocked();
    void Fail(HRESULT hr);

    CCritSec m_filterLock;
    std::mutex m_lock; // the encoders and the file
    std::filesystem::path m_path;
    int m_frameRate;
    std::unique_ptr<MuxingSinkInput> m_video;
    std::unique_ptr<MuxingSinkInput> m_audio;
    std::unique_ptr<MuxingSinkEncoders> m_encoders;
    std::unique_ptr<CPosPassThru> m_seeking;
    HRESULT m_result = S_OK;
    bool m_finished = false;
    int m_ended = 0;
};

} // namespace RenderTesting
