#pragma once
// The media type of a demuxed stream, as the media layers hand it out.

#include "platform/av/demuxer.h"
#include "platform/mmtypes/media_type.h"

namespace Av {

// Fills type (taken as empty; the caller frees it with FreeMediaType) for a
// video or audio stream. E_INVALIDARG for other streams, E_OUTOFMEMORY.
HRESULT MediaTypeFromStream(const StreamInfo& stream, const AVCodecParameters& parameters, AM_MEDIA_TYPE& type);

} // namespace Av
