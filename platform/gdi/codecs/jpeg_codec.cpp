// JPEG through libjpeg-turbo: baseline, progressive and grey decode straight to
// BGRA; CMYK and YCCK are refused. libjpeg reports errors by longjmp, so the
// functions that call setjmp hold no C++ objects of their own.

#include "platform/gdi/codecs/codec_internal.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <new>

namespace Gdi::Codecs {
namespace {

// Progressive files can hold any number of scans; past this many the file is
// treated as corrupt rather than decoded for minutes.
constexpr int kMaxScans = 1000;

// `manager` must stay the first member: libjpeg hands back a pointer to it, and the callbacks cast
// that to JpegError to reach `jump`.
struct JpegError {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    // Tells data that ended early from other errors, which all arrive through the same jump.
    bool truncated = false;
    bool tooManyScans = false;
};

// Also cast back from its first member, `manager`, in FillInput.
struct JpegSource {
    jpeg_source_mgr manager{};
    // Set once every row has been read; it decides whether running out of input is an error.
    bool scanlinesDone = false;
    JpegError* error = nullptr;
};

// libjpeg requires that its error_exit does not return. Control goes on at the setjmp in ReadJpeg
// or WriteJpeg.
void RaiseError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// The library's own handlers print to stderr. With these two, warnings about damaged data are
// silent and decoding goes on.
void IgnoreMessage(j_common_ptr) {}
void IgnoreLevel(j_common_ptr, int) {}

// Nothing to set up or release: DecodeJpeg points the source at the caller's bytes beforehand.
void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr info)
{
    // The whole file is in the buffer from the start: asking for more means
    // the data ended early. Past the last scanline a missing end marker is
    // forgiven, as libjpeg does.
    auto* source = reinterpret_cast<JpegSource*>(info->src);
    if (!source->scanlinesDone) {
        source->error->truncated = true;
        std::longjmp(source->error->jump, 1);
    }
    // Static because libjpeg goes on reading from this array after the function has returned.
    static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
    info->src->next_input_byte = kEnd;
    info->src->bytes_in_buffer = sizeof kEnd;
    return TRUE;
}

// Skips may reach past the buffer. With 4 bytes left and 10 to skip, 6 remain when FillInput is
// called: before the last row that jumps out as truncated, later it supplies end markers two bytes
// at a time until the count is used up.
void SkipInput(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* source = info->src;
    while (static_cast<std::size_t>(count) > source->bytes_in_buffer) {
        count -= static_cast<long>(source->bytes_in_buffer);
        source->bytes_in_buffer = 0;
        FillInput(info);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

// libjpeg calls this as it makes progress, so the limit also works inside a single long library
// call. Scan 1001 is the first to be refused.
void CountScans(j_common_ptr common)
{
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->is_decompressor && info->input_scan_number > kMaxScans) {
        reinterpret_cast<JpegError*>(info->err)->tooManyScans = true;
        std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
    }
}

// Calls setjmp: no C++ objects with destructors here. `out` holds one frame.
DecodeStatus ReadJpeg(jpeg_decompress_struct& info, JpegError& error, JpegSource& source, Image& out)
{
    // Returns 0 at first and 1 after a longjmp from any callback. Too many scans leave `truncated`
    // false and so end as Corrupt. Each later return has to destroy `info` itself.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return error.truncated ? DecodeStatus::Truncated : DecodeStatus::Corrupt;
    }
    jpeg_create_decompress(&info);
    // Has to follow jpeg_create_decompress, which clears the structure except for a few fields
    // such as `err`.
    info.src = &source.manager;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = CountScans;
    info.progress = &progress;

    jpeg_read_header(&info, TRUE);
    NativeInfo& native = out.info;
    native.format = Format::Jpeg;
    // Counts the stored components: 24 for YCbCr or RGB, 8 for grey, although the output has 32
    // bits per pixel.
    native.bitsPerPixel = 8 * info.num_components;
    native.grey = info.jpeg_color_space == JCS_GRAYSCALE;
    native.interlaced = jpeg_has_multiple_scans(&info) != 0;
    // Comes before AllocateFrame, so a header with a huge size costs no pixel memory.
    if (const DecodeStatus size = Detail::CheckSize(info.image_width, info.image_height); size != DecodeStatus::Ok) {
        jpeg_destroy_decompress(&info);
        return size;
    }
    if (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr &&
        info.jpeg_color_space != JCS_RGB) {
        jpeg_destroy_decompress(&info);
        return DecodeStatus::Unsupported;
    }
    // On a little-endian machine the bytes B, G, R, A form the 0xAARRGGBB value that Frame stores,
    // so rows can be written straight into `pixels`.
    info.out_color_space = JCS_EXT_BGRA;
    info.dct_method = JDCT_ISLOW;

    Frame& frame = out.frames.front();
    if (!Detail::AllocateFrame(frame, static_cast<int>(info.image_width), static_cast<int>(info.image_height))) {
        jpeg_destroy_decompress(&info);
        return DecodeStatus::OutOfMemory;
    }
    jpeg_start_decompress(&info);
    // The frame was sized from the header. Rows of another width, or not 4 bytes per pixel, would
    // not fit the row pointers below.
    if (info.output_width != info.image_width || info.output_height != info.image_height ||
        info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return DecodeStatus::Corrupt;
    }
    // jpeg_read_scanlines advances output_scanline, which ends the loop and picks the next row. It
    // does not stall for input, as FillInput either supplies bytes or jumps.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(frame.pixels.data() +
                                                  static_cast<std::size_t>(info.output_scanline) * frame.width);
        jpeg_read_scanlines(&info, &row, 1);
    }
    // Must stand between the last row and jpeg_finish_decompress, which reads on to the end
    // marker. Set later, a file lacking that marker would be reported as Truncated although all
    // its rows are there.
    source.scanlinesDone = true;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // The fourth byte of JCS_EXT_BGRA is already 0xFF.
    return DecodeStatus::Ok;
}

