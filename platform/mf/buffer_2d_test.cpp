/*
 * Checks picture buffers from MFCreate2DMediaBuffer against hand-computed pitches, lengths and
 * byte positions. Make creates a buffer and returns its 2D interface, and Contiguous reads a
 * picture back as packed rows, so a test can write through one form and compare through the other.
 * Sizes are chosen for their padding: RGB24 at width 6 has 20-byte rows at a pitch of 32, which
 * makes the two forms differ, while RGB32 at width 4 or 8 has no padding and both forms are one
 * memory.
 */
#include "platform/com/comptr.h"
#include "platform/mf/mfapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <numeric>
#include <vector>

namespace {

// MFCreate2DMediaBuffer takes the format as a DWORD, and the first field of the subtype GUID holds
// that code.
constexpr DWORD Code(const GUID& subtype) { return subtype.Data1; }

CComPtr<IMF2DBuffer2> Make(DWORD format, DWORD width, DWORD height, BOOL bottomUp)
{
    CComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreate2DMediaBuffer(width, height, format, bottomUp, &buffer), S_OK);
    CComPtr<IMF2DBuffer2> picture;
    if (buffer) {
        EXPECT_EQ(buffer->QueryInterface(IID_PPV_ARGS(&picture)), S_OK);
    }
    return picture;
}

std::vector<BYTE> Contiguous(IMF2DBuffer* buffer)
{
    DWORD length = 0;
    buffer->GetContiguousLength(&length);
    std::vector<BYTE> bytes(length);
    EXPECT_EQ(buffer->ContiguousCopyTo(bytes.data(), length), S_OK);
    return bytes;
}

struct Geometry {
    const char* name;
    DWORD format;
    DWORD width, height;
    BOOL bottomUp;
    // Signed: negative when scanline0 is the last row in memory and later rows lie at lower
    // addresses.
    LONG pitch;
    DWORD contiguousLength;
    bool contiguous;
};

TEST(PictureBuffer, PitchAndContiguousLengthFollowTheFormat)
{
    // Pitch is the row stride rounded up to a multiple of 16. RGB24 at width 6 has 18 bytes, 20
    // with 4-byte alignment, so pitch 32 and 3 * 20 = 60 contiguous bytes. NV12 at 6 x 4 has 24
    // luma and 2 * 6 chroma bytes, 36 in all. I420 with 3 rows rounds its chroma up to 2 rows of 3
    // bytes in each of two planes, so 18 + 12 = 30.
    const Geometry cases[] = {
        {"RGB32 whole rows", Code(MFVideoFormat_RGB32), 8, 4, FALSE, 32, 128, true},
        {"RGB32 bottom-up", Code(MFVideoFormat_RGB32), 8, 4, TRUE, -32, 128, true},
        {"RGB24 padded, bottom-up", Code(MFVideoFormat_RGB24), 6, 3, TRUE, -32, 60, false},
        {"RGB565 padded", Code(MFVideoFormat_RGB565), 6, 2, FALSE, 16, 24, false},
        {"YUY2 is never bottom-up", Code(MFVideoFormat_YUY2), 6, 2, TRUE, 16, 24, false},
        {"NV12 chroma at the luma pitch", Code(MFVideoFormat_NV12), 6, 4, FALSE, 16, 36, false},
        {"I420 odd rows", Code(MFVideoFormat_I420), 6, 3, FALSE, 16, 18 + 2 * 3 * 2, false},
        {"NV12 whole rows", Code(MFVideoFormat_NV12), 32, 2, FALSE, 32, 96, true},
    };
    for (const Geometry& c : cases) {
        SCOPED_TRACE(c.name);
        CComPtr<IMF2DBuffer2> buffer = Make(c.format, c.width, c.height, c.bottomUp);
        ASSERT_TRUE(buffer);
        BYTE* scanline0 = nullptr;
        LONG pitch = 0;
        BYTE* start = nullptr;
        DWORD memory = 0;
        ASSERT_EQ(buffer->Lock2DSize(MF2DBuffer_LockFlags_Read, &scanline0, &pitch, &start, &memory), S_OK);
        EXPECT_EQ(pitch, c.pitch);
        // Every row of the first plane lies inside the memory the lock names.
        const BYTE* first = scanline0;
        // The cast keeps the product signed for a negative pitch. In the RGB24 case scanline0 is
        // start + 64 and last is start + 64 - 2 * 32 = start.
        const BYTE* last = scanline0 + static_cast<std::ptrdiff_t>(pitch) * (c.height - 1);
        EXPECT_GE(std::min(first, last), start);
        EXPECT_LE(std::max(first, last) + std::abs(pitch), start + memory);
        EXPECT_EQ(buffer->Unlock2D(), S_OK);
        DWORD length = 0;
        EXPECT_EQ(buffer->GetContiguousLength(&length), S_OK);
        EXPECT_EQ(length, c.contiguousLength);
        BOOL contiguous = !c.contiguous;
        EXPECT_EQ(buffer->IsContiguousFormat(&contiguous), S_OK);
        EXPECT_EQ(contiguous != FALSE, c.contiguous);
        CComPtr<IMFMediaBuffer> media;
        buffer->QueryInterface(IID_PPV_ARGS(&media));
        DWORD current = 0, max = 0;
        media->GetCurrentLength(&current);
        media->GetMaxLength(&max);
        EXPECT_EQ(current, c.contiguousLength);
        EXPECT_EQ(max, c.contiguousLength);
    }
}

