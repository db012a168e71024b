/*
 * Checks who owns what after media types are created, copied and freed. A counting object stands
 * in pUnk, so each reference taken or released shows as a number, and VideoType supplies a filled
 * source with its own format block. The tests cover a full copy, creation without a source, and
 * refused copies that must leave the target empty.
 */
#include "platform/mmtypes/mmtypes.h"

#include "platform/com/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

// An object that counts its references and never deletes itself.
class Counted final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!IsEqualIID(iid, IID_IUnknown))
            return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Starts at 1 for the test's own hold, so a final 1 means that every reference taken was
    // released.
    std::atomic<ULONG> refs{1};
};

// Returns a type that owns its block and, if unknown is not null, one reference on it; the caller
// must end it with FreeMediaType.
AM_MEDIA_TYPE VideoType(IUnknown* unknown)
{
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB32;
    type.formattype = FORMAT_VideoInfo;
    type.bFixedSizeSamples = TRUE;
    // Four bytes for each pixel: 640 * 480 * 4 = 1228800.
    type.lSampleSize = 640 * 480 * 4;
    type.cbFormat = sizeof(VIDEOINFOHEADER);
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type.cbFormat));
    std::memset(type.pbFormat, 0, type.cbFormat);
    auto* header = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
    header->bmiHeader.biWidth = 640;
    header->bmiHeader.biHeight = 480;
    // Integer division: 10000000 / 30 gives 333333 units of 100 ns.
    header->AvgTimePerFrame = UNITS / 30;
    type.pUnk = unknown;
    if (unknown)
        unknown->AddRef();
    return type;
}

// The count runs 1, then 2 with source, 3 with copy and 4 with created, and falls back one step
// for each type freed.
TEST(MediaType, CopiesOwnTheirFormatBlockAndHoldTheObject)
{
    Counted unknown;
    AM_MEDIA_TYPE source = VideoType(&unknown);
    EXPECT_EQ(unknown.refs, 2u);

    // Left uninitialised on purpose: CopyMediaType overwrites its target without reading it.
    AM_MEDIA_TYPE copy;
    ASSERT_EQ(CopyMediaType(&copy, &source), S_OK);
    EXPECT_EQ(unknown.refs, 3u);
    EXPECT_NE(copy.pbFormat, source.pbFormat);
    ASSERT_EQ(copy.cbFormat, source.cbFormat);
    EXPECT_EQ(std::memcmp(copy.pbFormat, source.pbFormat, copy.cbFormat), 0);
    EXPECT_TRUE(IsEqualGUID(copy.subtype, MEDIASUBTYPE_RGB32));
    EXPECT_EQ(copy.lSampleSize, source.lSampleSize);

    AM_MEDIA_TYPE* created = CreateMediaType(&copy);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(unknown.refs, 4u);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(created->pbFormat)->bmiHeader.biWidth, 640);

    DeleteMediaType(created);
    EXPECT_EQ(unknown.refs, 3u);
    FreeMediaType(copy);
    EXPECT_EQ(unknown.refs, 2u);
    EXPECT_EQ(copy.pbFormat, nullptr);
    EXPECT_EQ(copy.cbFormat, 0u);
    EXPECT_EQ(copy.pUnk, nullptr);
    FreeMediaType(copy); // a second free does nothing
    EXPECT_EQ(unknown.refs, 2u);
    FreeMediaType(source);
    EXPECT_EQ(unknown.refs, 1u);
    DeleteMediaType(nullptr);
}

TEST(MediaType, CreateWithoutSourceIsEmpty)
{
    AM_MEDIA_TYPE* type = CreateMediaType(nullptr);
    ASSERT_NE(type, nullptr);
    // GUID_NULL is all zeros, which is what the zeroed structure holds.
    EXPECT_TRUE(IsEqualGUID(type->majortype, GUID_NULL));
    EXPECT_EQ(type->pbFormat, nullptr);
    EXPECT_EQ(type->pUnk, nullptr);
    DeleteMediaType(type);
}

TEST(MediaType, BadCopiesLeaveTheTargetEmpty)
{
    Counted unknown;
    AM_MEDIA_TYPE broken{};
    broken.majortype = MEDIATYPE_Audio;
    broken.cbFormat = sizeof(WAVEFORMATEX); // a size without a block
    // Stored without AddRef, so broken owns no reference and must not go to FreeMediaType.
    broken.pUnk = &unknown;

    AM_MEDIA_TYPE target;
    // Nonzero filler, so the empty fields checked below can only come from CopyMediaType clearing
    // them.
    std::memset(&target, 0xCD, sizeof target);
    EXPECT_EQ(CopyMediaType(&target, &broken), E_INVALIDARG);
    EXPECT_TRUE(IsEqualGUID(target.majortype, GUID_NULL));
    EXPECT_EQ(target.pbFormat, nullptr);
    EXPECT_EQ(target.cbFormat, 0u);
    EXPECT_EQ(target.pUnk, nullptr);
    EXPECT_EQ(unknown.refs, 1u);
    // The failed copy inside makes CreateMediaType free its structure and return null, again
    // without touching the count.
    EXPECT_EQ(CreateMediaType(&broken), nullptr);
    EXPECT_EQ(unknown.refs, 1u);

    EXPECT_EQ(CopyMediaType(&target, nullptr), E_INVALIDARG);
    EXPECT_EQ(CopyMediaType(nullptr, &broken), E_INVALIDARG);

    // No format block at all is a valid type.
    AM_MEDIA_TYPE bare{};
    bare.majortype = MEDIATYPE_Stream;
    ASSERT_EQ(CopyMediaType(&target, &bare), S_OK);
    EXPECT_EQ(target.pbFormat, nullptr);
    FreeMediaType(target);
}

} // namespace
