/*
 * Lends decoded frames out through ordinary media samples by redirecting the sample's data
 * pointer. Each sample has a slot that remembers its own buffer and holds a frame reference. Alloc
 * builds the slots after the base class has made the samples, Carry redirects a sample, and
 * ReleaseBuffer puts it back before the base can lend it out again.
 */
#include "platform/dshow/playback/picture_allocator.h"

namespace DShow::Detail {

PictureAllocator::PictureAllocator() : CMemAllocator(L"Picture Allocator", nullptr, nullptr) {}

PictureAllocator::~PictureAllocator() = default;

HRESULT PictureAllocator::Create(PictureAllocator** allocator)
{
    if (!allocator)
        return E_POINTER;
    *allocator = new (std::nothrow) PictureAllocator;
    if (!*allocator)
        return E_OUTOFMEMORY;
    (*allocator)->NonDelegatingAddRef();
    return S_OK;
}

HRESULT PictureAllocator::Alloc()
{
    // The slots hold plain sample pointers, so they are dropped before the base class gets to
    // change its samples.
    m_slots.clear();
    const HRESULT hr = CMemAllocator::Alloc();
    if (FAILED(hr))
        return hr;
    m_slots.reserve(m_lFree.size());
    for (CMediaSample* sample : m_lFree) {
        BYTE* own = nullptr;
        sample->GetPointer(&own);
        Av::FramePtr picture = Av::MakeFrame();
        if (!picture) {
            m_slots.clear();
            return E_OUTOFMEMORY;
        }
        m_slots.push_back({sample, own, sample->GetSize(), std::move(picture)});
    }
    return S_OK;
}

PictureAllocator::Slot* PictureAllocator::Find(IMediaSample* sample)
{
    for (Slot& slot : m_slots)
        if (static_cast<IMediaSample*>(slot.sample) == sample)
            return &slot;
    return nullptr;
}

bool PictureAllocator::Carry(IMediaSample* sample, const AVFrame& frame, long bytes)
{
    Slot* slot = Find(sample);
    // Without buf[0] the frame is not reference counted, and av_frame_ref would copy the picture
    // instead of sharing it.
    if (!slot || bytes <= 0 || !frame.buf[0])
        return false;
    // av_frame_ref needs an empty destination; a picture left from an earlier Carry would leak.
    av_frame_unref(slot->picture.get());
    if (av_frame_ref(slot->picture.get(), &frame) < 0)
        return false;
    slot->sample->SetPointer(slot->picture->data[0], bytes);
    return true;
}

STDMETHODIMP PictureAllocator::ReleaseBuffer(IMediaSample* sample)
{
    // buf[0] is set only while the slot carries a picture, so samples that used their own buffer
    // go straight to the base class.
    if (Slot* slot = Find(sample); slot && slot->picture->buf[0]) {
        av_frame_unref(slot->picture.get());
        slot->sample->SetPointer(slot->own, slot->size);
    }
    return CMemAllocator::ReleaseBuffer(sample);
}

} // namespace DShow::Detail