TEST(PictureBuffer, UnknownFormatsAndEmptyPicturesAreRefused)
{
    CComPtr<IMFMediaBuffer> buffer;
    // MJPG is compressed and has no rows to lay out, so it gets the media type error and not
    // E_INVALIDARG.
    EXPECT_EQ(MFCreate2DMediaBuffer(8, 8, Code(MFVideoFormat_MJPG), FALSE, &buffer), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(MFCreate2DMediaBuffer(0, 8, Code(MFVideoFormat_RGB32), FALSE, &buffer), E_INVALIDARG);
    EXPECT_EQ(MFCreate2DMediaBuffer(8, 0, Code(MFVideoFormat_RGB32), FALSE, &buffer), E_INVALIDARG);
    // Four bytes a pixel make 2^34 bytes, more than a DWORD length can hold.
    EXPECT_EQ(MFCreate2DMediaBuffer(65536, 65536, Code(MFVideoFormat_RGB32), FALSE, &buffer), E_INVALIDARG);
    EXPECT_FALSE(buffer);
}

// A bottom-up picture with padded rows: rows written top first through the
// pitch come out of the contiguous form bottom row first, without the padding.
TEST(PictureBuffer, BottomUpRowsComeOutInMemoryOrderWithoutPadding)
{
    constexpr DWORD kWidth = 6, kHeight = 3, kRow = 20; // RGB24 rows padded to 4 bytes
    CComPtr<IMF2DBuffer2> buffer = Make(Code(MFVideoFormat_RGB24), kWidth, kHeight, TRUE);
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(buffer->Lock2D(&scanline0, &pitch), S_OK);
    // The pitch must be below -20 so that there is padding to fill: here it is -32, which leaves
    // 12 bytes after each row.
    ASSERT_LT(pitch, -static_cast<LONG>(kRow));
    for (DWORD y = 0; y < kHeight; ++y) {
        BYTE* row = scanline0 + static_cast<std::ptrdiff_t>(pitch) * y;
        // The top row gets a, then b, then c; with the negative pitch c lands first in memory,
        // which is why the expected string begins with it.
        std::memset(row, 'a' + y, kRow);
        std::memset(row + kRow, '#', -pitch - kRow); // padding never reaches the contiguous form
    }
    EXPECT_EQ(buffer->Unlock2D(), S_OK);
    const std::vector<BYTE> bytes = Contiguous(buffer);
    ASSERT_EQ(bytes.size(), kRow * kHeight);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              std::string(kRow, 'c') + std::string(kRow, 'b') + std::string(kRow, 'a'));

    // Lock gives the same form, and what is written there reaches the picture at Unlock.
    CComPtr<IMFMediaBuffer> media;
    buffer->QueryInterface(IID_PPV_ARGS(&media));
    BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_EQ(media->Lock(&data, nullptr, &length), S_OK);
    EXPECT_EQ(std::string(data, data + length), std::string(bytes.begin(), bytes.end()));
    data[0] = 'z'; // memory's first row: the picture's bottom row
    EXPECT_EQ(media->Unlock(), S_OK);
    ASSERT_EQ(buffer->Lock2D(&scanline0, &pitch), S_OK);
    // Two steps of -32 from scanline0 reach the start of memory, where Unlock copied data[0] back;
    // the a checked next shows that the top row was not touched.
    EXPECT_EQ(scanline0[static_cast<std::ptrdiff_t>(pitch) * (kHeight - 1)], 'z');
    EXPECT_EQ(scanline0[0], 'a');
    buffer->Unlock2D();
}

