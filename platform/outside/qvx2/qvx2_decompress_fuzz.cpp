// libFuzzer target: a qvx2 format and a sequence of frames through the
// codec's decompressor, into an output of exactly the picture's size
// (input layout in qvx2_fuzz_input.h).

#include "platform/outside/qvx2/qvx2_frames.h"
#include "platform/outside/qvx2/qvx2_fuzz_input.h"

#include <cstring>
#include <vector>

// Each input drives one codec instance from DRV_OPEN through ICM_DECOMPRESS_BEGIN to DRV_CLOSE,
// with one ICM_DECOMPRESS for each length-prefixed record. All frames share one decoder and one
// picture buffer, so a frame can build on what earlier ones left. Frame results are ignored,
// because refusing a malformed frame is an ordinary outcome.
extern "C" LRESULT DriverProc(DWORD_PTR dwDriverId, HDRVR hdrvr, UINT msg, LPARAM lParam1, LPARAM lParam2);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < Qvx2::kFuzzHeadSize)
        return 0;
    BITMAPINFOHEADER output = Qvx2::FuzzPictureFormat(data);
    BITMAPINFOHEADER compressed = Qvx2::CompressedFormat(output);

    ICOPEN open{};
    open.dwSize = sizeof open;
    open.fccType = ICTYPE_VIDEO;
    open.fccHandler = Qvx2::kHandler;
    open.dwFlags = ICMODE_DECOMPRESS;
    const DWORD_PTR id = static_cast<DWORD_PTR>(DriverProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
    // Both formats come from the same head, so a refusal here is a bug in the codec and stops the
    // run.
    if (DriverProc(id, nullptr, ICM_DECOMPRESS_BEGIN, reinterpret_cast<LPARAM>(&compressed),
                   reinterpret_cast<LPARAM>(&output)) != ICERR_OK)
        __builtin_trap();
    std::vector<std::uint8_t> picture(Qvx2::DibSize(output));
    for (std::size_t at = Qvx2::kFuzzHeadSize; at + 2 <= size;) {
        // The length is little-endian and cut to what is left: bytes 05 01 mean 261, but with 100
        // bytes remaining the frame has 100.
        const std::size_t length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
        std::vector<std::uint8_t> frame(data + at + 2, data + at + 2 + length); // exactly sized, for ASan
        compressed.biSizeImage = static_cast<DWORD>(frame.size());
        ICDECOMPRESS decompress{0, &compressed, frame.data(), &output, picture.data(), 0};
        DriverProc(id, nullptr, ICM_DECOMPRESS, reinterpret_cast<LPARAM>(&decompress), sizeof decompress);
        at += 2 + length;
    }
    DriverProc(id, nullptr, DRV_CLOSE, 0, 0);
    return 0;
}
