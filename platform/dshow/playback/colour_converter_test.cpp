// The colour converter against ffmpeg's own conversion of the same bytes, for
// every input it lists, and its pass-through of equal types.

#include "platform/dshow/playback/playback_test_fixture.h"
#include "platform/dshow/source.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace PlaybackTesting;
using DShow::Testing::Held;

// Runs raw pictures through the converter in a filter graph and compares what reaches the sink
// byte for byte. PictureSource sends one picture, Convert() builds and runs the graph, and the
// tests supply the expected bytes: ffmpeg's output for conversions, the input itself for
// pass-through. RGB rows are bottom-up in the graph and top-down for ffmpeg, so Flipped() stands
// between the two. At 64 pixels a row needs no padding in the RGB formats used, so a stride is
// simply the byte count divided by kRows.
constexpr int kSide = 64, kRows = 48;

// A picture type as filters of this kind offer it: VIDEOINFOHEADER, RGB rows bottom-up.
CMediaType PictureType(REFGUID subtype, WORD bits, DWORD compression, DWORD bytes)
{
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(info, 0, sizeof *info);
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = kSide;
    // Positive, which for RGB means bottom-up, so the converter doesn't take its path for top-down
    // input.
    info->bmiHeader.biHeight = kRows;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = bits;
    info->bmiHeader.biCompression = compression;
    info->bmiHeader.biSizeImage = bytes;
    // The converter sizes its output from the sample size of a type, so the types built here carry
    // one too.
    type.SetSampleSize(bytes);
    type.SetTemporalCompression(FALSE);
    return type;
}

