// libFuzzer target: any text through the property and style readers.
#include "timeline/model/timeline_properties.h"

#include "platform/win32/text.h"

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string_view>

// The same text goes to all four readers, and the structs start at their defaults, so the checks
// below cover both untouched and changed values.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input has no terminating zero, so its length must travel with the pointer.
    const CString text = Win32::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    CVideoProperties video;
    ReadVideoProperties(text, video);
    CAudioProperties audio;
    ReadAudioProperties(text, audio);
    CObjectStyle style;
    CString name;
    ReadObjectStyle(text, style, name);
    ParseColorValue(text);
    // The limits hold for any input.
    if (video.framespersecond != -1 && (video.framespersecond < 1 || video.framespersecond > 50))
        __builtin_trap();
    // The defaults 80 and 50 already lie inside these ranges, so unlike the frame rate no "not
    // set" value is exempt.
    if (audio.suppression < 5 || audio.suppression > 100 || audio.aggression < 0 || audio.aggression > 100)
        __builtin_trap();
    // The search is bounded by the array, so a face name without a terminator is caught instead of
    // being read past its end.
    if (std::wmemchr(style.font.lfFaceName, L'\0', LF_FACESIZE) == nullptr)
        __builtin_trap();
    return 0;
}
