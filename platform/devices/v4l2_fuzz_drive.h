#pragma once
// What the V4L2 fuzz target does with a capture node, shared with the
// program that writes its seeds so that a recorded session replays alike:
// probe it, stream a small format it offers and read up to eight frames.

#include "platform/devices/v4l2_camera.h"

#include <functional>
#include <memory>

namespace Devices::V4l2::Fuzz {

inline void Drive(const std::shared_ptr<Kernel>& kernel, const std::function<bool()>& more)
{
    Capabilities caps;
    StreamFormat format{"YUY2", 640, 480, 333333, false};
    if (SUCCEEDED(Probe(*kernel, "/dev/video0", caps))) {
        const std::vector<VideoFormat> offered = OfferedFormats(caps);
        for (const VideoFormat& f : offered)
            if (f.width <= 0 || f.height <= 0 || f.fps.empty() || f.fps.size() > 16)
                __builtin_trap();
        // A small offered format, so that runs stay quick.
        for (const VideoFormat& f : offered)
            if (f.width * f.height <= 640 * 480) {
                format = StreamFormat{f.subtype, f.width, f.height, 10000000 / f.fps.front(), false};
                break;
            }
    }
    std::unique_ptr<Stream> stream;
    if (FAILED(Stream::Open(kernel, "/dev/video0", format, stream)))
        return;
    for (int i = 0; i < 8 && more(); ++i) {
        Stream::Frame frame;
        const Stream::Result r = stream->Next(0, frame);
        if (r == Stream::Result::Frame && frame.size != FrameBytes(format))
            __builtin_trap();
        if (r == Stream::Result::Lost || r == Stream::Result::Failed)
            break;
    }
}

} // namespace Devices::V4l2::Fuzz
