// devices.xml: a strict reader. Every element and attribute is known, every
// value checked, so that ids and hex fields are safe in paths and keys.

#include "platform/devices/model.h"
#include "platform/devices/v4l2_kernel.h"

#include "platform/win32/text.h"
#include "platform/xml/bounded_xml.h"

#include <tinyxml.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace Devices {
namespace {

// Carries a rejection from any depth of the parser to ParseMachine, which turns it into the "line
// N: reason" text.
struct BadInput {
    int line;
    std::string reason;
};

// Throws, so a check needs no return path and may end an else branch. Call it only beneath the try
// block of ParseMachine. The row is that of the element, also when one of its attributes is at
// fault.
[[noreturn]] void Fail(const TiXmlElement& e, const std::string& reason) { throw BadInput{e.Row(), reason}; }

// Splits at any run of white space, so leading, trailing and doubled blanks do not count. Blank
// text gives an empty list, which callers must check before they use the first word.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// The length must match exactly, so empty text fails for every length the callers ask for.
bool IsHex(const std::string& text, std::size_t length)
{
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Accepts digits with an optional leading '-', which keeps out the blanks and the '+' that strtol
// would take. With at most ten characters, a value too large for long is clamped by strtol and
// then judged by the range. value is also written when it is out of range, so use it only after
// true.
bool ParseInt(const std::string& text, long min, long max, long& value)
{
    if (text.empty() || text.size() > 10)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])) && !(i == 0 && text[i] == '-' && text.size() > 1))
            return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= min && value <= max;
}

bool ParseNumber(const std::string& text, double min, double max, double& value)
{
    if (text.empty() || text.size() > 16)
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, so "440Hz" fails. NaN, which strtod can return, fails both
    // comparisons and is rejected too.
    return end && *end == 0 && value >= min && value <= max;
}

// Checks the element's attributes against the allowed ones and hands out values.
class Attributes {
public:
    // Constructing the object is itself the check: an attribute outside the list fails before any
    // value is read. Only a reference to the element is kept, so the document must outlive this
    // object.
    Attributes(const TiXmlElement& e, std::initializer_list<const char*> allowed) : m_e(e)
    {
        for (const TiXmlAttribute* a = e.FirstAttribute(); a; a = a->Next()) {
            const std::string name = a->Name();
            if (std::find_if(allowed.begin(), allowed.end(), [&](const char* n) { return name == n; }) ==
                allowed.end())
                Fail(e, "unknown attribute '" + name + "' on <" + e.ValueStr() + ">");
        }
    }
    bool Has(const char* name) const { return m_e.Attribute(name) != nullptr; }
    // A missing attribute and an empty one both give "". Use Has() where the difference matters.
    std::string Get(const char* name) const
    {
        const char* v = m_e.Attribute(name);
        return v ? v : "";
    }
    // Demands presence only. An empty value passes, so callers check the content themselves.
    std::string Required(const char* name) const
    {
        if (!Has(name))
            Fail(m_e, std::string("missing attribute '") + name + "' on <" + m_e.ValueStr() + ">");
        return Get(name);
    }
    std::wstring Name(const char* name, bool required) const
    {
        if (!Has(name)) {
            // Called only for its failure, which names the missing attribute.
            if (required)
                Required(name);
            return {};
        }
        const std::wstring text = Win32::WideFromUtf8(Get(name));
        // A name may be left out if it is optional, but once written it must not be empty. Length
        // is counted in UTF-16 units, so a character above 0xFFFF takes two.
        if (text.empty() || Win32::Utf16Length(text) > kMaxNameUnits)
            Fail(m_e, std::string("'") + name + "' must be 1 to 256 characters");
        // Rejects the control ranges below 0x20 and from 0x7F to 0x9F. The character 0xA0 is
        // allowed.
        for (wchar_t c : text)
            if (c < 0x20 || (c >= 0x7F && c < 0xA0))
                Fail(m_e, std::string("'") + name + "' holds a control character");
        return text;
    }
    std::string Hex(const char* name, std::size_t length) const
    {
        if (!Has(name))
            return {};
        const std::string v = Get(name);
        if (!IsHex(v, length))
            Fail(m_e, std::string("'") + name + "' must be " + std::to_string(length) + " hex digits");
        // Folding to lower case lets later code compare these fields as plain text: "F0F0" becomes
        // "f0f0". An empty result means that the attribute was absent, which is what makes
        // VendorId and ProductId fall back to a hash.
        return Lower(v);
    }
    bool Flag(const char* name, bool fallback) const
    {
        if (!Has(name))
            return fallback;
        const std::string v = Get(name);
        if (v != "0" && v != "1")
            Fail(m_e, std::string("'") + name + "' must be 0 or 1");
        return v == "1";
    }
    // The fallback is not held to the range, so a caller can pick one outside it to mark "not
    // given", as the vfw index does with -1 for 0 to 9.
    long Int(const char* name, long min, long max, long fallback) const
    {
        if (!Has(name))
            return fallback;
        long value = 0;
        if (!ParseInt(Get(name), min, max, value))
            Fail(m_e, std::string("'") + name + "' out of range");
        return value;
    }

private:
    const TiXmlElement& m_e;
};