// One picture, then the end of the stream.
class PictureStream : public CSourceStream {
public:
    PictureStream(HRESULT* hr, CSource* filter, const CMediaType& type, std::vector<std::uint8_t> bytes)
        : CSourceStream(L"Picture", hr, filter, L"Out"), m_type(type), m_bytes(std::move(bytes))
    {
    }
    // Takes nothing but the exact type, so the converter's input is certain to be the one under
    // test.
    HRESULT CheckMediaType(const CMediaType* type) override { return *type == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        return position > 0 ? VFW_S_NO_MORE_ITEMS : type->Set(m_type);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        // One buffer is enough for one picture, and it is exactly as large as the picture, so
        // FillBuffer() can copy all of m_bytes.
        request->cBuffers = 1;
        request->cbBuffer = static_cast<long>(m_bytes.size());
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT FillBuffer(IMediaSample* sample) override
    {
        // S_FALSE from FillBuffer() ends the stream, which lets the graph report completion after
        // the single picture.
        if (m_sent)
            return S_FALSE;
        m_sent = true;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memcpy(data, m_bytes.data(), m_bytes.size());
        sample->SetActualDataLength(static_cast<long>(m_bytes.size()));
        // Kept so that Convert() can tell whether this very buffer reached the sink.
        delivered = data;
        return S_OK;
    }
    // Address of the sent picture's buffer, null until FillBuffer() has run. It is only compared,
    // not read, since the buffer belongs to the sample.
    BYTE* delivered = nullptr;

private:
    CMediaType m_type;
    std::vector<std::uint8_t> m_bytes;
    bool m_sent = false;
};

// A source filter with one PictureStream as its pin, which it creates and deletes itself.
class PictureSource : public CSource {
public:
    PictureSource(const CMediaType& type, std::vector<std::uint8_t> bytes)
        : CSource(L"Picture Source", nullptr, DShow::Testing::kTestClsid)
    {
        HRESULT hr = S_OK;
        stream = new PictureStream(&hr, this, type, std::move(bytes));
    }
    ~PictureSource() override { delete stream; }
    PictureStream* stream;
};

// Rows of stride bytes in the other order.
std::vector<std::uint8_t> Flipped(const std::vector<std::uint8_t>& bytes, std::size_t stride)
{
    // Copies whole rows, last one first. 9216 bytes with a stride of 192 are 48 rows, so output
    // row 0 comes from offset 9024. The size must be a multiple of the stride; a remainder would
    // stay zero.
    std::vector<std::uint8_t> out(bytes.size());
    const std::size_t rows = bytes.size() / stride;
    for (std::size_t row = 0; row < rows; ++row)
        std::memcpy(&out[row * stride], &bytes[(rows - 1 - row) * stride], stride);
    return out;
}

// Gives the tests a graph of three filters, built afresh for each conversion so that no state
// carries over from one case to the next.
class ColourConverterTest : public PlaybackTest {
protected:
    // The input bytes through source, converter and sink; the sink's bytes.
    std::vector<std::uint8_t> Convert(const CMediaType& in, const std::vector<std::uint8_t>& bytes, REFGUID out,
                                      bool* sameBuffer = nullptr)
    {
        graph = Create<IGraphBuilder>(CLSID_FilterGraph);
        Held<PictureSource> picture(in, bytes);
        Held<PictureSink> sink(out);
        CComPtr<IBaseFilter> converter = Create<IBaseFilter>(CLSID_Colour);
        graph->AddFilter(picture.Filter(), L"Picture");
        graph->AddFilter(converter, L"Converter");
        graph->AddFilter(sink.Filter(), L"Sink");
        // Connects directly and with the given type, so no other filter can slip in before the
        // converter and change its input.
        EXPECT_EQ(graph->ConnectDirect(picture.Pin(0), FirstPin(converter, PINDIR_INPUT), &in), S_OK);
        EXPECT_EQ(graph->Connect(FirstPin(converter, PINDIR_OUTPUT), sink.Pin(0)), S_OK);
        LONG code = 0;
        RunToCompletion(code);
        EXPECT_EQ(code, EC_COMPLETE);
        // Equal addresses mean that the sample passed through uncopied. The null test keeps a run
        // in which nothing was sent from counting as a match.
        if (sameBuffer)
            *sameBuffer = picture->stream->delivered && picture->stream->delivered == sink->received;
        std::vector<std::uint8_t> result = sink->bytes;
        graph.Release();
        return result;
    }
};

// For each case the same picture goes through ffmpeg and through the converter, and the two
// results must agree. Nine cases cover RGB32 output from YUV and RGB inputs as well as the other
// outputs from I420.
TEST_F(ColourConverterTest, EveryInputConvertsAsFfmpegConvertsIt)
{
    const int pixels = kSide * kRows;
    const struct {
        const char* name;
        GUID in;
        WORD bits;
        // 0 and 3 mark the RGB inputs, which is how rgbIn below tells them from the FourCC ones.
        DWORD compression;
        int bytes;
        const char* ffmpegIn; // ffmpeg's name of the input bytes (RGB top-down, YV12 as I420)
        GUID out;
        const char* ffmpegOut;
        int outBytes;
    } cases[] = {
        {"YUY2", MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), pixels * 2, "yuyv422", MEDIASUBTYPE_RGB32, "bgr0", pixels * 4},
        {"UYVY", MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y'), pixels * 2, "uyvy422", MEDIASUBTYPE_RGB32, "bgr0", pixels * 4},
        {"NV12", MEDIASUBTYPE_NV12, 12, MAKEFOURCC('N', 'V', '1', '2'), pixels * 3 / 2, "nv12", MEDIASUBTYPE_RGB32, "bgr0", pixels * 4},
        {"I420", MEDIASUBTYPE_I420, 12, MAKEFOURCC('I', '4', '2', '0'), pixels * 3 / 2, "yuv420p", MEDIASUBTYPE_RGB32, "bgr0", pixels * 4},
        {"YV12", MEDIASUBTYPE_YV12, 12, MAKEFOURCC('Y', 'V', '1', '2'), pixels * 3 / 2, "yuv420p", MEDIASUBTYPE_RGB32, "bgr0", pixels * 4},
        {"RGB24", MEDIASUBTYPE_RGB24, 24, 0, pixels * 3, "bgr24", MEDIASUBTYPE_RGB32, "bgr0", pixels * 4},
        {"RGB555", MEDIASUBTYPE_RGB555, 16, 0, pixels * 2, "rgb555le", MEDIASUBTYPE_RGB32, "bgr0", pixels * 4},
        {"RGB565", MEDIASUBTYPE_RGB565, 16, 3, pixels * 2, "rgb565le", MEDIASUBTYPE_RGB32, "bgr0", pixels * 4},
        {"I420 to RGB24", MEDIASUBTYPE_I420, 12, MAKEFOURCC('I', '4', '2', '0'), pixels * 3 / 2, "yuv420p", MEDIASUBTYPE_RGB24, "bgr24", pixels * 3},
        {"I420 to RGB565", MEDIASUBTYPE_I420, 12, MAKEFOURCC('I', '4', '2', '0'), pixels * 3 / 2, "yuv420p", MEDIASUBTYPE_RGB565, "rgb565le", pixels * 2},
        {"I420 to RGB555", MEDIASUBTYPE_I420, 12, MAKEFOURCC('I', '4', '2', '0'), pixels * 3 / 2, "yuv420p", MEDIASUBTYPE_RGB555, "rgb555le", pixels * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A smooth picture with some noise, so that rounding shows.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.bytes));
        // Set anew for each case, so the noise is the same in each run and a failure can be
        // repeated.
        std::uint32_t seed = 12345;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            // The slope stays within 0 to 199 and the top four bits of seed add 0 to 15, so values
            // run from 16 to 230 and the byte never wraps.
            bytes[i] = static_cast<std::uint8_t>((i * 7 / 5) % 200 + 16 + (seed >> 28));
        }
        const bool rgbIn = c.compression == 0 || c.compression == 3;
        // The converter gets bytes and ffmpeg gets ffmpegBytes: one picture, written in the layout
        // each side expects.
        std::vector<std::uint8_t> ffmpegBytes = rgbIn ? Flipped(bytes, bytes.size() / kRows) : bytes;
        if (IsEqualGUID(c.in, MEDIASUBTYPE_YV12)) {
            // Y, V, U to Y, U, V.
            const std::size_t quarter = static_cast<std::size_t>(pixels) / 4;
            // With 3072 pixels a chroma plane is 768 bytes, so bytes 3072 to 3839 change places
            // with 3840 to 4607.
            std::swap_ranges(ffmpegBytes.begin() + pixels, ffmpegBytes.begin() + pixels + static_cast<long>(quarter),
                             ffmpegBytes.begin() + pixels + static_cast<long>(quarter));
        }
        const fs::path in = Root() / "picture.raw", out = Root() / "converted.raw";
        WriteBytes(in, ffmpegBytes);
        // The flags ask ffmpeg for bit-exact, accurately rounded output, without which an exact
        // comparison would depend on the machine's optimised routines.
        ASSERT_TRUE(MakeMedia(out, std::string("-f rawvideo -pix_fmt ") + c.ffmpegIn + " -s " + std::to_string(kSide) + "x" +
                                       std::to_string(kRows) + " -i '" + in.string() +
                                       "' -sws_flags bicubic+bitexact+accurate_rnd+full_chroma_int -pix_fmt " + c.ffmpegOut +
                                       " -f rawvideo"));
        // ffmpeg writes the top row first and the converter's RGB the bottom row first, so the
        // expected rows are turned. For RGB32 the stride is 12288 / 48 = 256.
        const std::vector<std::uint8_t> expected = Flipped(AvTesting::ReadBytes(out), static_cast<std::size_t>(c.outBytes / kRows));
        const std::vector<std::uint8_t> converted =
            Convert(PictureType(c.in, c.bits, c.compression, static_cast<DWORD>(c.bytes)), bytes, c.out);
        // Stops the test on a size mismatch, because the loop below indexes both buffers by the
        // length of one.
        ASSERT_EQ(converted.size(), expected.size());
        if (IsEqualGUID(c.out, MEDIASUBTYPE_RGB32)) {
            // The fourth byte of RGB32 is padding.
            std::size_t differences = 0;
            // Counting the differences gives one figure for the whole picture instead of a failure
            // for each byte.
            for (std::size_t i = 0; i < converted.size(); ++i)
                differences += i % 4 != 3 && converted[i] != expected[i];
            EXPECT_EQ(differences, 0u);
        } else {
            EXPECT_TRUE(converted == expected);
        }
    }
}

TEST_F(ColourConverterTest, EqualTypesPassTheSameBufferOn)
{
    const int bytes = kSide * kRows * 4;
    // ARGB32 to RGB32 counts as equal too, as StartStreaming() treats the two as one layout.
    for (const GUID& subtype : {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_ARGB32}) {
        std::vector<std::uint8_t> picture(static_cast<std::size_t>(bytes));
        // 31 is odd, so the values run through all 256 before repeating, and the fourth byte of a
        // pixel varies as well.
        for (std::size_t i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<std::uint8_t>(i * 31);
        bool same = false;
        const std::vector<std::uint8_t> out =
            Convert(PictureType(subtype, 32, 0, static_cast<DWORD>(bytes)), picture, MEDIASUBTYPE_RGB32, &same);
        EXPECT_TRUE(same);
        // Compares all four bytes of each pixel, unlike the conversion test, since pass-through
        // must leave the padding or alpha byte as it was.
        EXPECT_TRUE(out == picture);
    }
}

} // namespace