TEST(PictureBuffer, ChromaPlanesFollowTheLumaAtTheirOwnPitch)
{
    struct Case {
        const char* name;
        const GUID* subtype;
        LONG chromaPitch;      // of the plane after the luma
        DWORD chromaRowBytes;  // picture bytes of that plane's row
        DWORD chromaRows;      // rows of every chroma plane
        int chromaPlanes;
    };
    constexpr DWORD kWidth = 6, kHeight = 3;
    // Width 6 gives a luma pitch of 16. NV12's chroma plane keeps it, with 6 bytes a row; the
    // three-plane formats halve both, to pitch 8 and 3 bytes. Three luma rows give 2 chroma rows.
    const Case cases[] = {
        {"NV12", &MFVideoFormat_NV12, 16, 6, 2, 1},
        {"I420", &MFVideoFormat_I420, 8, 3, 2, 2},
        {"YV12", &MFVideoFormat_YV12, 8, 3, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CComPtr<IMF2DBuffer2> buffer = Make(Code(*c.subtype), kWidth, kHeight, FALSE);
        DWORD length = 0;
        buffer->GetContiguousLength(&length);
        std::vector<BYTE> source(length);
        // Values 1 to 30, all different and none zero, so a shifted row or memory left at its
        // initial zero is noticed.
        std::iota(source.begin(), source.end(), BYTE{1});
        ASSERT_EQ(buffer->ContiguousCopyFrom(source.data(), length), S_OK);
        BYTE* scanline0 = nullptr;
        LONG pitch = 0;
        ASSERT_EQ(buffer->Lock2D(&scanline0, &pitch), S_OK);
        const BYTE* in = source.data();
        for (DWORD y = 0; y < kHeight; ++y, in += kWidth)
            EXPECT_EQ(std::memcmp(scanline0 + pitch * y, in, kWidth), 0) << "luma row " << y;
        // Chroma starts after the padded luma, at 3 * 16 = 48; for I420 and YV12 the second plane
        // follows 2 * 8 bytes later, at 64.
        const BYTE* plane = scanline0 + pitch * kHeight;
        for (int p = 0; p < c.chromaPlanes; ++p, plane += c.chromaPitch * c.chromaRows)
            for (DWORD y = 0; y < c.chromaRows; ++y, in += c.chromaRowBytes)
                EXPECT_EQ(std::memcmp(plane + c.chromaPitch * y, in, c.chromaRowBytes), 0)
                    << "chroma plane " << p << " row " << y;
        EXPECT_EQ(in, source.data() + source.size());
        buffer->Unlock2D();
        EXPECT_EQ(Contiguous(buffer), source);
    }
}

TEST(PictureBuffer, LocksOfTheTwoFormsDoNotMix)
{
    CComPtr<IMF2DBuffer2> padded = Make(Code(MFVideoFormat_RGB24), 6, 2, FALSE);
    CComPtr<IMFMediaBuffer> media;
    padded->QueryInterface(IID_PPV_ARGS(&media));
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    BYTE* data = nullptr;
    EXPECT_EQ(padded->GetScanline0AndPitch(&scanline0, &pitch), MF_E_INVALIDREQUEST);
    EXPECT_EQ(padded->Unlock2D(), MF_E_INVALIDREQUEST);
    EXPECT_EQ(media->Unlock(), MF_E_INVALIDREQUEST);

    ASSERT_EQ(padded->Lock2D(&scanline0, &pitch), S_OK);
    BYTE* again = nullptr;
    EXPECT_EQ(padded->GetScanline0AndPitch(&again, &pitch), S_OK);
    EXPECT_EQ(again, scanline0);
    EXPECT_EQ(media->Lock(&data, nullptr, nullptr), MF_E_INVALIDREQUEST);
    padded->Unlock2D();

    ASSERT_EQ(media->Lock(&data, nullptr, nullptr), S_OK);
    EXPECT_EQ(padded->Lock2D(&scanline0, &pitch), MF_E_INVALIDREQUEST);
    // Two rows of 20 bytes are the right length, so the refusal comes from the held lock and not
    // from the size.
    const std::vector<BYTE> fresh(40, 'x');
    EXPECT_EQ(padded->ContiguousCopyFrom(fresh.data(), 40), MF_E_INVALIDREQUEST);
    media->Unlock();

    // Unpadded rows are one memory, so both locks may be held together.
    CComPtr<IMF2DBuffer2> whole = Make(Code(MFVideoFormat_RGB32), 4, 2, FALSE);
    CComPtr<IMFMediaBuffer> wholeMedia;
    whole->QueryInterface(IID_PPV_ARGS(&wholeMedia));
    ASSERT_EQ(whole->Lock2D(&scanline0, &pitch), S_OK);
    ASSERT_EQ(wholeMedia->Lock(&data, nullptr, nullptr), S_OK);
    // Four pixels of 4 bytes fill the pitch of 16, and a top-down picture starts at the first
    // byte, so both forms give one address.
    EXPECT_EQ(data, scanline0);
    wholeMedia->Unlock();
    whole->Unlock2D();
}

TEST(PictureBuffer, CopiesCheckTheirLengths)
{
    CComPtr<IMF2DBuffer2> source = Make(Code(MFVideoFormat_RGB24), 6, 2, TRUE);
    std::vector<BYTE> bytes(40);
    std::iota(bytes.begin(), bytes.end(), BYTE{0});
    // One byte short of the two 20-byte rows.
    EXPECT_EQ(source->ContiguousCopyFrom(bytes.data(), 39), E_INVALIDARG);
    EXPECT_EQ(source->ContiguousCopyFrom(bytes.data(), 40), S_OK);
    std::vector<BYTE> out(39);
    EXPECT_EQ(source->ContiguousCopyTo(out.data(), 39), MF_E_BUFFERTOOSMALL);

    CComPtr<IMF2DBuffer2> same = Make(Code(MFVideoFormat_RGB24), 6, 2, TRUE);
    EXPECT_EQ(source->Copy2DTo(same), S_OK);
    EXPECT_EQ(Contiguous(same), bytes);
    CComPtr<IMF2DBuffer2> other = Make(Code(MFVideoFormat_RGB24), 6, 3, TRUE);
    // The lengths are 60 and 40 bytes: the copy is refused before anything is written, so other
    // keeps the zeros it was created with.
    EXPECT_EQ(source->Copy2DTo(other), E_INVALIDARG);
    EXPECT_EQ(Contiguous(other), std::vector<BYTE>(60, 0));
}

TEST(PictureBuffer, AMemoryBufferOffersNoPitch)
{
    CComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(64, &buffer), S_OK);
    CComPtr<IMF2DBuffer> picture;
    // A plain memory buffer has no rows, so a caller can tell it from a picture by this failed
    // query.
    EXPECT_EQ(buffer->QueryInterface(IID_PPV_ARGS(&picture)), E_NOINTERFACE);
}

} // namespace
