// Arbitrary text through the timeline lists, the reader and the whole
// preparation; media queries are answered from the paths' own text.
#include "timeline/production/production_test_support.h"
#include "timeline/production/timeline_preparation.h"
#include "timeline/production/timeline_xml_reader.h"

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/win32/text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Static, so one provider is built at the first input and serves the later ones too.
    static const ProductionTest::PathTextProvider provider;
    // GDI+ has to be started before the reader opens an image element's bitmap; the static
    // initializer does this once per process, not once per input.
    static ULONG_PTR gdiplus = [] {
        ULONG_PTR token = 0;
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&token, &input, nullptr);
        return token;
    }();
    (void)gdiplus;
    // The input has no terminating zero, so its length must be passed along.
    const CString text = Win32::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<CTimelineString> list;
    ReadTimelineXmlList(list, text, 0);
    CTimelineErrorList errors;
    for (const CTimelineString& entry : list) {
        // A fresh model for each entry keeps one timeline's tracks out of the next.
        CTimelineModel model;
        CTimelineXmlReader(model).ReadTimelineXml(entry.text, 0, 1);
        PrepareTimelineModel(model, TimelineErrorSink{&errors, nullptr, nullptr});
        // The queries run on the prepared model and their results are dropped; what counts is that
        // they return.
        GetEndTime(model);
        UsesScreenCodec(model);
        int rate = 0, channels = 0;
        GetVideoClipMediaFormat(model, rate, channels);
        for (const auto& track : model.videoTracks)
            for (const CVideoTrackSize& box : track->boxes) {
                RECT r;
                box.GetRect(r, 0, &box, 320, 240);
            }
    }
    return 0;
}
