// The .prx subset: profile, streamconfig, videomediaprops, wmmediatype,
// videoinfoheader with rcsource, rctarget and bitmapinfoheader, and
// waveformatex. Unknown elements and attributes are ignored; names compare
// without case.

#include "platform/wmf/profile_data.h"

#include "platform/win32/text.h"
#include "platform/xml/bounded_xml.h"

#include <log4cxx/logger.h>
#include <tinyxml.h>

#include <cstring>
#include <optional>
#include <strings.h>

namespace Wmf {
namespace {

log4cxx::LoggerPtr PrxParserLog() { return log4cxx::Logger::getLogger("Wmf.Profile"); }

// Thrown by the helpers below and caught only in ParseProfile, which logs the reason and returns
// E_INVALIDARG. It does not derive from std::exception, so it needs its own handler there.
struct Refusal {
    std::string reason;
};

// The deepest element nesting of an XML text, without building a tree (the
// tree builder recurses per level); stops counting past limit.
int NestingDepth(const std::string& text, int limit)
{
    // depth is the number of elements open at the current position and deepest its highest value
    // so far. For <a><b/></a> the result is 1, because a self-closing tag opens no level.
    int depth = 0, deepest = 0;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        // Searches from the opening marker and leaves at just past the end marker. Without an end
        // marker, at moves to the end of the text, where the outer loop finds no further '<' and
        // stops.
        auto skipTo = [&](const char* end) {
            const std::size_t found = text.find(end, at);
            at = found == std::string::npos ? text.size() : found + std::strlen(end);
        };
        // The longer markers must be tested before the plain "<!" below. Otherwise the first '>'
        // inside a comment or CDATA section would end the skip, and the text after it would be
        // counted as tags.
        if (text.compare(at, 4, "<!--") == 0) {
            skipTo("-->");
        } else if (text.compare(at, 9, "<![CDATA[") == 0) {
            skipTo("]]>");
        } else if (text.compare(at, 2, "<?") == 0) {
            skipTo("?>");
        } else if (text.compare(at, 2, "<!") == 0) {
            skipTo(">");
        } else if (text.compare(at, 2, "</") == 0) {
            --depth;
            skipTo(">");
        } else {
            // Inside a quoted attribute value a '>' does not end the tag and the other kind of
            // quote is plain text, so <a b="x>y"> is read as one tag.
            char quote = 0;
            std::size_t i = at + 1;
            for (; i < text.size(); ++i) {
                const char c = text[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            // The tag is never closed. The scan ends here and the tag adds no level.
            if (i >= text.size())
                break;
            // The short circuit matters: depth rises only when the tag does not end in "/>", as
            // such a tag has no closing tag to lower it again.
            if (text[i - 1] != '/' && ++depth > deepest) {
                deepest = depth;
                // deepest grows by one at a time, so the early result is limit + 1, which is
                // enough for the caller's comparison.
                if (deepest > limit)
                    return deepest;
            }
            at = i + 1;
        }
    }
    return deepest;
}

bool NameIs(const TiXmlElement& element, const char* name) { return strcasecmp(element.Value(), name) == 0; }

// The first match in document order wins. Null means absent, while an attribute that is present
// but empty gives "". The text belongs to the element's document and must not be used after the
// document is gone.
const char* Attribute(const TiXmlElement& element, const char* name)
{
    for (const TiXmlAttribute* attribute = element.FirstAttribute(); attribute; attribute = attribute->Next())
        if (strcasecmp(attribute->Name(), name) == 0)
            return attribute->Value();
    return nullptr;
}

// Looks at direct children only and returns the first match; later siblings of the same name are
// ignored. The element stays owned by the document.
const TiXmlElement* Child(const TiXmlElement& element, const char* name)
{
    for (const TiXmlElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement())
        if (NameIs(*child, name))
            return child;
    return nullptr;
}

// A decimal number (or 0x hex) within [low, high]; the fallback when absent.
std::int64_t Number(const TiXmlElement& element, const char* name, std::int64_t low, std::int64_t high,
                    std::int64_t fallback)
{
    // Absent and empty are treated alike. The fallback is not checked against the range, which
    // lets ParseStream pass 0 for a number whose range starts at 1 and so recognise a missing
    // attribute.
    const char* text = Attribute(element, name);
    if (!text || !*text)
        return fallback;
    // strtoll reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would look like an overflow.
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the radix from the prefix: "10" gives 10, "0x10" gives 16 and "010" gives 8.
    const long long value = std::strtoll(text, &end, 0);
    // end must have reached the terminator, so text with a tail such as "12px" is refused instead
    // of being read as 12.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        throw Refusal{std::string(element.Value()) + "." + name + " is out of range: " + text};
    return value;
}

// A 32-bit value; "-1" stands for 0xFFFFFFFF as the format writes it.
DWORD Unsigned32(const TiXmlElement& element, const char* name, DWORD fallback)
{
    // The range check runs in 64 bits, so 0 to 4294967295 fit beside -1, and -2 is refused. The
    // mask then turns -1 into 4294967295 and leaves the other values as they are.
    return static_cast<DWORD>(Number(element, name, -1, 0xFFFFFFFFLL, fallback) & 0xFFFFFFFF);
}

// Takes the 36-character form with or without braces. An absent attribute gives the all-zero GUID
// unless required is set; a malformed one is refused in both cases.
GUID Guid(const TiXmlElement& element, const char* name, bool required)
{
    const char* text = Attribute(element, name);
    if (!text) {
        if (required)
            throw Refusal{std::string(element.Value()) + "." + name + " is missing"};
        return GUID{};
    }
    std::string value(text);
    // 38 characters are the 36 of the bare form and two braces. A brace on one side only leaves a
    // wrong length or a wrong character, which the checks below refuse.
    if (value.size() == 38 && value.front() == '{' && value.back() == '}')
        value = value.substr(1, 36);
    if (value.size() != 36)
        throw Refusal{std::string(element.Value()) + "." + name + " is no GUID"};
    // Every position is checked before any conversion, so stoull below sees only hex digits and
    // can neither throw nor stop early.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? value[i] != '-' : !std::isxdigit(static_cast<unsigned char>(value[i])))
            throw Refusal{std::string(element.Value()) + "." + name + " is no GUID"};
    }
    auto hex = [&](std::size_t from, std::size_t count) {
        return std::stoull(value.substr(from, count), nullptr, 16);
    };
    GUID guid{};
    // The first three groups are read as whole numbers, while Data4 takes its eight bytes in the
    // order of the text.
    guid.Data1 = static_cast<DWORD>(hex(0, 8));
    guid.Data2 = static_cast<WORD>(hex(9, 4));
    guid.Data3 = static_cast<WORD>(hex(14, 4));
    guid.Data4[0] = static_cast<BYTE>(hex(19, 2));
    guid.Data4[1] = static_cast<BYTE>(hex(21, 2));
    // The last twelve digits start at offset 24: i = 0 puts characters 24 and 25 into Data4[2],
    // and i = 5 puts 34 and 35 into Data4[7].
    for (int i = 0; i < 6; ++i)
        guid.Data4[2 + i] = static_cast<BYTE>(hex(24 + static_cast<std::size_t>(i) * 2, 2));
    return guid;
}

std::wstring Text(const TiXmlElement& element, const char* name)
{
    const char* text = Attribute(element, name);
    return text ? Win32::WideFromUtf8(text) : std::wstring();
}

// A missing element or edge counts as 0, so a header without rcsource or rctarget gets an empty
// rectangle and is not refused.
RECT Rectangle(const TiXmlElement* element)
{
    RECT rect{};
    if (!element)
        return rect;
    rect.left = static_cast<LONG>(Number(*element, "left", 0, kMaxFrameSide, 0));
    rect.top = static_cast<LONG>(Number(*element, "top", 0, kMaxFrameSide, 0));
    rect.right = static_cast<LONG>(Number(*element, "right", 0, kMaxFrameSide, 0));
    rect.bottom = static_cast<LONG>(Number(*element, "bottom", 0, kMaxFrameSide, 0));
    return rect;
}

// bicompression: a FOURCC of four characters, or a number.
DWORD Compression(const TiXmlElement& element)
{
    const char* text = Attribute(element, "bicompression");
    if (!text || !*text)
        return 0;
    // The first character goes into the lowest byte: "WMV2" becomes 0x32564D57. Text that starts
    // with a digit, such as "0x10", is left to the number path below. The casts through unsigned
    // char keep bytes above 0x7F from being sign-extended.
    if (std::strlen(text) == 4 && !std::isdigit(static_cast<unsigned char>(text[0])))
        return static_cast<DWORD>(static_cast<unsigned char>(text[0])) |
               (static_cast<DWORD>(static_cast<unsigned char>(text[1])) << 8) |
               (static_cast<DWORD>(static_cast<unsigned char>(text[2])) << 16) |
               (static_cast<DWORD>(static_cast<unsigned char>(text[3])) << 24);
    return Unsigned32(element, "bicompression", 0);
}

// Fills a zeroed VIDEOINFOHEADER and copies its bytes into stream.format. formatType is set along
// with them, because readers of the block rely on it to know which structure the bytes hold.
void ParseVideoFormat(const TiXmlElement& header, StreamData& stream)
{
    VIDEOINFOHEADER video{};
    video.rcSource = Rectangle(Child(header, "rcsource"));
    video.rcTarget = Rectangle(Child(header, "rctarget"));
    video.dwBitRate = Unsigned32(header, "dwbitrate", 0);
    video.dwBitErrorRate = Unsigned32(header, "dwbiterrorrate", 0);
    // Times are in 100 ns units, so the upper bound of 36,000,000,000 is one hour.
    video.AvgTimePerFrame = Number(header, "avgtimeperframe", 0, 10000000LL * 3600, 0);
    const TiXmlElement* bitmap = Child(header, "bitmapinfoheader");
    if (!bitmap)
        throw Refusal{"videoinfoheader has no bitmapinfoheader"};
    BITMAPINFOHEADER& bmi = video.bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    // A width or height of 0 is accepted, which allows a profile to leave the frame size open. A
    // negative height is accepted too, as bitmap headers use it for top-down rows.
    bmi.biWidth = static_cast<LONG>(Number(*bitmap, "biwidth", 0, kMaxFrameSide, 0));
    bmi.biHeight = static_cast<LONG>(Number(*bitmap, "biheight", -kMaxFrameSide, kMaxFrameSide, 0));
    bmi.biPlanes = static_cast<WORD>(Number(*bitmap, "biplanes", 0, 1, 1));
    bmi.biBitCount = static_cast<WORD>(Number(*bitmap, "bibitcount", 0, 32, 24));
    bmi.biCompression = Compression(*bitmap);
    bmi.biSizeImage = Unsigned32(*bitmap, "bisizeimage", 0);
    bmi.biXPelsPerMeter = static_cast<LONG>(Number(*bitmap, "bixpelspermeter", 0, 0x7FFFFFFF, 0));
    bmi.biYPelsPerMeter = static_cast<LONG>(Number(*bitmap, "biypelspermeter", 0, 0x7FFFFFFF, 0));
    bmi.biClrUsed = Unsigned32(*bitmap, "biclrused", 0);
    bmi.biClrImportant = Unsigned32(*bitmap, "biclrimportant", 0);
    stream.formatType = WMFORMAT_VideoInfo;
    stream.format.resize(sizeof video);
    std::memcpy(stream.format.data(), &video, sizeof video);
}

// The format block is a WAVEFORMATEX followed directly by the codec bytes, and cbSize must equal
// the number of those bytes.
void ParseWaveFormat(const TiXmlElement& element, StreamData& stream)
{
    WAVEFORMATEX wave{};
    wave.wFormatTag = static_cast<WORD>(Number(element, "wformattag", 0, 0xFFFF, 0));
    wave.nChannels = static_cast<WORD>(Number(element, "nchannels", 1, 8, 2));
    wave.nSamplesPerSec = static_cast<DWORD>(Number(element, "nsamplespersec", 1, 384000, 44100));
    wave.nAvgBytesPerSec = Unsigned32(element, "navgbytespersec", 0);
    wave.nBlockAlign = static_cast<WORD>(Number(element, "nblockalign", 0, 0xFFFF, 0));
    wave.wBitsPerSample = static_cast<WORD>(Number(element, "wbitspersample", 0, 32, 16));
    std::vector<BYTE> codecData;
    if (const char* hex = Attribute(element, "codecdata")) {
        const std::size_t length = std::strlen(hex);
        // Two digits make a byte, so the length must be even and 2048 characters are the 1024
        // bytes allowed. The bound also keeps the count within the 16-bit cbSize.
        if (length % 2 != 0 || length > 2048)
            throw Refusal{"waveformatex.codecdata is no hex text of at most 1024 bytes"};
        for (std::size_t i = 0; i < length; i += 2) {
            if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
                !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
                throw Refusal{"waveformatex.codecdata is no hex text"};
            // Both digits were checked just above, so stoul cannot fail; "0a" becomes 10.
            codecData.push_back(static_cast<BYTE>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
        }
    }
    wave.cbSize = static_cast<WORD>(codecData.size());
    stream.formatType = WMFORMAT_WaveFormatEx;
    stream.format.resize(sizeof wave + codecData.size());
    std::memcpy(stream.format.data(), &wave, sizeof wave);
    if (!codecData.empty())
        std::memcpy(stream.format.data() + sizeof wave, codecData.data(), codecData.size());
}

// Reads one streamconfig element or throws Refusal. The major type comes first, because it decides
// which format element is required further down.
StreamData ParseStream(const TiXmlElement& element)
{
    StreamData stream;
    stream.majorType = Guid(element, "majortype", true);
    if (!stream.IsVideo() && !stream.IsAudio())
        throw Refusal{"streamconfig.majortype is neither audio nor video"};
    // The fallback of 0 lies outside 1 to 63, so it can only mean that the attribute is absent or
    // empty.
    stream.number = static_cast<WORD>(Number(element, "streamnumber", 1, 63, 0));
    if (stream.number == 0)
        throw Refusal{"streamconfig.streamnumber is missing"};
    stream.name = Text(element, "streamname");
    stream.connection = Text(element, "inputname");
    stream.bitrate = Unsigned32(element, "bitrate", 0);
    stream.bufferWindow = Unsigned32(element, "bufferwindow", 0);
    if (const TiXmlElement* props = Child(element, "videomediaprops")) {
        stream.maxKeyFrameSpacing = Number(*props, "maxkeyframespacing", 0, 10000000LL * 3600, 0);
        stream.quality = static_cast<DWORD>(Number(*props, "quality", 0, 100, 0));
    }
    const TiXmlElement* type = Child(element, "wmmediatype");
    if (!type)
        throw Refusal{"streamconfig has no wmmediatype"};
    stream.subtype = Guid(*type, "subtype", true);
    stream.fixedSizeSamples = Number(*type, "bfixedsizesamples", 0, 1, 0) ? TRUE : FALSE;
    stream.temporalCompression = Number(*type, "btemporalcompression", 0, 1, 0) ? TRUE : FALSE;
    stream.sampleSize = Unsigned32(*type, "lsamplesize", 0);
    // The check on the major type above leaves only audio for the else branch.
    if (stream.IsVideo()) {
        const TiXmlElement* header = Child(*type, "videoinfoheader");
        if (!header)
            throw Refusal{"a video wmmediatype has no videoinfoheader"};
        ParseVideoFormat(*header, stream);
    } else {
        const TiXmlElement* wave = Child(*type, "waveformatex");
        if (!wave)
            throw Refusal{"an audio wmmediatype has no waveformatex"};
        ParseWaveFormat(*wave, stream);
    }
    return stream;
}

} // namespace

// profile is reset first and assigned only at the very end, so after a failure the caller holds a
// default ProfileData and never a half-read one.
HRESULT ParseProfile(std::wstring_view text, ProfileData& profile)
{
    profile = ProfileData{};
    // The byte order mark goes before the size check, so it does not count towards the limit.
    if (!text.empty() && text.front() == L'\xFEFF')
        text.remove_prefix(1);
    if (text.size() > kMaxProfileCharacters) {
        LOG4CXX_WARN(PrxParserLog(), "ParseProfile(): the profile is over 1 MiB; refused");
        return E_INVALIDARG;
    }
    const std::string utf8 = Win32::ToUtf8(text);
    // This must come before the tree is built, as the recursion it guards against happens during
    // parsing.
    if (NestingDepth(utf8, kMaxProfileDepth) > kMaxProfileDepth) {
        LOG4CXX_WARN(PrxParserLog(), "ParseProfile(): the profile nests deeper than " << kMaxProfileDepth << "; refused");
        return E_INVALIDARG;
    }
    TiXmlDocument document;
    const BoundedXml::Result parsed = BoundedXml::Parse(document, utf8, kMaxProfileDepth);
    const TiXmlElement* root = document.RootElement();
    if (!parsed || !root || !NameIs(*root, "profile")) {
        LOG4CXX_WARN(PrxParserLog(), "ParseProfile(): not a profile document"
                                   << (!parsed ? ": " + BoundedXml::Describe(parsed, document) : std::string()));
        return E_INVALIDARG;
    }
    try {
        // Collects the result apart from the caller's object, so a Refusal thrown midway leaves
        // profile empty. The name hides the XML result above for the rest of this block.
        ProfileData parsed;
        const std::int64_t version = Number(*root, "version", 0, 0x7FFFFFFF, WMT_VER_9_0);
        parsed.version = static_cast<WMT_VERSION>(version);
        parsed.name = Text(*root, "name");
        parsed.description = Text(*root, "description");
        for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
            if (!NameIs(*child, "streamconfig"))
                continue;
            // Tested before parsing, so a stream beyond the limit is refused without reading its
            // contents.
            if (parsed.streams.size() == kMaxProfileStreams)
                throw Refusal{"more than 16 streams"};
            StreamData stream = ParseStream(*child);
            // Stream numbers must be unique within a profile, since streams are also looked up and
            // removed by number.
            for (const StreamData& other : parsed.streams)
                if (other.number == stream.number)
                    throw Refusal{"two streams have the number " + std::to_string(stream.number)};
            parsed.streams.push_back(std::move(stream));
        }
        profile = std::move(parsed);
    } catch (const Refusal& refusal) {
        LOG4CXX_WARN(PrxParserLog(), "ParseProfile(): refused: " << refusal.reason);
        return E_INVALIDARG;
    } catch (const std::exception& error) {
        // Standard exceptions from inside the block, such as a failed allocation, also end as
        // E_INVALIDARG.
        LOG4CXX_WARN(PrxParserLog(), "ParseProfile(): refused: " << error.what());
        return E_INVALIDARG;
    }
    return S_OK;
}

} // namespace Wmf