// Ids go into "id:mi" references and into hashed names with ':' or '#' added, so neither character
// may be allowed here. Case is kept, and "Cam" and "cam" are different ids.
bool ValidId(const std::string& id)
{
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// The first word picks the form, and the word count is part of each match, so surplus words end up
// in the final failure. "tone 440 -12" sets hz to 440 and db to -12. A pulse source has no text
// form and comes only from the child element.
Signal ParseSignal(const TiXmlElement& e, const std::string& text)
{
    const std::vector<std::string> w = Words(text);
    Signal s;
    if (w.empty())
        Fail(e, "empty signal");
    if (w[0] == "silence" && w.size() == 1)
        s.type = Signal::Type::Silence;
    else if (w[0] == "tone" && w.size() == 3 && ParseNumber(w[1], 1, 96000, s.hz) && ParseNumber(w[2], -120, 0, s.db))
        s.type = Signal::Type::Tone;
    else if (w[0] == "noise" && w.size() == 2 && ParseNumber(w[1], -120, 0, s.db))
        s.type = Signal::Type::Noise;
    else if (w[0] == "level" && w.size() >= 2 && w.size() <= 1025) {
        // The count includes the keyword, so 1025 words mean at most 1024 levels.
        s.type = Signal::Type::Level;
        for (std::size_t i = 1; i < w.size(); ++i) {
            long v = 0;
            if (!ParseInt(w[i], 0, 100, v))
                Fail(e, "signal levels are 0 to 100");
            s.levels.push_back(static_cast<int>(v));
        }
    } else if (w[0] == "script" && w.size() == 2) {
        // The file name is a single word and so cannot hold blanks. Whether the file exists is not
        // checked here.
        s.type = Signal::Type::Script;
        s.file = w[1];
    } else
        Fail(e, "unknown signal '" + text + "'");
    return s;
}

// <signal type="pulse" source="NAME"/>, the one child a sound source may have.
void ParseSignalElement(const TiXmlElement& parent, Signal& signal)
{
    // Without a child the signal stays as the attribute, if any, left it. A child takes precedence
    // over the attribute.
    const TiXmlElement* c = parent.FirstChildElement();
    if (!c)
        return;
    if (c->ValueStr() != "signal" || c->NextSiblingElement())
        Fail(*c, "unknown element in <" + parent.ValueStr() + ">");
    Attributes a(*c, {"type", "source"});
    if (a.Required("type") != "pulse")
        Fail(*c, "signal type must be 'pulse'");
    const std::string source = a.Required("source");
    // The length is counted in bytes. Bytes from 0x80 up pass, so names in UTF-8 are accepted.
    if (source.empty() || source.size() > kMaxNameUnits ||
        std::any_of(source.begin(), source.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; }))
        Fail(*c, "'source' must be 1 to 256 characters without control characters");
    // Starting afresh drops a tone, level or file that the attribute had set.
    signal = Signal{};
    signal.type = Signal::Type::Pulse;
    signal.source = source;
}

