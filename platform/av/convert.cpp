/*
 * Converts pictures with libswscale and sound with libswresample. Each class is made by a Create
 * function that checks both formats, sets up the library context and hands out the object only
 * when that worked. A Scaler then converts whole pictures, given as planes or as frames matched
 * against its stored formats. A Resampler carries samples over from one call to the next, so its
 * calls must follow stream order and end with a flush.
 */
#include "platform/av/convert.h"

#include "platform/av/kit.h"

#include <log4cxx/logger.h>

namespace Av {
namespace {

log4cxx::LoggerPtr ConvertLog() { return log4cxx::Logger::getLogger("Av.Convert"); }

// The exact flags trade speed for repeatable results; both sets use the same bicubic filter.
constexpr int kScaleFlags = SWS_BICUBIC | SWS_BITEXACT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
constexpr int kFastScaleFlags = SWS_BICUBIC;

bool ValidPicture(const PictureFormat& picture)
{
    return picture.width > 0 && picture.height > 0 && picture.width <= 32767 && picture.height <= 32767;
}

// The upper bounds are inclusive: 8 channels at 384000 Hz pass, 9 channels or 384001 Hz do not.
bool ValidSound(const SoundFormat& sound)
{
    return sound.sampleRate >= 1 && sound.sampleRate <= 384000 && sound.channels >= 1 && sound.channels <= 8 &&
           sound.format != AV_SAMPLE_FMT_NONE;
}

} // namespace

HRESULT Scaler::Create(const PictureFormat& source, const PictureFormat& target, std::unique_ptr<Scaler>& scaler,
                       Precision precision)
{
    Initialize();
    scaler.reset();
    if (!ValidPicture(source) || !ValidPicture(target) || !sws_isSupportedInput(source.format) ||
        !sws_isSupportedOutput(target.format)) {
        LOG4CXX_WARN(ConvertLog(), "Create(): cannot convert " << source.width << " x " << source.height << " "
                                                           << av_get_pix_fmt_name(source.format) << " to "
                                                           << target.width << " x " << target.height << " "
                                                           << av_get_pix_fmt_name(target.format));
        return E_INVALIDARG;
    }
    std::unique_ptr<Scaler> made(new Scaler);
    // Kept because the frame overload of Convert compares against them and MakeTargetFrame builds
    // from them.
    made->m_source = source;
    made->m_target = target;
    made->m_context.reset(sws_getContext(source.width, source.height, source.format, target.width, target.height,
                                         target.format, precision == Precision::Fast ? kFastScaleFlags : kScaleFlags,
                                         nullptr, nullptr, nullptr));
    if (!made->m_context)
        return E_OUTOFMEMORY;
    scaler = std::move(made);
    return S_OK;
}

HRESULT Scaler::Convert(const std::uint8_t* const source[], const int sourceStride[], std::uint8_t* const target[],
                        const int targetStride[])
{
    if (!source || !sourceStride || !target || !targetStride)
        return E_POINTER;
    // The whole source goes in as one slice starting at row 0, so the call must yield the full
    // target height: scaling 1080 rows to 720 must return 720, and other counts are treated as
    // failure.
    const int rows = sws_scale(m_context.get(), source, sourceStride, 0, m_source.height, target, targetStride);
    if (rows != m_target.height) {
        LOG4CXX_WARN(ConvertLog(), "Convert(): " << (rows < 0 ? ErrorText(rows) : std::to_string(rows) + " rows"));
        return E_FAIL;
    }
    return S_OK;
}

HRESULT Scaler::Convert(const AVFrame* source, AVFrame* target)
{
    if (!source || !target)
        return E_POINTER;
    // The context was built for fixed sizes and formats, and sws_scale sees only pointers and
    // strides. A frame of another shape would make it read or write outside the buffers.
    if (source->width != m_source.width || source->height != m_source.height || source->format != m_source.format ||
        target->width != m_target.width || target->height != m_target.height || target->format != m_target.format)
        return E_INVALIDARG;
    return Convert(source->data, source->linesize, target->data, target->linesize);
}

// Returns null when the frame or its buffers cannot be allocated. Size and format must be set
// before av_frame_get_buffer, which works out the planes from them; 0 lets FFmpeg choose the
// alignment.
FramePtr Scaler::MakeTargetFrame() const
{
    FramePtr frame = MakeFrame();
    if (!frame)
        return frame;
    frame->width = m_target.width;
    frame->height = m_target.height;
    frame->format = m_target.format;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        frame.reset();
    return frame;
}

HRESULT Resampler::Create(const SoundFormat& source, const SoundFormat& target, std::unique_ptr<Resampler>& resampler)
{
    Initialize();
    resampler.reset();
    if (!ValidSound(source) || !ValidSound(target))
        return E_INVALIDARG;
    AVChannelLayout in{}, out{};
    av_channel_layout_default(&in, source.channels);
    av_channel_layout_default(&out, target.channels);
    SwrContext* context = nullptr;
    int error = swr_alloc_set_opts2(&context, &out, target.format, target.sampleRate, &in, source.format,
                                    source.sampleRate, 0, nullptr);
    // The resampler context holds its own copies of the layouts, so these can be released even
    // before the error is checked.
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    std::unique_ptr<Resampler> made(new Resampler);
    // Ownership passes to the object before the error check, so the early return below frees the
    // context too.
    made->m_context.reset(context);
    if (error >= 0)
        error = swr_init(context);
    if (error < 0) {
        LOG4CXX_WARN(ConvertLog(), "Create(): " << ErrorText(error));
        return FailureOf(error);
    }
    made->m_source = source;
    made->m_target = target;
    resampler = std::move(made);
    return S_OK;
}

// An upper bound that includes samples still held in the context, so ask again before each Convert
// instead of reusing an old answer. Going from 44100 to 48000 Hz, 441 samples give about 480 plus
// what was held.
int Resampler::TargetCapacity(int count) const
{
    return swr_get_out_samples(m_context.get(), count);
}

HRESULT Resampler::Convert(const std::uint8_t* const source[], int count, std::uint8_t* const target[],
                           int capacity, int* produced)
{
    if (!produced || !target)
        return E_POINTER;
    *produced = 0;
    // A null source forces the count to 0, which libswresample takes as the request to flush.
    // Output beyond capacity stays buffered in the context for a later call. The casts only fit
    // the library's signature; source samples are not changed.
    const int result = swr_convert(m_context.get(), const_cast<std::uint8_t**>(target), capacity,
                                   const_cast<const std::uint8_t**>(source), source ? count : 0);
    if (result < 0) {
        LOG4CXX_WARN(ConvertLog(), "Convert(): " << ErrorText(result));
        return FailureOf(result);
    }
    *produced = result;
    return S_OK;
}

} // namespace Av
