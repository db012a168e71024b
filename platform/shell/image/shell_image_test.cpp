/*
 * Checks the shell items end to end: test files are written into the test's root folder, fetched
 * through the shell32 pseudo-module and read back as pixels. ImageOf plays the client, going from
 * LoadLibraryW to GetDIBits, and hands the tests a plain Bitmap with the HRESULT of the step that
 * failed. The tests cover the fitted size, the pixel aspect of video, and files that have no
 * image.
 */
#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/gdi/codecs/image_decode.h"
#include "platform/mf/file/media_test_support.h"
#include "platform/shell/image/shell_image.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <fstream>

#include <gtest/gtest.h>

namespace {

using Vorlane::Testing::CurrentRoot;

std::wstring Wide(const std::filesystem::path& path) { return Win32::WideFromUtf8(path.string()); }

// The result copied out of GDI: B, G, R, A bytes, top row first, without row padding.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
};

// The image of a file as the batch worker asks for it, through "Shell32.dll".
HRESULT ImageOf(const std::filesystem::path& file, SIZE size, Bitmap& out)
{
    // Registers explicitly, so the test does not depend on the load-time registration having run;
    // a repeated call does nothing.
    ShellImage::RegisterExports();
    HMODULE shell = LoadLibraryW(L"Shell32.dll");
    if (!shell)
        return E_FAIL;
    using Create = HRESULT (*)(PCWSTR, IBindCtx*, REFIID, void**);
    auto create = reinterpret_cast<Create>(GetProcAddress(shell, "SHCreateItemFromParsingName"));
    if (!create)
        return E_NOINTERFACE;
    CComPtr<IShellItemImageFactory> factory;
    const HRESULT made = create(Wide(file).c_str(), nullptr, Com::IidOf<IShellItemImageFactory>(),
                                reinterpret_cast<void**>(&factory));
    if (FAILED(made))
        return made;
    HBITMAP bitmap = nullptr;
    if (const HRESULT hr = factory->GetImage(size, SIIGBF_RESIZETOFIT, &bitmap); FAILED(hr))
        return hr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // With no bits pointer and a zero bit count, GetDIBits only fills in the header, which is how
    // the size is learned.
    EXPECT_NE(GetDIBits(nullptr, bitmap, 0, 0, nullptr, &info, DIB_RGB_COLORS), 0);
    out.width = info.bmiHeader.biWidth;
    out.height = std::abs(info.bmiHeader.biHeight);
    EXPECT_EQ(info.bmiHeader.biBitCount, 32);
    BITMAP shape{};
    GetObject(bitmap, sizeof shape, &shape);
    // bmBits is set only for a DIB section; a device-dependent bitmap would report null here.
    EXPECT_NE(shape.bmBits, nullptr) << "a DIB section";
    // A negative height asks for the top row first, whichever way the bitmap is stored, so the
    // tests can index from the top left.
    info.bmiHeader.biHeight = -out.height;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    out.bgra.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    EXPECT_EQ(GetDIBits(nullptr, bitmap, 0, static_cast<UINT>(out.height), out.bgra.data(), &info, DIB_RGB_COLORS),
              out.height);
    // GetImage passes ownership to its caller, and the pixels have been copied by now.
    DeleteObject(bitmap);
    return S_OK;
}