// Of these forms "x11" is open to monitors only; for a camera it falls through to the failure.
Picture ParsePicture(const TiXmlElement& e, const std::string& text, bool monitor)
{
    const std::vector<std::string> w = Words(text);
    Picture p;
    if (w.size() == 1 && w[0] == "grid")
        p.type = Picture::Type::Grid;
    else if (w.size() == 1 && w[0] == "x11" && monitor)
        p.type = Picture::Type::X11;
    else if (w.size() == 2 && w[0] == "solid" && w[1].size() == 7 && w[1][0] == '#' && IsHex(w[1].substr(1), 6)) {
        p.type = Picture::Type::Solid;
        // The '#' is skipped and the six digits read as one number, so "solid #ff8000" gives
        // 0xFF8000.
        p.rgb = static_cast<std::uint32_t>(std::strtoul(w[1].c_str() + 1, nullptr, 16));
    } else if (w.size() == 2 && w[0] == "image") {
        p.type = Picture::Type::Image;
        p.file = w[1];
    } else
        Fail(e, "unknown picture '" + text + "'");
    return p;
}

VideoFormat ParseVideoFormat(const TiXmlElement& e)
{
    Attributes a(e, {"subtype", "size", "fps"});
    VideoFormat f;
    f.subtype = a.Required("subtype");
    if (f.subtype.empty() || f.subtype.size() > 8 ||
        !std::all_of(f.subtype.begin(), f.subtype.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        Fail(e, "bad subtype");
    const std::string size = a.Required("size");
    const std::size_t x = size.find('x');
    long w = 0, h = 0;
    // "640x480" splits at the first 'x'. A second 'x' would land in the height, which ParseInt
    // then rejects. The tests for even sides run last, when both numbers are known to be valid.
    if (x == std::string::npos || !ParseInt(size.substr(0, x), 48, 4096, w) ||
        !ParseInt(size.substr(x + 1), 32, 2304, h) || (w % 2) || (h % 2))
        Fail(e, "size must be even, 48x32 to 4096x2304");
    f.width = static_cast<int>(w);
    f.height = static_cast<int>(h);
    const std::vector<std::string> rates = Words(a.Required("fps"));
    if (rates.empty() || rates.size() > 16)
        Fail(e, "fps must list 1 to 16 rates");
    // Rates keep the order of the file, and repeated ones are not merged.
    for (const std::string& r : rates) {
        long v = 0;
        if (!ParseInt(r, 1, 240, v))
            Fail(e, "fps must be 1 to 240");
        f.fps.push_back(static_cast<int>(v));
    }
    return f;
}

std::vector<AudioFormat> ParseAudioFormats(const TiXmlElement& e, const std::string& text)
{
    std::vector<AudioFormat> formats;
    const std::vector<std::string> words = Words(text);
    if (words.empty() || words.size() > 32)
        Fail(e, "formats must list 1 to 32 formats");
    for (const std::string& word : words) {
        const std::size_t s1 = word.find('/');
        // Without a first slash the second counts as missing too, so one test covers both. For
        // "44100/2/16" the slashes are at 5 and 7, which gives "44100", "2" and "16". A fourth
        // part would stay in the bits text and fail there.
        const std::size_t s2 = s1 == std::string::npos ? s1 : word.find('/', s1 + 1);
        long rate = 0, channels = 0, bits = 0;
        if (s2 == std::string::npos || !ParseInt(word.substr(0, s1), 8000, 192000, rate) ||
            !ParseInt(word.substr(s1 + 1, s2 - s1 - 1), 1, 8, channels) || !ParseInt(word.substr(s2 + 1), 8, 32, bits) ||
            bits % 8)
            Fail(e, "bad audio format '" + word + "'");
        formats.push_back({static_cast<DWORD>(rate), static_cast<WORD>(channels), static_cast<WORD>(bits)});
    }
    return formats;
}

// <picture type="v4l2" device="/dev/videoN"/>: a camera recording a capture node.
void ParsePictureElement(const TiXmlElement& e, Function& video, bool attribute)
{
    Attributes a(e, {"type", "device"});
    if (a.Required("type") != "v4l2")
        Fail(e, "picture type must be 'v4l2'");
    // The type can only be V4l2 here if an earlier <picture> element set it, since the attribute
    // has no such form. So both a second element and an element beside the attribute are refused.
    if (attribute || video.picture.type == Picture::Type::V4l2)
        Fail(e, "a camera has one picture");
    const std::string device = a.Required("device");
    if (!V4l2::ValidNodePath(device))
        Fail(e, "'device' must be a device node under /dev/");
    video.picture = Picture{};
    video.picture.type = Picture::Type::V4l2;
    video.picture.device = device;
}

// Reads the <format> children of a video source. Only usb cameras pass pictures as true; for the
// other callers a <picture> child is an unknown element.
void ParseFormats(const TiXmlElement& parent, Function& video, bool pictureAttribute = false, bool pictures = false)
{
    for (const TiXmlElement* c = parent.FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (pictures && c->ValueStr() == "picture") {
            ParsePictureElement(*c, video, pictureAttribute);
            continue;
        }
        if (c->ValueStr() != "format")
            Fail(*c, "unknown element <" + c->ValueStr() + "> in <" + parent.ValueStr() + ">");
        if (video.videoFormats.size() >= 256)
            Fail(*c, "too many formats");
        video.videoFormats.push_back(ParseVideoFormat(*c));
    }
}

void ParseUsb(const TiXmlElement& e, Device& d)
{
    // BusPath and EndpointId use mi to tell the functions of a device apart, so each may occur
    // only once. Hex() has folded the case by then, which makes "0A" and "0a" duplicates.
    std::set<std::string> mis;
    for (const TiXmlElement* c = e.FirstChildElement(); c; c = c->NextSiblingElement()) {
        Function f;
        const bool video = c->ValueStr() == "video";
        if (!video && c->ValueStr() != "audio")
            Fail(*c, "unknown element <" + c->ValueStr() + "> in <usb>");
        if (video) {
            Attributes a(*c, {"mi", "name", "classname", "whiteBalance", "picture", "present"});
            f.medium = Medium::Video;
            f.mi = a.Hex("mi", 2);
            f.name = a.Name("name", true);
            f.className = a.Name("classname", false);
            f.listed = a.Flag("present", true);
            if (a.Has("picture"))
                f.picture = ParsePicture(*c, a.Get("picture"), false);
            if (a.Has("whiteBalance")) {
                const std::vector<std::string> w = Words(a.Get("whiteBalance"));
                long v = 0, lo = 0, hi = 0;
                // The order is value, min, max. "4600 2800 6500 auto" passes because 2800 <= 4600
                // <= 6500. The word count is tested first, so the indexing stays within the list.
                if (w.size() < 3 || w.size() > 4 || !ParseInt(w[0], 1000, 20000, v) || !ParseInt(w[1], 1000, 20000, lo) ||
                    !ParseInt(w[2], 1000, 20000, hi) || lo > v || v > hi || (w.size() == 4 && w[3] != "auto"))
                    Fail(*c, "whiteBalance is 'value min max [auto]'");
                f.whiteBalance = {true, static_cast<int>(v), static_cast<int>(lo), static_cast<int>(hi), w.size() == 4};
            }
            ParseFormats(*c, f, a.Has("picture"), true);
        } else {
            Attributes a(*c, {"mi", "name", "card", "formats", "signal", "present"});
            f.medium = Medium::Audio;
            f.mi = a.Hex("mi", 2);
            f.name = a.Name("name", true);
            f.listed = a.Flag("present", true);
            f.card = a.Get("card");
            // Only the form of the id is checked here. The card may come later in the file, so
            // CheckReferences looks it up at the end.
            if (a.Has("card") && !ValidId(f.card))
                Fail(*c, "bad card id");
            // Without the attribute a microphone offers 44100 Hz, stereo, 16 bits.
            f.audioFormats = ParseAudioFormats(*c, a.Has("formats") ? a.Get("formats") : "44100/2/16");
            if (a.Has("signal"))
                f.signal = ParseSignal(*c, a.Get("signal"));
            ParseSignalElement(*c, f.signal);
        }
        // Hex() returns empty text for a missing attribute, so this one test makes mi mandatory
        // for video and audio alike.
        if (f.mi.empty())
            Fail(*c, "missing attribute 'mi'");
        if (!mis.insert(f.mi).second)
            Fail(*c, "duplicate mi " + f.mi);
        d.functions.push_back(std::move(f));
    }
    if (d.functions.empty())
        Fail(e, "a usb device needs a function");
    // Puts the functions in mi order whatever order the file has, and interface notices follow it.
    // Comparing as text works because mi is two lower-case hex digits, and digits sort before
    // letters.
    std::stable_sort(d.functions.begin(), d.functions.end(), [](const Function& a, const Function& b) { return a.mi < b.mi; });
}

// The tag picks the kind, the allowed attributes and the child elements. Each branch builds its
// Attributes first, so unknown ones are refused before any value is read. References to other
// devices are left to CheckReferences.
Device ParseDevice(const TiXmlElement& e)
{
    const std::string tag = e.ValueStr();
    Device d;
    auto common = [&](const Attributes& a) {
        d.id = a.Required("id");
        if (!ValidId(d.id))
            Fail(e, "bad id '" + d.id + "'");
        d.listed = a.Flag("present", true);
    };
    // For kinds with a single video function, which takes the device's own name. Its mi stays
    // empty.
    auto single = [&](const Attributes& a) {
        Function f;
        f.medium = Medium::Video;
        f.name = d.name = a.Name("name", true);
        ParseFormats(e, f);
        d.functions.push_back(std::move(f));
    };
    if (tag == "usb") {
        d.kind = Kind::Usb;
        Attributes a(e, {"id", "vid", "pid", "serial", "inst", "name", "present"});
        common(a);
        d.vid = a.Hex("vid", 4);
        d.pid = a.Hex("pid", 4);
        d.serial = a.Get("serial");
        // The serial keeps its case here; the usb parent functions change it as they need. An
        // empty one is refused, as empty stands for "derive it from the id".
        if (a.Has("serial") && (d.serial.empty() || d.serial.size() > 64 ||
                                !std::all_of(d.serial.begin(), d.serial.end(),
                                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })))
            Fail(e, "serial must be 1 to 64 letters and digits");
        d.name = a.Name("name", false);
        d.inst = a.Get("inst");
        ParseUsb(e, d);
    } else if (tag == "dv" || tag == "hdv") {
        d.kind = tag == "dv" ? Kind::Dv : Kind::Hdv;
        Attributes a(e, {"id", "vid", "pid", "inst", "name", "present"});
        common(a);
        d.vid = a.Hex("vid", 4);
        d.pid = a.Hex("pid", 4);
        d.inst = a.Get("inst");
        single(a);
    } else if (tag == "analog") {
        d.kind = Kind::Analog;
        Attributes a(e, {"id", "ven", "dev", "inst", "name", "present"});
        common(a);
        // The PCI attributes "ven" and "dev" land in the same fields as vid and pid, so VendorId
        // and ProductId serve this kind too.
        d.vid = a.Hex("ven", 4);
        d.pid = a.Hex("dev", 4);
        d.inst = a.Get("inst");
        Function f;
        f.name = d.name = a.Name("name", true);
        for (const TiXmlElement* c = e.FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (c->ValueStr() == "format") {
                f.videoFormats.push_back(ParseVideoFormat(*c));
                continue;
            }
            if (c->ValueStr() != "input")
                Fail(*c, "unknown element <" + c->ValueStr() + "> in <analog>");
            Attributes ia(*c, {"type", "audio"});
            CrossbarInput in{ia.Required("type"), ia.Get("audio")};
            if (in.type != "composite" && in.type != "svideo" && in.type != "tuner")
                Fail(*c, "unknown input type '" + in.type + "'");
            // The audio attribute may be left out, but if it is written it must name a known
            // source; an empty value is refused.
            if (ia.Has("audio") && in.audio != "line" && in.audio != "tuner")
                Fail(*c, "unknown input audio '" + in.audio + "'");
            if (d.inputs.size() >= 16)
                Fail(*c, "too many inputs");
            d.inputs.push_back(in);
        }
        d.functions.push_back(std::move(f));
    } else if (tag == "filter" || tag == "vfw") {
        d.kind = tag == "filter" ? Kind::Filter : Kind::Vfw;
        // "index" is allowed for vfw only, so on a filter it fails as an unknown attribute.
        Attributes a(e, tag == "vfw" ? std::initializer_list<const char*>{"id", "name", "index", "present"}
                                     : std::initializer_list<const char*>{"id", "name", "present"});
        common(a);
        if (tag == "vfw")
            d.vfwIndex = static_cast<int>(a.Int("index", 0, 9, -1));
        single(a);
    } else if (tag == "card") {
        d.kind = Kind::Card;
        Attributes a(e, {"id", "name", "product", "present"});
        common(a);
        d.name = a.Name("name", true);
        d.product = a.Name("product", false);
        for (const TiXmlElement* c = e.FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (c->ValueStr() != "line")
                Fail(*c, "unknown element <" + c->ValueStr() + "> in <card>");
            Attributes la(*c, {"dst", "type", "name", "device", "selected", "short", "channels", "volume", "sink"});
            CardLine line;
            line.dst = la.Required("dst");
            line.type = la.Required("type");
            line.name = la.Name("name", true);
            line.device = la.Get("device");
            line.selected = la.Flag("selected", false);
            line.shortName = la.Name("short", false);
            if (la.Has("channels")) {
                long channels = 0;
                if (!ParseInt(la.Get("channels"), 1, 8, channels))
                    Fail(*c, "channels are 1 to 8");
                line.channels = static_cast<int>(channels);
            }
            if (la.Has("volume")) {
                const std::vector<std::string> v = Words(la.Get("volume"));
                // Each bound builds on the value parsed before it, so the order matters: max must
                // exceed min, the step must fit into the span, and the value must lie between the
                // two. "0 100 10 50" passes, while a min of 65535 leaves no valid max.
                if (v.size() != 4 || !ParseInt(v[0], 0, 65535, line.volumeMin) ||
                    !ParseInt(v[1], line.volumeMin + 1, 65535, line.volumeMax) ||
                    !ParseInt(v[2], 1, line.volumeMax - line.volumeMin, line.volumeStep) ||
                    !ParseInt(v[3], line.volumeMin, line.volumeMax, line.volumeValue))
                    Fail(*c, "volume must be 'min max step value' within 0 to 65535");
                line.hasVolume = true;
            }
            static const char* kDsts[] = {"wavein", "speakers", "headphones", "digital"};
            if (std::none_of(std::begin(kDsts), std::end(kDsts), [&](const char* t) { return line.dst == t; }))
                Fail(*c, "unknown line dst '" + line.dst + "'");
            static const char* kTypes[] = {"microphone", "line", "stereomix", "cd", "aux", "wave",
                                           "speakers", "headphones", "digital"};
            if (std::none_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return line.type == t; }))
                Fail(*c, "unknown line type '" + line.type + "'");
            if (la.Has("device")) {
                const std::size_t colon = line.device.find(':');
                if (colon == std::string::npos || !ValidId(line.device.substr(0, colon)) ||
                    !IsHex(line.device.substr(colon + 1), 2))
                    Fail(*c, "device must be 'id:mi'");
                // Only the mi part is folded, so "mic:0A" becomes "mic:0a". CheckReferences
                // compares it as text with an mi that Hex() has folded, while the case of the id
                // counts.
                line.device = line.device.substr(0, colon + 1) + Lower(line.device.substr(colon + 1));
            }
            if (la.Has("sink")) {
                line.sink = la.Get("sink");
                // A "wavein" line belongs to recording, so it is refused here even if the sink's
                // name is valid.
                if (line.dst == "wavein")
                    Fail(*c, "only a playback line may name a sink");
                if (line.sink.empty() || line.sink.size() > kMaxNameUnits ||
                    std::any_of(line.sink.begin(), line.sink.end(),
                                [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; }))
                    Fail(*c, "'sink' must be 1 to 256 characters without control characters");
            }
            if (d.lines.size() >= 64)
                Fail(*c, "too many lines");
            d.lines.push_back(line);
        }
    } else if (tag == "loopback") {
        d.kind = Kind::Loopback;
        Attributes a(e, {"id", "card", "signal", "name", "present"});
        common(a);
        d.card = a.Required("card");
        if (!ValidId(d.card))
            Fail(e, "bad card id");
        d.name = a.Name("name", false);
        // The attribute is read first and a <signal> child may then replace it.
        if (a.Has("signal"))
            d.signal = ParseSignal(e, a.Get("signal"));
        ParseSignalElement(e, d.signal);
    } else if (tag == "monitor") {
        d.kind = Kind::Monitor;
        Attributes a(e, {"id", "rect", "primary", "dpi", "adapter", "picture", "name", "present"});
        common(a);
        d.name = a.Name("name", false);
        const std::vector<std::string> r = Words(a.Required("rect"));
        long v[4] = {};
        if (r.size() != 4)
            Fail(e, "rect is 'left top right bottom'");
        // Coordinates may be negative, which allows a monitor to the left of or above the origin.
        for (int i = 0; i < 4; ++i)
            if (!ParseInt(r[static_cast<std::size_t>(i)], -32768, 32767, v[i]))
                Fail(e, "rect out of range");
        // The differences also catch swapped corners: "100 0 0 100" has a width of -100.
        if (v[2] - v[0] < 48 || v[3] - v[1] < 32)
            Fail(e, "rect too small");
        d.rect = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[2]), static_cast<LONG>(v[3])};
        d.primary = a.Flag("primary", false);
        d.dpi = static_cast<int>(a.Int("dpi", 48, 960, 96));
        d.adapter = static_cast<int>(a.Int("adapter", 0, 15, 0));
        // Without the attribute a monitor shows the desktop, a type that has no text form.
        d.picture.type = Picture::Type::Desktop;
        if (a.Has("picture"))
            d.picture = ParsePicture(e, a.Get("picture"), true);
    } else
        Fail(e, "unknown element <" + tag + ">");
    // The kinds named here deal with their children themselves, which leaves only monitors to be
    // refused any child. A new kind that reads children must be added to this list.
    if (d.kind != Kind::Usb && d.kind != Kind::Analog && d.kind != Kind::Dv && d.kind != Kind::Hdv &&
        d.kind != Kind::Filter && d.kind != Kind::Vfw && d.kind != Kind::Card && d.kind != Kind::Loopback &&
        e.FirstChildElement())
        Fail(*e.FirstChildElement(), "unknown element in <" + tag + ">");
    // The instance goes into the bus path as written, so '#' and '\' must stay out, while '&' is
    // allowed as in derived ones. Empty text passes and makes Instance() derive one.
    if (!d.inst.empty() && (d.inst.size() > 64 || !std::all_of(d.inst.begin(), d.inst.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '&' || c == '_';
        })))
        Fail(e, "inst must be letters, digits, '&' or '_'");
    return d;
}