// Collects compressed bytes in `buffer` and moves them to `out` whenever it fills. `manager` must
// stay first for the casts in the callbacks.
struct JpegOutput {
    jpeg_destination_mgr manager{};
    JpegError* error = nullptr;
    std::vector<std::uint8_t>* out = nullptr;
    JOCTET buffer[65536];
};

// Catches the exception here because it must not travel through libjpeg's C frames; the callers
// turn false into a longjmp.
bool Append(JpegOutput& output, std::size_t count)
{
    try {
        output.out->insert(output.out->end(), output.buffer, output.buffer + count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Also called by EmptyOutput, to start again at the front of the buffer.
void InitDestination(j_compress_ptr info)
{
    info->dest->next_output_byte = reinterpret_cast<JpegOutput*>(info->dest)->buffer;
    info->dest->free_in_buffer = sizeof JpegOutput::buffer;
}

boolean EmptyOutput(j_compress_ptr info)
{
    auto* output = reinterpret_cast<JpegOutput*>(info->dest);
    // Takes the whole buffer and ignores free_in_buffer, as libjpeg's contract for this callback
    // demands.
    if (!Append(*output, sizeof output->buffer))
        std::longjmp(output->error->jump, 1);
    InitDestination(info);
    return TRUE;
}

void TermDestination(j_compress_ptr info)
{
    auto* output = reinterpret_cast<JpegOutput*>(info->dest);
    // Writes just the used part: with 65000 bytes free, the last 536 are appended.
    if (!Append(*output, sizeof output->buffer - info->dest->free_in_buffer))
        std::longjmp(output->error->jump, 1);
}

// Calls setjmp: no C++ objects with destructors here.
bool WriteJpeg(jpeg_compress_struct& info, JpegError& error, JpegOutput& output, const Frame& frame, int quality)
{
    // Reached for library errors and for a failed Append. Bytes already moved to the output stay
    // there until EncodeJpeg clears them.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    info.dest = &output.manager;
    info.image_width = static_cast<JDIMENSION>(frame.width);
    info.image_height = static_cast<JDIMENSION>(frame.height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX; // alpha dropped
    // The order matters: the defaults depend on in_color_space, and they reset the quality, so
    // jpeg_set_quality has to follow.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(quality, 0, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg does not write through the row pointer.
        JSAMPROW row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(
            frame.pixels.data() + static_cast<std::size_t>(info.next_scanline) * frame.width));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// jpeg_std_error fills in every handler, so the replacements must come after it.
void InstallErrors(JpegError& error)
{
    jpeg_std_error(&error.manager);
    error.manager.error_exit = RaiseError;
    error.manager.output_message = IgnoreMessage;
    error.manager.emit_message = IgnoreLevel;
}

} // namespace

namespace Detail {

// Owns everything ReadJpeg works on, so a longjmp inside that function skips no destructors. The
// single frame is created here because ReadJpeg writes into `frames.front()`.
DecodeStatus DecodeJpeg(std::span<const std::uint8_t> bytes, Image& out)
{
    out.frames.resize(1);
    jpeg_decompress_struct info{};
    JpegError error;
    InstallErrors(error);
    // Needed before ReadJpeg creates the decompressor, since that call can already raise an error.
    info.err = &error.manager;

    JpegSource source;
    source.error = &error;
    // libjpeg reads the caller's bytes in place, so they must stay alive until ReadJpeg returns.
    source.manager.next_input_byte = bytes.data();
    source.manager.bytes_in_buffer = bytes.size();
    source.manager.init_source = InitSource;
    source.manager.fill_input_buffer = FillInput;
    source.manager.skip_input_data = SkipInput;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = TermSource;
    return ReadJpeg(info, error, source, out);
}

} // namespace Detail

// Keeps the objects with destructors out of WriteJpeg, as DecodeJpeg does for ReadJpeg. `out` is
// filled piece by piece during compression.
bool EncodeJpeg(const Frame& frame, int quality, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (!Detail::EncodableFrame(frame) || frame.width > JPEG_MAX_DIMENSION || frame.height > JPEG_MAX_DIMENSION)
        return false;
    jpeg_compress_struct info{};
    JpegError error;
    InstallErrors(error);
    info.err = &error.manager;
    // On the heap because of its 64 KiB buffer; nothrow turns a failed allocation into a plain
    // false.
    std::unique_ptr<JpegOutput> output(new (std::nothrow) JpegOutput);
    if (!output)
        return false;
    output->error = &error;
    output->out = &out;
    output->manager.init_destination = InitDestination;
    output->manager.empty_output_buffer = EmptyOutput;
    output->manager.term_destination = TermDestination;
    const bool ok = WriteJpeg(info, error, *output, frame, quality);
    // Removes the part of the file written before the error.
    if (!ok)
        out.clear();
    return ok;
}

} // namespace Gdi::Codecs