// Writes an opaque picture with a red left half and a blue right half, so that a mirrored image or
// swapped colour channels would show.
void WritePng(const std::filesystem::path& path, int width, int height)
{
    Gdi::Codecs::Frame frame;
    frame.width = width;
    frame.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.pixels.push_back(0xFF000000u | (x < width / 2 ? 0xFF0000u : 0x0000FFu));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(Gdi::Codecs::EncodePng(frame, bytes));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(ShellImages, PicturesShrinkToFitKeepingTheirShapeAndNeverGrow)
{
    // Covers a wide, a tall, a small and a square picture. In the last, 500 / 1000 and 200 / 1000
    // compete, the smaller 0.2 wins, and the result is 200 x 200.
    const struct {
        int width, height;
        SIZE asked;
        int expectedWidth, expectedHeight;
    } cases[] = {
        {1000, 400, {500, 500}, 500, 200},
        {400, 1000, {500, 500}, 200, 500},
        {100, 50, {500, 500}, 100, 50},
        {1000, 1000, {500, 200}, 200, 200},
    };
    for (const auto& entry : cases) {
        const std::filesystem::path file = CurrentRoot() / "picture.png";
        WritePng(file, entry.width, entry.height);
        Bitmap image;
        ASSERT_EQ(ImageOf(file, entry.asked, image), S_OK);
        EXPECT_EQ(image.width, entry.expectedWidth) << entry.width << " x " << entry.height;
        EXPECT_EQ(image.height, entry.expectedHeight) << entry.width << " x " << entry.height;
        // Left half red, right half blue, top row first.
        const std::uint8_t* left = &image.bgra[static_cast<std::size_t>(image.height / 2 * image.width + 1) * 4];
        // Samples the middle row one pixel in from each edge, far from the seam where scaling
        // blends the colours. At 500 x 200 the left sample is pixel 100 * 500 + 1.
        const std::uint8_t* right = &image.bgra[static_cast<std::size_t>(image.height / 2 * image.width +
                                                                         image.width - 2) *
                                                4];
        // Index 2 is red and index 0 is blue. The loose limits leave room for rounding in the
        // scaler.
        EXPECT_GT(left[2], 200);
        EXPECT_LT(left[0], 50);
        EXPECT_GT(right[0], 200);
        EXPECT_LT(right[2], 50);
    }
}

TEST(ShellImages, AVideoGivesItsFirstFrameInItsShownShape)
{
    const std::filesystem::path file = CurrentRoot() / "movie.mp4";
    ASSERT_TRUE(MediaTesting::WriteGridMp4(file, 720, 576, 4, 3, 3));
    Bitmap image;
    ASSERT_EQ(ImageOf(file, {500, 500}, image), S_OK);
    // 720 x 576 pixels of 4:3 are shown 960 x 576.
    EXPECT_EQ(image.width, 500);
    // The scale is 500 / 960, and 576 * 500 / 960 = 300. Ignoring the pixel aspect would give 400.
    EXPECT_EQ(image.height, 300);
    const std::uint8_t* corner = image.bgra.data();
    EXPECT_GT(corner[0], 200) << "the grid's white corner";
    EXPECT_EQ(corner[3], 255) << "opaque";
}

TEST(ShellImages, FilesWithoutAnImageGiveNone)
{
    const std::filesystem::path text = CurrentRoot() / "notes.txt";
    std::ofstream(text) << "no picture here\n";
    Bitmap image;
    // The two failures come from different steps: the text file exists, so an item is made and
    // GetImage fails, while the missing file already fails at creation.
    EXPECT_EQ(ImageOf(text, {500, 500}, image), WTS_E_FAILEDEXTRACTION);
    EXPECT_EQ(ImageOf(CurrentRoot() / "missing.png", {500, 500}, image), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    CComPtr<IShellItem> item;
    ASSERT_EQ(SHCreateItemFromParsingName(Wide(text).c_str(), nullptr, Com::IidOf<IShellItem>(),
                                          reinterpret_cast<void**>(&item)),
              S_OK);
    LPWSTR name = nullptr;
    ASSERT_EQ(item->GetDisplayName(SIGDN_FILESYSPATH, &name), S_OK);
    EXPECT_EQ(std::wstring(name), Wide(text));
    CoTaskMemFree(name);
    CComPtr<IShellItemImageFactory> factory;
    ASSERT_EQ(item.QueryInterface(&factory), S_OK);
    HBITMAP bitmap = nullptr;
    // The size is checked before any decoding, so a zero width gives E_INVALIDARG even though this
    // file has no image either.
    EXPECT_EQ(factory->GetImage({0, 100}, SIIGBF_RESIZETOFIT, &bitmap), E_INVALIDARG);
    EXPECT_EQ(bitmap, nullptr);
}

} // namespace