// Runs after all devices are parsed, so a reference may point forward in the file.
void CheckReferences(const Machine& m, const TiXmlElement& root)
{
    auto isCard = [&](const std::string& id) {
        const Device* d = m.Find(id);
        return d && d->kind == Kind::Card;
    };
    int index = 0;
    for (const TiXmlElement* e = root.FirstChildElement(); e; e = e->NextSiblingElement(), ++index) {
        // ParseMachine adds one device per child element in document order. The index relies on
        // that to pair a device with the element whose row an error reports.
        const Device& d = m.devices[static_cast<std::size_t>(index)];
        for (const Function& f : d.functions)
            if (!f.card.empty() && !isCard(f.card))
                Fail(*e, "unknown card '" + f.card + "'");
        if (d.kind == Kind::Loopback && !isCard(d.card))
            Fail(*e, "unknown card '" + d.card + "'");
        for (const CardLine& line : d.lines) {
            if (line.device.empty())
                continue;
            // ParseDevice has made sure of the colon. "mic:00" looks up the device "mic" and wants
            // an audio function with mi "00", so the mi of a camera is refused.
            const std::size_t colon = line.device.find(':');
            const Device* target = m.Find(line.device.substr(0, colon));
            const std::string mi = line.device.substr(colon + 1);
            if (!target || std::none_of(target->functions.begin(), target->functions.end(),
                                        [&](const Function& f) { return f.medium == Medium::Audio && f.mi == mi; }))
                Fail(*e, "line device '" + line.device + "' is no microphone");
        }
    }
}

} // namespace

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Usb: return "usb";
    case Kind::Dv: return "dv";
    case Kind::Hdv: return "hdv";
    case Kind::Analog: return "analog";
    case Kind::Filter: return "filter";
    case Kind::Vfw: return "vfw";
    case Kind::Card: return "card";
    case Kind::Loopback: return "loopback";
    case Kind::Monitor: return "monitor";
    }
    return "?";
}

