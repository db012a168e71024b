/*
 * Lets production code run without real media: a query is answered from words in the path, and the
 * resulting model is written out as text that can be compared. PathTextMediaInfo splits the path
 * with Tokens, gathers the facts in locals and writes them through the query's pointers at the
 * end. DumpModel walks the tracks and hands each clip to DumpClip, which passes its transitions on
 * to DumpTransition. No function keeps state between calls.
 */
#include "timeline/production/production_test_support.h"

#include "platform/mmtypes/dshow_guids.h"
#include "platform/win32/text.h"

#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace ProductionTest {

namespace {

// Returns the pieces of the part after the last '/', extension included: "media/v-d10.mp4" gives
// "v", "d10" and "mp4". Two separators in a row give an empty piece, which matches no word.
std::vector<std::string> Tokens(const CString& path)
{
    std::string name = Win32::ToUtf8(path);
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    std::vector<std::string> tokens;
    std::string current;
    for (char c : name) {
        if (c == '-' || c == '.') {
            tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last piece has no separator after it, so it is added here; the list therefore holds at
    // least one entry.
    tokens.push_back(current);
    return tokens;
}

// Skips the leading letter, so "d10" gives 10. strtoll returns 0 when no digits follow and stops
// at the 64-bit limits when the number is too large.
long long Number(const std::string& token) { return std::strtoll(token.c_str() + 1, nullptr, 10); }

// A null output means the caller did not ask for that fact. Both parameters take part in deducing
// T, so callers cast the value to the exact type of the field.
template <class T>
void Put(T* output, T value)
{
    if (output)
        *output = value;
}

std::string Narrow(const CString& text) { return Win32::ToUtf8(text); }

// A null transition adds nothing to the line. Label "in" with start 0, stop 5 and duration 5 gives
// " in[0,5 5]"; an effect, if set, goes before the closing bracket.
void DumpTransition(std::ostringstream& out, const char* label, const CTransitionInfo* transition)
{
    if (!transition)
        return;
    out << ' ' << label << '[' << transition->start << ',' << transition->stop << ' ' << transition->duration;
    if (!transition->effect.IsEmpty())
        out << ' ' << Narrow(transition->effect);
    out << ']';
}

// The clip's reserved field and effects are not written, so a difference in them does not show in
// a dump.
void DumpClip(std::ostringstream& out, const CClipInfo& clip)
{
    out << "    clip kind=" << clip.kind << " src=" << Narrow(clip.src) << " start=" << clip.start
        << " stop=" << clip.stop << " media=" << clip.mediastart << ".." << clip.mediastop
        << " length=" << clip.mediaLength << " duration=" << clip.duration << " source=" << clip.sourceRect.left << ','
        << clip.sourceRect.top << ',' << clip.sourceRect.right << ',' << clip.sourceRect.bottom
        << " dest=" << clip.destRect.left << ',' << clip.destRect.top << ',' << clip.destRect.right << ','
        << clip.destRect.bottom;
    // From here on a value is written only when set, so an absent word stands for a zero, empty or
    // null one.
    if (clip.stretchtofit)
        out << " stretch";
    if (clip.color)
        out << " color=" << clip.color;
    if (!clip.tocfile.IsEmpty())
        out << " toc=" << Narrow(clip.tocfile);
    if (!clip.speech.IsEmpty())
        out << " speech=" << Narrow(clip.speech);
    if (!clip.captionfile.IsEmpty())
        out << " caption=" << Narrow(clip.captionfile);
    DumpTransition(out, "in", clip.transitionIn.get());
    DumpTransition(out, "out", clip.transitionOut.get());
    DumpTransition(out, "between", clip.betweenTransition.get());
    out << '\n';
}

} // namespace

HRESULT PathTextMediaInfo(MediaFileQuery* query, CString path)
{
    if (!query)
        return E_POINTER;
    bool video = false, audio = false;
    // A width or height of -1 means no word gave it, which keeps "w0" apart from the default size.
    long long seconds = 0, width = -1, height = -1, rate = 0, channels = 0;
    // The first letter goes into the lowest byte, the usual FourCC order: "cH264" gives
    // 0x34363248.
    DWORD codec = 0;
    for (const std::string& token : Tokens(path)) {
        // Returns before any output is written, so the caller's fields keep what they held.
        if (token == "missing")
            return E_FAIL;
        // Stream words must match whole, while the others go by first letter and length. When a
        // kind of word is repeated, the last one wins.
        if (token == "v")
            video = true;
        else if (token == "a")
            audio = true;
        else if (token.size() > 1 && token[0] == 'd')
            seconds = Number(token);
        else if (token.size() > 1 && token[0] == 'w')
            width = Number(token);
        else if (token.size() > 1 && token[0] == 'h')
            height = Number(token);
        else if (token.size() > 1 && token[0] == 'r')
            rate = Number(token);
        else if (token.size() > 1 && token[0] == 'n')
            channels = Number(token);
        else if (token.size() == 5 && token[0] == 'c')
            codec = static_cast<DWORD>(static_cast<unsigned char>(token[1])) |
                    static_cast<DWORD>(static_cast<unsigned char>(token[2])) << 8 |
                    static_cast<DWORD>(static_cast<unsigned char>(token[3])) << 16 |
                    static_cast<DWORD>(static_cast<unsigned char>(token[4])) << 24;
    }
    if (video && width < 0)
        width = 320;
    if (video && height < 0)
        height = 240;
    Put(query->hasVideo, static_cast<BOOL>(video));
    Put(query->hasAudio, static_cast<BOOL>(audio));
    // Any wanted type other than video is taken as audio. The length is 0 when that stream is
    // absent, so "v-d10" asked for audio gives 0.
    const bool wanted = IsEqualGUID(query->wantedType, MEDIATYPE_Video) ? video : audio;
    // Seconds become 100-ns units, so "d10" gives 100000000. The limits are divided first because
    // the product itself could overflow; anything above 922337203685 seconds becomes LLONG_MAX.
    constexpr long long kUnits = 10000000LL;
    const long long duration = seconds > LLONG_MAX / kUnits   ? LLONG_MAX
                               : seconds < LLONG_MIN / kUnits ? LLONG_MIN
                                                              : seconds * kUnits;
    Put(query->duration, static_cast<LONGLONG>(wanted ? duration : 0));
    Put(query->width, static_cast<int>(video ? width : 0));
    Put(query->height, static_cast<int>(video ? height : 0));
    Put(query->compression, codec);
    Put(query->audioRate, static_cast<int>(audio ? rate : 0));
    Put(query->audioChannels, static_cast<int>(audio ? channels : 0));
    return S_OK;
}

// Gives one line without a newline at its end, and an empty string for no clips. Transitions and
// media times are left out.
std::string DumpClips(const std::vector<CClipInfo>& clips)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (i)
            out << ", ";
        out << clips[i].start << '-' << clips[i].stop << ' ' << clips[i].kind << ' ' << Narrow(clips[i].src);
    }
    return out.str();
}

