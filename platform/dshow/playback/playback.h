#pragma once
// The playback filters: the file source, the media and AVI splitters, the
// decoders, the AVI decompressor, the colour converter and the video
// renderers, registered for intelligent connect so that a media file renders
// through them.

#include "platform/dshow/filters.h"
#include "platform/ui/ui_types.h"
#include "platform/mmtypes/guid_define.h"
#include "platform/mmtypes/system_classes.h"

#include <cstdint>
#include <vector>

MM_GUID(MEDIASUBTYPE_WAVE, "E436EB8B-524F-11CE-9F53-0020AF0BA770");
MM_GUID(MEDIASUBTYPE_Asf, "3DB80F90-9412-11D1-ADED-0000F8754B99");
MM_FOURCC_GUID(MEDIASUBTYPE_WMV1, 'W', 'M', 'V', '1');
MM_FOURCC_GUID(MEDIASUBTYPE_WMV2, 'W', 'M', 'V', '2');
// MP4/MOV family streams; our own subtype.
MM_GUID(MEDIASUBTYPE_MP4, "6F1C2B3A-8E55-4C41-9B0D-5A7E3C2F1D90");

MM_GUID(CLSID_VorlaneMediaSplitter, "2B7C9E41-63A8-4F0E-8D15-7C4A90E3B621");
MM_GUID(CLSID_VorlaneVideoDecoder, "5E0A3D72-19C4-4B8B-A6F2-0D9E47B1C853");
MM_GUID(CLSID_VorlaneAudioDecoder, "8C41F0D6-2E7B-4A95-B3C8-61D05A9E4F17");
MM_GUID(CLSID_VideoMixingRenderer9, "51B4ABF3-748F-4E3B-A276-C828330E926A");
MM_GUID(CLSID_DSoundRender, "79376820-07D0-11CF-A24D-0020AFD79767");

namespace DShow {

// Registers the playback filters. Idempotent; also run when the library loads.
// Also shows the machine key "Media Type\Extensions\.avi" of the classes
// root, whose "Source Filter" names the file source.
void RegisterPlaybackFilters();
// For tests: takes the ".avi" extension key away again.
void RemoveAviExtensionKey();

// The stream subtype of a file's first bytes: Avi, WAVE, Asf, MP4 or GUID_NULL.
GUID SniffStreamSubtype(const std::uint8_t* bytes, std::size_t size);

namespace Testing {
// The last frame a video renderer showed, as RGB32 top-down rows; false for
// another filter or before any frame.
bool LastRenderedFrame(IBaseFilter* renderer, std::vector<std::uint8_t>& bgrx, int& width, int& height,
                       long& framesShown);
// Threads of video decoders opened from now on; 0: automatic (benchmarks).
void SetVideoDecoderThreads(int threads);
// The start time of the last sample a video renderer showed, and the stream
// time of the graph's clock when it showed it; false for another filter or
// before any frame.
bool LastRenderedTimes(IBaseFilter* renderer, REFERENCE_TIME& sampleStart, REFERENCE_TIME& clockTime);
// A video renderer's window; null for another filter or before its first connection.
HWND VideoWindowOf(IBaseFilter* renderer);
} // namespace Testing

} // namespace DShow