// Returns a pointer into the devices vector, so it holds only while that vector is left unchanged.
// Ids are unique after parsing, so the first match is the only one.
const Device* Machine::Find(const std::string& id) const
{
    for (const Device& d : devices)
        if (d.id == id)
            return &d;
    return nullptr;
}

std::string Sha256Hex(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    // Two hex digits and the terminator. The result has 64 characters.
    char buf[3];
    for (unsigned char b : digest) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

// Replaces machine in either case: with the parsed devices on success, or with an empty one on
// failure, when error holds the reason. On success error is left as it was.
bool ParseMachine(const std::string& text, Machine& machine, std::string& error)
{
    machine = Machine{};
    // Size and NUL bytes are tested on the raw text before any XML is parsed.
    if (text.size() > kMaxFileBytes) {
        error = "line 1: the file is larger than 1 MiB";
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        error = "line 1: the file holds a NUL byte";
        return false;
    }
    TiXmlDocument doc;
    const BoundedXml::Result parsed = BoundedXml::Parse(doc, text);
    if (!parsed) {
        error = "line " + std::to_string(std::max(1, doc.ErrorRow())) + ": " + BoundedXml::Describe(parsed, doc);
        return false;
    }
    const TiXmlElement* root = doc.RootElement();
    try {
        if (!root) {
            error = "line 1: no root element";
            return false;
        }
        if (root->ValueStr() != "devices")
            Fail(*root, "the root element must be <devices>");
        Attributes a(*root, {"version"});
        if (a.Required("version") != "1")
            Fail(*root, "unknown version");
        std::set<std::string> ids;
        for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            // Tested before the element is parsed, so the first device over the limit fails for
            // that reason, whatever it holds.
            if (machine.devices.size() >= kMaxDevices)
                Fail(*e, "more than 256 devices");
            Device d = ParseDevice(*e);
            if (!ids.insert(d.id).second)
                Fail(*e, "duplicate id '" + d.id + "'");
            machine.devices.push_back(std::move(d));
        }
        CheckReferences(machine, *root);
    } catch (const BadInput& bad) {
        error = "line " + std::to_string(std::max(1, bad.line)) + ": " + bad.reason;
        // Drops the devices read before the error, so the caller does not get half a machine.
        machine = Machine{};
        return false;
    }
    // Taken over the raw text, so even a changed blank or comment in the file gives another value.
    machine.sha256 = Sha256Hex(text);
    return true;
}