std::string DumpModel(const CTimelineModel& model)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < model.videoTracks.size(); ++i) {
        const CVideoTrackInfo& track = *model.videoTracks[i];
        out << "video " << i << " offset=" << track.startOffset << " effects=" << track.effects.size() << '\n';
        for (const CClipInfo& clip : track.clips)
            DumpClip(out, clip);
        for (const CTransitionInfo& transition : track.transitions) {
            out << "    transition kind=" << transition.kind;
            // The empty label leaves just the bracketed times after the kind.
            DumpTransition(out, "", &transition);
            out << '\n';
        }
        // Tested here although DumpTransition accepts null, since otherwise a bare "pending" line
        // would be written.
        if (track.pendingTransitionIn) {
            out << "    pending";
            DumpTransition(out, "in", track.pendingTransitionIn.get());
            out << '\n';
        }
        for (const CVideoTrackSize& box : track.boxes)
            out << "    box " << box.left << ',' << box.top << ',' << box.right << ',' << box.bottom
                << " track=" << box.track << " opacity=" << box.opacity << " time=" << box.time
                << (box.usepercents ? " percents" : "") << (box.keepaspectratio ? " aspect" : "")
                << (box.linear ? " linear" : "") << " transition=" << box.transitionduration << '\n';
    }
    for (std::size_t i = 0; i < model.audioTracks.size(); ++i) {
        const CTrackInfo& track = *model.audioTracks[i];
        out << "audio " << i << " offset=" << track.startOffset << '\n';
        for (const CClipInfo& clip : track.clips)
            DumpClip(out, clip);
    }
    for (const auto& [name, style] : model.styles)
        out << "style " << Narrow(name) << " color=" << style.color << '\n';
    const CVideoProperties& v = model.videoProperties;
    out << "videoproperties fps=" << v.framespersecond << " size=" << v.width << 'x' << v.height
        << " max=" << v.maxwidth << 'x' << v.maxheight << " maxscale=" << v.maxscale
        << " maxframesize=" << v.maxframesize << " background=" << v.backgroundcolor << '\n';
    const CAudioProperties& a = model.audioProperties;
    out << "audioproperties drc=" << a.dynamicRangeCompression << " autoadd=" << a.autoaddvideoaudio
        << " anragc=" << a.tessvarAnrAgc << " aggression=" << a.aggression << " suppression=" << a.suppression
        << '\n';
    return out.str();
}

} // namespace ProductionTest
