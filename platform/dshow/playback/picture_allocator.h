#pragma once
// An allocator whose samples can carry a decoded picture in place of their
// own buffer: the decoder hands its picture on without a copy, and the
// picture stays referenced until the sample comes back. Samples given no
// picture use their own buffers as any memory allocator's.

#include "platform/av/holders.h"
#include "platform/dshow/samples.h"

#include <vector>

namespace DShow::Detail {

class PictureAllocator : public CMemAllocator {
public:
    // A new allocator with a reference.
    static HRESULT Create(PictureAllocator** allocator);
    ~PictureAllocator() override;

    // Points sample (lent out by this allocator) at the frame's first
    // `bytes` bytes from its first plane and references the frame; false
    // when the sample is not one of ours or the frame cannot be referenced.
    bool Carry(IMediaSample* sample, const AVFrame& frame, long bytes);

    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

protected:
    HRESULT Alloc() override;

private:
    PictureAllocator();

    struct Slot {
        CMediaSample* sample;
        BYTE* own;
        LONG size;
        Av::FramePtr picture;
    };
    Slot* Find(IMediaSample* sample);

    // Made at Commit; each slot is touched only by whoever holds its sample.
    std::vector<Slot> m_slots;
};

} // namespace DShow::Detail