// The text has to follow the same rules as a file: the loopback and the microphone name the card
// "c1", and the card's line points back to "mic:00". The static string stays alive, so the
// reference can be kept.
const std::string& DefaultMachineXml()
{
    static const std::string xml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<devices version="1">
  <usb id="cam" vid="f0f0" pid="0001" serial="5a1b">
    <video mi="00" name="Test Camera" whiteBalance="4600 2800 6500 auto" picture="grid">
      <format subtype="YUY2" size="640x480" fps="30 15"/>
      <format subtype="YUY2" size="320x240" fps="30 15"/>
      <format subtype="NV12" size="1280x720" fps="30"/>
    </video>
  </usb>
  <usb id="mic" vid="f0f0" pid="0002" serial="7c2d">
    <audio mi="00" name="Microphone (Test Audio)" card="c1" formats="44100/2/16 48000/2/16" signal="tone 440 -12"/>
  </usb>
  <card id="c1" name="Test Audio" product="Microphone (Test Audio)">
    <line dst="wavein" type="microphone" name="Microphone" device="mic:00" selected="1"/>
    <line dst="wavein" type="stereomix" name="Stereo Mix"/>
    <line dst="speakers" type="speakers" name="Speakers"/>
  </card>
  <loopback id="sys" card="c1" signal="silence"/>
  <monitor id="m1" rect="0 0 1920 1080" primary="1" dpi="96" adapter="0" picture="grid"/>
</devices>
)xml";
    return xml;
}

Machine DefaultMachine()
{
    Machine m;
    std::string error;
    // ParseMachine clears its output on failure, so an edit to the built-in text that breaks a
    // rule shows up as a default machine without devices.
    ParseMachine(DefaultMachineXml(), m, error);
    return m;
}

} // namespace Devices
