/*
 * Checks the media type and sample helpers through the objects they return: attribute values,
 * buffer bytes, times, reference counts and error codes. The attribute tests walk a table, build
 * one type per row and hand it to ExpectAttributes, which compares the whole store with the row.
 * The sample tests read their results back through BufferBytes, TimeOf and DurationOf. Several
 * failing calls start from a null out value, so that a stray write to it would show. The tests
 * share no state, and SCOPED_TRACE puts the row or attribute at fault into the failure message.
 */
#include "media/mfutils/mf_utils.h"

#include "platform/com/comptr.h"
#include "platform/mmtypes/identifiers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

using namespace Vorlane::MFUtils;

namespace {

using Value = std::variant<UINT32, UINT64, GUID>;
// One attribute a type must hold. The alternative stored in value picks the getter, so the tables
// spell out UINT32{...} or UINT64{...}: a literal of the wrong width would ask for the wrong
// attribute type and fail.
struct Expected {
    const GUID* key;
    Value value;
};

// Text for failure messages, used for attribute keys and subtypes alike. The wide name is narrowed
// character by character, which suits plain ASCII names; a GUID without a name becomes "?".
std::string KeyName(REFGUID key)
{
    const wchar_t* name = MmTypes::MediaFoundationNameOf(key);
    return name ? std::string(name, name + std::wcslen(name)) : "?";
}

// The type holds exactly these attributes with these values.
void ExpectAttributes(IMFMediaType* type, const std::vector<Expected>& expected)
{
    // A wrong count is only an EXPECT, so the values are still compared afterwards. With distinct
    // keys in the table, an equal count and every key found leave no room for extras: a ninth
    // attribute on the H.264 type fails here even if the eight expected ones match.
    UINT32 count = 0;
    ASSERT_EQ(type->GetCount(&count), S_OK);
    EXPECT_EQ(count, expected.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE(KeyName(*e.key));
        // get_if returns null unless the variant holds that type, so what reaches the last branch
        // is a GUID. A new alternative in Value needs its own branch before it, or std::get<GUID>
        // throws.
        if (const auto* u32 = std::get_if<UINT32>(&e.value)) {
            UINT32 got = 0;
            // A failed ASSERT returns from this helper alone; the calling test goes on with its
            // next row.
            ASSERT_EQ(type->GetUINT32(*e.key, &got), S_OK);
            EXPECT_EQ(got, *u32);
        } else if (const auto* u64 = std::get_if<UINT64>(&e.value)) {
            UINT64 got = 0;
            ASSERT_EQ(type->GetUINT64(*e.key, &got), S_OK);
            EXPECT_EQ(got, *u64);
        } else {
            GUID got{};
            ASSERT_EQ(type->GetGUID(*e.key, &got), S_OK);
            EXPECT_TRUE(IsEqualGUID(got, std::get<GUID>(e.value)));
        }
    }
}

// Both rows use the same size, rate and aspect ratio, so the two extra attributes of the H.264 row
// can come from the subtype alone.
TEST(MFUtilsTypes, VideoTypesCarryEveryAttribute)
{
    struct Case {
        const char* what;
        GUID subtype;
        std::vector<Expected> expected;
    };
    // Pairs are packed with the first number in the high 32 bits: 1280x720 becomes (1280 << 32) |
    // 720, or 0x500000002D0. The ull suffix matters, because shifting a 32-bit int by 32 is
    // undefined.
    const std::vector<Case> cases = {
        {"H.264 1280x720 at 30/1", MFVideoFormat_H264,
         {{&MF_MT_MAJOR_TYPE, MFMediaType_Video},
          {&MF_MT_SUBTYPE, MFVideoFormat_H264},
          {&MF_MT_INTERLACE_MODE, UINT32{2}},
          {&MF_MT_FRAME_SIZE, UINT64{(1280ull << 32) | 720}},
          {&MF_MT_FRAME_RATE, UINT64{(30ull << 32) | 1}},
          {&MF_MT_PIXEL_ASPECT_RATIO, UINT64{(1ull << 32) | 1}},
          {&MF_MT_AVG_BITRATE, UINT32{0}},
          {&MF_MT_MPEG2_PROFILE, UINT32{77}}}},
        {"NV12 has no encoder settings", MFVideoFormat_NV12,
         {{&MF_MT_MAJOR_TYPE, MFMediaType_Video},
          {&MF_MT_SUBTYPE, MFVideoFormat_NV12},
          {&MF_MT_INTERLACE_MODE, UINT32{2}},
          {&MF_MT_FRAME_SIZE, UINT64{(1280ull << 32) | 720}},
          {&MF_MT_FRAME_RATE, UINT64{(30ull << 32) | 1}},
          {&MF_MT_PIXEL_ASPECT_RATIO, UINT64{(1ull << 32) | 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IMFMediaType> type;
        ASSERT_EQ(CreateVideoMediaType(1280, 720, 30, 1, c.subtype, &type), S_OK);
        ExpectAttributes(type, c.expected);
    }
    // The other arguments are those of the first row, so the null out pointer is the sole reason
    // for the refusal.
    EXPECT_EQ(CreateVideoMediaType(1280, 720, 30, 1, MFVideoFormat_H264, nullptr), E_INVALIDARG);
}

TEST(MFUtilsTypes, AudioTypesTakeTheFrameAsBlock)
{
    struct Case {
        const char* what;
        UINT32 bytesPerFrame, channels, rate;
        GUID subtype;
        std::vector<Expected> expected;
    };
    // In the PCM rows the block is bytesPerFrame, the bits per sample are bytesPerFrame * 8 /
    // channels and the byte rate is bytesPerFrame * rate: 4 * 8 / 2 = 16 and 4 * 48000 = 192000.
    // The AAC row keeps the 16 bits but expects a byte rate of 20000, not 4 * 44100, and has no
    // block alignment.
    const std::vector<Case> cases = {
        {"AAC", 4, 2, 44100, MFAudioFormat_AAC,
         {{&MF_MT_MAJOR_TYPE, MFMediaType_Audio},
          {&MF_MT_SUBTYPE, MFAudioFormat_AAC},
          {&MF_MT_AUDIO_BITS_PER_SAMPLE, UINT32{16}},
          {&MF_MT_AUDIO_SAMPLES_PER_SECOND, UINT32{44100}},
          {&MF_MT_AUDIO_NUM_CHANNELS, UINT32{2}},
          {&MF_MT_AUDIO_AVG_BYTES_PER_SECOND, UINT32{20000}},
          {&MF_MT_FIXED_SIZE_SAMPLES, UINT32{0}}}},
        {"PCM stereo 16-bit", 4, 2, 48000, MFAudioFormat_PCM,
         {{&MF_MT_MAJOR_TYPE, MFMediaType_Audio},
          {&MF_MT_SUBTYPE, MFAudioFormat_PCM},
          {&MF_MT_AUDIO_BITS_PER_SAMPLE, UINT32{16}},
          {&MF_MT_AUDIO_SAMPLES_PER_SECOND, UINT32{48000}},
          {&MF_MT_AUDIO_NUM_CHANNELS, UINT32{2}},
          {&MF_MT_AUDIO_BLOCK_ALIGNMENT, UINT32{4}},
          {&MF_MT_AUDIO_AVG_BYTES_PER_SECOND, UINT32{192000}}}},
        {"PCM mono 8-bit", 1, 1, 8000, MFAudioFormat_PCM,
         {{&MF_MT_MAJOR_TYPE, MFMediaType_Audio},
          {&MF_MT_SUBTYPE, MFAudioFormat_PCM},
          {&MF_MT_AUDIO_BITS_PER_SAMPLE, UINT32{8}},
          {&MF_MT_AUDIO_SAMPLES_PER_SECOND, UINT32{8000}},
          {&MF_MT_AUDIO_NUM_CHANNELS, UINT32{1}},
          {&MF_MT_AUDIO_BLOCK_ALIGNMENT, UINT32{1}},
          {&MF_MT_AUDIO_AVG_BYTES_PER_SECOND, UINT32{8000}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IMFMediaType> type;
        ASSERT_EQ(CreateAudioMediaType(c.bytesPerFrame, c.channels, c.rate, c.subtype, &type), S_OK);
        ExpectAttributes(type, c.expected);
    }
    IMFMediaType* untouched = nullptr;
    // With zero channels there is no bits-per-sample value to derive, since 4 * 8 / 0 has no
    // result. The out value must stay as it was.
    EXPECT_EQ(CreateAudioMediaType(4, 0, 48000, MFAudioFormat_PCM, &untouched), E_INVALIDARG);
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(CreateAudioMediaType(4, 2, 48000, MFAudioFormat_PCM, nullptr), E_INVALIDARG);
}

TEST(MFUtilsTypes, AnEarlierTypeInTheOutValueIsReleased)
{
    CComPtr<IMFMediaType> earlier;
    ASSERT_EQ(MFCreateMediaType(&earlier), S_OK);
    // Converting the smart pointer to a raw one adds no reference, hence the AddRef below. The
    // earlier type then has two: one held by earlier, one by out.
    IMFMediaType* out = earlier;
    out->AddRef(); // the out value's own reference
    ASSERT_EQ(CreateVideoMediaType(64, 48, 30, 1, MFVideoFormat_NV12, &out), S_OK);
    // The comparison is reliable because earlier keeps the old object alive, so the new type
    // cannot be given the same address.
    EXPECT_NE(out, earlier.p);
    out->Release();
    // Only our reference is left on the earlier type.
    earlier.p->AddRef();
    // Release returns the count that remains. AddRef makes it 2 and Release brings it back to 1;
    // had the builder not released the old out value, this would be 2.
    EXPECT_EQ(earlier.p->Release(), 1u);
}

// Wave formats in buffers of exactly the bytes the format may be read from.
TEST(MFUtilsTypes, WaveFormatsAreReadWithinTheirOwnSize)
{
    struct Case {
        const char* what;
        WORD tag;
        WORD cbSize;
        std::vector<BYTE> extra;
        GUID subtype;
        UINT32 userData; // bytes of MF_MT_USER_DATA, 0: none
    };
    // The two rows differ in whether cbSize counts. IMA ADPCM announces 2 extra bytes and has
    // them, so they must come back as user data; PCM announces 22 with none behind the header, and
    // must yield no user data.
    const Case cases[] = {
        // PCM's cbSize is never trusted: the buffer ends after 18 bytes.
        {"PCM with a stray cbSize", WAVE_FORMAT_PCM, 22, {}, MFAudioFormat_PCM, 0},
        {"IMA ADPCM", WAVE_FORMAT_IMA_ADPCM, 2, {0xF9, 0x03}, MmTypes::WaveTagGuid(WAVE_FORMAT_IMA_ADPCM), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The vector ends right after the format, 18 bytes for PCM and 18 + 2 = 20 for IMA ADPCM,
        // so a memory checker can catch a read beyond it.
        std::vector<BYTE> bytes(sizeof(WAVEFORMATEX) + c.extra.size());
        WAVEFORMATEX format{c.tag, 1, 22050, 11100, 512, 4, c.cbSize};
        // PCM needs figures that agree with each other: 2 channels of 16 bits make a block of 4,
        // and 44100 * 4 = 176400 bytes per second.
        if (c.tag == WAVE_FORMAT_PCM)
            format = WAVEFORMATEX{c.tag, 2, 44100, 176400, 4, 16, c.cbSize};
        std::memcpy(bytes.data(), &format, sizeof format);
        if (!c.extra.empty())
            std::memcpy(bytes.data() + sizeof format, c.extra.data(), c.extra.size());
        CComPtr<IMFMediaType> type;
        ASSERT_EQ(CreateMediaTypeFromWaveFormat(reinterpret_cast<const WAVEFORMATEX*>(bytes.data()), &type), S_OK);
        EXPECT_EQ(MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 0), format.nChannels);
        EXPECT_EQ(MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0), format.nSamplesPerSec);
        EXPECT_EQ(MFGetAttributeUINT32(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, 0), format.nBlockAlign);
        EXPECT_TRUE(IsEqualGUID(GetSubtype(type), c.subtype));
        UINT32 size = 0;
        if (c.userData) {
            ASSERT_EQ(type->GetBlobSize(MF_MT_USER_DATA, &size), S_OK);
            EXPECT_EQ(size, c.userData);
        } else {
            // The attribute has to be absent, not present with a size of zero, which would let
            // GetBlobSize succeed.
            EXPECT_TRUE(FAILED(type->GetBlobSize(MF_MT_USER_DATA, &size)));
        }
    }
    // A null format yields E_POINTER, while the video and audio builders answer a null out pointer
    // with E_INVALIDARG.
    EXPECT_EQ(CreateMediaTypeFromWaveFormat(nullptr, nullptr), E_POINTER);
}

// Membership of a fixed list is what counts here, not whether a format is compressed: P010 and
// v210 hold uncompressed video and are still refused.
TEST(MFUtilsTypes, UncompressedSubtypesAreTheCameraList)
{
    const GUID accepted[] = {MFVideoFormat_YUY2,  MFVideoFormat_RGB24,  MFVideoFormat_NV12, MFVideoFormat_RGB32,
                             MFVideoFormat_ARGB32, MFVideoFormat_AYUV,  MFVideoFormat_I420, MFVideoFormat_IYUV,
                             MFVideoFormat_NV11,  MFVideoFormat_RGB555, MFVideoFormat_RGB565, MFVideoFormat_RGB8,
                             MFVideoFormat_UYVY,  MFVideoFormat_v410,   MFVideoFormat_Y216, MFVideoFormat_Y41P,
                             MFVideoFormat_Y41T,  MFVideoFormat_Y42T,   MFVideoFormat_YV12, MFVideoFormat_YVYU};
    const GUID refused[] = {MFVideoFormat_H264, MFVideoFormat_MJPG, MFVideoFormat_P010, MFVideoFormat_v210,
                            MFAudioFormat_PCM, GUID_NULL};
    for (const GUID& subtype : accepted) {
        SCOPED_TRACE(KeyName(subtype));
        CComPtr<IMFMediaType> type;
        ASSERT_EQ(MFCreateMediaType(&type), S_OK);
        // No major type is set, so the answer has to come from the subtype alone.
        type->SetGUID(MF_MT_SUBTYPE, subtype);
        EXPECT_TRUE(IsUncompressedVideoSubtype(type));
    }
    for (const GUID& subtype : refused) {
        SCOPED_TRACE(KeyName(subtype));
        CComPtr<IMFMediaType> type;
        ASSERT_EQ(MFCreateMediaType(&type), S_OK);
        type->SetGUID(MF_MT_SUBTYPE, subtype);
        EXPECT_FALSE(IsUncompressedVideoSubtype(type));
    }
    EXPECT_FALSE(IsUncompressedVideoSubtype(nullptr));

    CComPtr<IMFMediaType> bare;
    ASSERT_EQ(MFCreateMediaType(&bare), S_OK);
    // A null type and a type without a subtype both read as GUID_NULL, which is on the refused
    // list, so callers need no separate check for either.
    EXPECT_TRUE(IsEqualGUID(GetSubtype(nullptr), GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(GetSubtype(bare), GUID_NULL));
    EXPECT_FALSE(IsUncompressedVideoSubtype(bare));
}

// Returns a copy of the first buffer's current bytes. The address is handed out for alignment
// checks and must not be read through, because the buffer is unlocked by then. EXPECT is used
// since ASSERT cannot return from a function with a result.
std::vector<BYTE> BufferBytes(IMFSample* sample, BYTE** address = nullptr)
{
    CComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->GetBufferByIndex(0, &buffer), S_OK);
    BYTE* data = nullptr;
    DWORD length = 0;
    EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    // Copied before Unlock, as the locked pointer is valid only until then.
    std::vector<BYTE> bytes(data, data + length);
    buffer->Unlock();
    if (address)
        *address = data;
    return bytes;
}

// Fails the test if the sample has no time, so an unset time cannot pass for a zero one.
LONGLONG TimeOf(IMFSample* sample)
{
    LONGLONG time = -1;
    EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
    return time;
}

LONGLONG DurationOf(IMFSample* sample)
{
    // A sample whose duration was never set fails the call below, so the rows that expect 0 demand
    // a duration stored as 0.
    LONGLONG duration = -1;
    EXPECT_EQ(sample->GetSampleDuration(&duration), S_OK);
    return duration;
}

TEST(MFUtilsSamples, SamplesFromBytesCarryTheirTimes)
{
    // The first byte differs from those after it, so filling with it (7, 7, 7, 7, 7) cannot be
    // confused with copying (7, 1, 2, 3, 4).
    const BYTE data[] = {7, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; the source bytes
        // come in as an argument.
        HRESULT (*make)(const BYTE*, IMFSample**);
        std::vector<BYTE> bytes;
        LONGLONG time, duration;
        bool aligned;
    };
    // The makers with a start and an end store end - start as the duration: 4000 - 1000 = 3000,
    // and 500 - (-500) = 1000 for a start below zero. Raw data has a time but no end, so its
    // duration is 0. A null pointer is accepted when the size is 0.
    const Case cases[] = {
        {"zero frame",
         [](const BYTE*, IMFSample** s) { return CreateZeroFrameSample(16, 1000, 4000, s); },
         std::vector<BYTE>(16, 0), 1000, 3000, true},
        {"filled with the first byte",
         [](const BYTE* d, IMFSample** s) { return CreateSampleFromData(true, d, 5, 10, 20, s, false); },
         std::vector<BYTE>(5, 7), 10, 10, false},
        {"aligned copy",
         [](const BYTE* d, IMFSample** s) { return CreateAlignedSampleFromData(d, 16, -500, 500, s); },
         std::vector<BYTE>(data, data + 16), -500, 1000, true},
        {"raw data",
         [](const BYTE* d, IMFSample** s) { return CreateSampleFromRawData(d, 3, 333, s, false); },
         std::vector<BYTE>(data, data + 3), 333, 0, false},
        {"nothing at all",
         [](const BYTE*, IMFSample** s) { return CreateSampleFromData(false, nullptr, 0, 5, 5, s, true); },
         {}, 5, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IMFSample> sample;
        ASSERT_EQ(c.make(data, &sample), S_OK);
        DWORD count = 0;
        ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
        // Holds for the empty row too: it still gets a buffer, of length 0.
        EXPECT_EQ(count, 1u);
        BYTE* address = nullptr;
        EXPECT_EQ(BufferBytes(sample, &address), c.bytes);
        // Rows without the flag are not checked, since an address may be a multiple of 8 by
        // chance.
        if (c.aligned) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(address) % 8, 0u);
        }
        EXPECT_EQ(TimeOf(sample), c.time);
        EXPECT_EQ(DurationOf(sample), c.duration);
    }
}

TEST(MFUtilsSamples, EndBeforeStartMakesNothing)
{
    const BYTE data[4] = {};
    IMFSample* sample = nullptr;
    // The end lies before the start in these three calls. Equal times are accepted, as the empty
    // row of the previous test shows with 5 and 5.
    EXPECT_EQ(CreateSampleFromData(false, data, 4, 20, 10, &sample, false), E_INVALIDARG);
    EXPECT_EQ(CreateZeroFrameSample(16, 1, 0, &sample), E_INVALIDARG);
    EXPECT_EQ(CreateAlignedSampleFromData(data, 4, 0, -1, &sample), E_INVALIDARG);
    EXPECT_EQ(sample, nullptr);
    // Here the times are in order and the data pointer is at fault: null is refused once the size
    // is not 0.
    EXPECT_EQ(CreateSampleFromData(false, nullptr, 4, 0, 1, &sample, false), E_POINTER);
    EXPECT_EQ(sample, nullptr);
}

TEST(MFUtilsSamples, ShiftedCopiesShareTheBuffers)
{
    CComPtr<IMFSample> source;
    ASSERT_EQ(MFCreateSample(&source), S_OK);
    CComPtr<IMFMediaBuffer> first, second;
    ASSERT_EQ(MFCreateMemoryBuffer(8, &first), S_OK);
    ASSERT_EQ(MFCreateMemoryBuffer(4, &second), S_OK);
    source->AddBuffer(first);
    source->AddBuffer(second);
    source->SetSampleTime(7'000'000);
    source->SetSampleDuration(333'333);
    source->SetSampleFlags(0x5);
    source->SetUINT32(MFSampleExtension_CleanPoint, 1);
    source->SetUINT64(MFSampleExtension_DeviceTimestamp, 123456789);

    CComPtr<IMFSample> shifted;
    // The shift is subtracted: 7,000,000 - 5,000,000 = 2,000,000, in units of 100 ns. Duration,
    // flags and attributes carry over unchanged.
    ASSERT_EQ(CopySampleShifted(source, &shifted, 5'000'000), S_OK);
    EXPECT_NE(shifted.p, source.p);
    EXPECT_EQ(TimeOf(shifted), 2'000'000);
    EXPECT_EQ(DurationOf(shifted), 333'333);
    DWORD flags = 0;
    EXPECT_EQ(shifted->GetSampleFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0x5u);
    EXPECT_EQ(MFGetAttributeUINT32(shifted, MFSampleExtension_CleanPoint, 0), 1u);
    EXPECT_EQ(MFGetAttributeUINT64(shifted, MFSampleExtension_DeviceTimestamp, 0), 123456789u);
    DWORD count = 0;
    ASSERT_EQ(shifted->GetBufferCount(&count), S_OK);
    ASSERT_EQ(count, 2u);
    CComPtr<IMFMediaBuffer> got0, got1;
    shifted->GetBufferByIndex(0, &got0);
    shifted->GetBufferByIndex(1, &got1);
    // Comparing pointers shows that the copy holds the same buffer objects in the same order, so
    // writing to a buffer through one sample changes the other as well.
    EXPECT_EQ(got0.p, first.p);
    EXPECT_EQ(got1.p, second.p);
    EXPECT_EQ(TimeOf(source), 7'000'000); // the source keeps its time

    CComPtr<IMFSample> untimed;
    ASSERT_EQ(MFCreateSample(&untimed), S_OK);
    IMFSample* none = nullptr;
    // Without a time there is nothing to shift, so the copy is refused and no sample is handed
    // out.
    EXPECT_EQ(CopySampleShifted(untimed, &none, 1), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(none, nullptr);
}

} // namespace
