/*
 * Turns production text into the tracks, clips, boxes, transitions, styles and effects of a
 * timeline model. ForEachElement walks one text in order and ReadList picks a handler by the
 * lower-case name; track elements send their inner text back through ReadList one level deeper.
 * The current video and audio track numbers travel down as arguments, and an element's own track
 * attribute can override them. The ReadXml methods fill and correct a single record, while the
 * reader decides whether it enters a track. Order matters: a track number holds for later
 * siblings, and a transition can wait for the next clip.
 */
#include "timeline/production/timeline_xml_reader.h"

#include "timeline/production/media_queries.h"
#include "timeline/production/time_arithmetic.h"

#include "foundation/presentation/media_file_info.h"
#include "foundation/presentation/production_xml.h"
#include "foundation/xml/xml_scanner.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/win32/text.h"
#include "platform/win32/wide_integers.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cwchar>
#include <limits>

using TimelineTime::Add;
using TimelineTime::Sub;

namespace {

// The logger is looked up at the first call, not during static initialization, when the logging
// library might not be ready.
log4cxx::LoggerPtr TimelineXmlReaderLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("TimelineXmlReader");
    return logger;
}

// REFERENCE_TIME counts units of 100 nanoseconds, so ten million of them make a second.
constexpr REFERENCE_TIME kOneSecond = 10000000;

// Text without a leading number gives 0 and trailing text is ignored: "abc" reads as 0 and "12px"
// as 12. A malformed track number therefore means track 0, not an error.
int ToInt(const CString& value) { return _wtoi(value.GetString()); }
LONGLONG ToInt64(const CString& value) { return _wtoi64(value.GetString()); }

// Calls visit(lower-case name, element text) for each element of text, in
// order. The list ends where no element follows, an element is not closed,
// or the text between two elements holds a ">".
template <typename Visit>
void ForEachElement(const CString& text, Visit visit)
{
    int position = 0;
    int previousEnd = -1;
    CString name, element;
    while (QVXUtl::FindNextXmlElement(text, name, position, element)) {
        const int start = position - element.GetLength();
        // position is the end of the element just found, so start is where it begins. In "<a/> x >
        // <b/>" the first element ends at 4 and the second starts at 9; the text between them
        // holds a ">", so b is not visited. Text before the first element is not checked, because
        // previousEnd is still -1.
        if (previousEnd >= 0 && start > previousEnd && text.Mid(previousEnd, start - previousEnd).Find(L'>') >= 0)
            return;
        previousEnd = position;
        // The handlers compare with lower-case literals, so mixed-case element names would match
        // nothing without this.
        name.MakeLower();
        visit(name, element);
    }
}

// False covers both a missing attribute and one whose value cannot be taken; callers then keep
// what they had.
bool AttributeValue(const CString& element, const wchar_t* attribute, CString& value)
{
    QVXUtl::XmlTagInfo info;
    return QVXUtl::FindXmlTag(element, attribute, info) && info.GetValue(value);
}

bool IsZero(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

void WarnTrack(const char* function, const CString& what, int track)
{
    LOG4CXX_WARN(TimelineXmlReaderLog(), function << "(): " << Win32::ToUtf8(what) << " names track " << track
                                    << ", outside 0.." << kMaxTrackNumber << "; dropped");
}

// The vector is emptied as well, so that no dangling pointers stay behind in the clip that owns
// it.
void DeleteEffects(std::vector<CVideoEffect*>& effects)
{
    for (CVideoEffect* effect : effects)
        delete effect;
    effects.clear();
}

} // namespace

// --- lists ------------------------------------------------------------------

void ReadTimelineXmlList(std::vector<CTimelineString>& list, const CString& text, int flag)
{
    // Tracks this call alone: entries the caller already had in list do not stop the empty entry
    // from being added.
    bool appended = false;
    bool done = false;
    ForEachElement(text, [&](const CString& name, const CString& element) {
        // The visitor cannot end the walk, so this flag turns the remaining visits into no-ops.
        // Without it, further elements would add the whole text again.
        if (done)
            return;
        if (name != L"timeline") {
            list.push_back({text, flag});
            appended = done = true;
            return;
        }
        CString inner;
        if (QVXUtl::GetXmlInnerText(element, inner) && !inner.IsEmpty()) {
            list.push_back({inner, flag});
            appended = true;
        }
    });
    if (!appended)
        list.push_back({CString(), flag});
}

// --- records ----------------------------------------------------------------

BOOL CTransitionInfo::ReadXml(const CString& element, int& track)
{
    // A transition's track is raised to at least 0, so "-3" puts it on track 0. A clip's track
    // number is passed on as written.
    QVXUtl::ForEachXmlAttribute(element, [&](const CString& name, const CString& value) {
        if (name == L"start")
            start = ToInt64(value);
        else if (name == L"duration")
            duration = ToInt64(value);
        else if (name == L"effect")
            effect = value;
        else if (name == L"track")
            track = ToInt(value) < 1 ? 0 : ToInt(value);
    });
    // A time of -1 means not set. With an end missing and no duration there is nothing to derive
    // the other end from, so one second is assumed: start 50000000 alone gives stop 60000000.
    if ((start == -1 || stop == -1) && duration == 0)
        duration = kOneSecond;
    // Two known ends outweigh a given duration, and a stop before the start gives length 0, not a
    // negative one.
    if (start != -1 && stop != -1) {
        duration = std::max<REFERENCE_TIME>(Sub(stop, start), 0);
    } else if (start != -1) {
        stop = Add(start, duration);
    } else if (stop != -1) {
        start = std::max<REFERENCE_TIME>(Sub(stop, duration), 0);
        // Computed again because the start may have been cut off at 0: stop 4000000 with duration
        // 10000000 gives start 0, and the duration shrinks to 4000000.
        duration = std::max<REFERENCE_TIME>(Sub(stop, start), 0);
    }
    return TRUE;
}

int CVideoTrackSize::ReadXml(const CString& element)
{
    // Returned as 1 when at least one side was given, else 0. Callers use it to tell a box from an
    // element that merely carries other attributes, such as opacity.
    int sides = 0;
    QVXUtl::ForEachXmlAttribute(element, [&](const CString& name, const CString& value) {
        if (name == L"left") {
            left = ToInt(value);
            sides = 1;
        } else if (name == L"top") {
            top = ToInt(value);
            sides = 1;
        } else if (name == L"right") {
            right = ToInt(value);
            sides = 1;
        } else if (name == L"bottom") {
            bottom = ToInt(value);
            sides = 1;
        } else if (name == L"track") {
            track = ToInt(value);
        } else if (name == L"time") {
            time = std::max<LONGLONG>(ToInt64(value), 0);
        } else if (name == L"opacity") {
            opacity = std::clamp(ToInt(value), 0, 100);
        } else if (name == L"usepercents") {
            // Presence alone sets this flag and keepaspectratio; their values are not looked at.
            usepercents = TRUE;
        } else if (name == L"keepaspectratio") {
            keepaspectratio = TRUE;
        } else if (name == L"transitionduration") {
            transitionduration = ToInt64(value);
        } else if (name == L"transitioneffect") {
            linear = value.CompareNoCase(L"linear") == 0;
        }
    });
    return sides;
}

// Without an effects array the clip is an audio clip: its length is that of
// the file's sound.
BOOL CClipInfo::ReadXml(const CString& element, int& track, std::vector<CVideoEffect*>* effectsRead)
{
    // Attributes may come in any order, so values are just stored here, and whatever depends on
    // several of them waits until the walk is over.
    QVXUtl::ForEachXmlAttribute(element, [&](const CString& name, const CString& value) {
        if (name == L"src")
            src = UnescapeProductionXmlValue(value);
        else if (name == L"start")
            start = ToInt64(value);
        else if (name == L"stop")
            stop = ToInt64(value);
        else if (name == L"mediastart")
            mediastart = ToInt64(value);
        else if (name == L"mediastop")
            mediastop = ToInt64(value);
        else if (name == L"duration")
            duration = ToInt64(value);
        else if (name == L"track")
            track = ToInt(value);
        else if (name == L"tocfile")
            tocfile = UnescapeProductionXmlValue(value);
        else if (name == L"speech")
            speech = value;
        else if (name == L"captionfile")
            captionfile = value;
        else if (name == L"color")
            color = ParseColorValue(value);
        else if (name == L"stretchtofit")
            stretchtofit = value.CompareNoCase(L"false") != 0;
    });

    // An image that GDI+ cannot open makes the clip invalid. Its rectangles are set to the full
    // picture size, whatever they held before.
    if (kind == kImage) {
        std::unique_ptr<Gdiplus::Bitmap> image(Gdiplus::Bitmap::FromFile(src.GetString()));
        if (!image || image->GetLastStatus() != Gdiplus::Ok)
            return FALSE;
        const LONG width = static_cast<LONG>(image->GetWidth());
        const LONG height = static_cast<LONG>(image->GetHeight());
        sourceRect = destRect = {0, 0, width, height};
    } else if (kind == kVideo || kind == kStillFrame) {
        if (src.IsEmpty())
            return FALSE;
        int width = 0, height = 0;
        if (FAILED(GetMediaStreamDetails(&width, &height, src, nullptr, nullptr, nullptr)))
            return FALSE;
        // All zeros means not set. The source has to be settled first, because an unset
        // destination takes its size: a source of {100, 50, 420, 290} gives a destination of {0,
        // 0, 320, 240}.
        if (IsZero(sourceRect))
            sourceRect = {0, 0, width, height};
        if (IsZero(destRect))
            destRect = {0, 0, sourceRect.right - sourceRect.left, sourceRect.bottom - sourceRect.top};
        mediaLength = AskMediaFacts(src, effectsRead == nullptr).duration;
    }
    if (!Normalize())
        return FALSE;

    // Child effects come after the last check that can reject the clip, so a FALSE return leaves
    // no effects behind to free. They also get the start and stop as Normalize() leaves them.
    if (effectsRead) {
        CString inner;
        if (QVXUtl::GetXmlInnerText(element, inner)) {
            ForEachElement(inner, [&](const CString& name, const CString& child) {
                // A copy for each child, so a track number set by one effect reaches neither the
                // clip nor the next effect.
                int effectTrack = track;
                if (CVideoEffect* effect = CreateVideoEffect(name, child, effectTrack, start, stop))
                    effectsRead->push_back(effect);
            });
        }
    }
    return TRUE;
}

// --- the reader -------------------------------------------------------------

CTimelineXmlReader::CTimelineXmlReader(CTimelineModel& model) : m_model(model) {}

void CTimelineXmlReader::ReadTimelineXml(const CString& text, int videoTrack, int audioTrack)
{
    ReadList(text, videoTrack, audioTrack, 0);
}

// The two track numbers are this list's own copies, and the track handlers change them by
// reference. After a videotrack with track="2", a following sibling video without a track goes to
// track 2; when an inner list ends, its changes are gone and the outer list goes on with its own
// numbers.
void CTimelineXmlReader::ReadList(const CString& text, int videoTrack, int audioTrack, int depth)
{
    ForEachElement(text, [&](const CString& name, const CString& element) {
        if (name == L"videotrack")
            ReadVideoTrack(element, videoTrack, audioTrack, depth);
        else if (name == L"audiotrack")
            ReadAudioTrack(element, videoTrack, audioTrack, depth);
        else if (name == L"videotracksize")
            ReadBox(element, videoTrack);
        else if (name == L"video")
            ReadClip(element, CClipInfo::kVideo, videoTrack);
        else if (name == L"slide")
            ReadClip(element, CClipInfo::kSlide, videoTrack);
        else if (name == L"image")
            ReadClip(element, CClipInfo::kImage, videoTrack);
        else if (name == L"stillframe")
            ReadClip(element, CClipInfo::kStillFrame, videoTrack);
        else if (name == L"audio")
            ReadAudioClip(element, audioTrack);
        else if (name == L"transitionin")
            ReadTransition(element, CTransitionInfo::kIn, videoTrack);
        else if (name == L"transitionout")
            ReadTransition(element, CTransitionInfo::kOut, videoTrack);
        else if (name == L"transition")
            ReadTransition(element, CTransitionInfo::kBetween, videoTrack);
        else if (name == L"videoproperties")
            ReadVideoProperties(element, m_model.videoProperties);
        else if (name == L"audioproperties")
            ReadAudioProperties(element, m_model.audioProperties);
        else if (name == L"objectstyle")
            ReadStyle(element);
        else
            ReadEffect(name, element, videoTrack);
    });
}

namespace {

// The track element's "track", which then holds for the rest of its list;
// false, with one warning, for a number outside the bound.
bool ReadTrackNumber(const CString& element, const char* function, const wchar_t* what, int& current)
{
    CString value;
    if (!AttributeValue(element, L"track", value))
        return true;
    const int track = ToInt(value);
    // A number out of range leaves the current track as it was, and the caller drops the whole
    // track element with its inner text.
    if (!IsValidTrackNumber(track)) {
        WarnTrack(function, what, track);
        return false;
    }
    current = track;
    return true;
}

} // namespace

void CTimelineXmlReader::ReadInner(const CString& element, int videoTrack, int audioTrack, int depth,
                                   const char* function)
{
    CString inner;
    if (!QVXUtl::GetXmlInnerText(element, inner))
        return;
    // Bounds the recursion on deeply nested input. The outermost list has depth 0, so a track
    // element at depth 14 still has its inner list read at depth 15, while one at depth 15 is
    // entered itself but its inner text is skipped. The flag limits the warning to one per reader.
    if (depth + 1 >= kMaxNesting) {
        if (!m_warnedNesting)
            LOG4CXX_WARN(TimelineXmlReaderLog(), function << "(): tracks nested deeper than " << kMaxNesting << "; inner text not read");
        m_warnedNesting = true;
        return;
    }
    ReadList(inner, videoTrack, audioTrack, depth + 1);
}

void CTimelineXmlReader::ReadVideoTrack(const CString& element, int& videoTrack, int audioTrack, int depth)
{
    if (!ReadTrackNumber(element, "ReadVideoTrack", L"a videotrack", videoTrack))
        return;
    CVideoTrackInfo* track = m_model.GetVideoTrack(videoTrack);
    if (!track)
        return;
    CString value;
    if (AttributeValue(element, L"start", value))
        track->startOffset = ToInt64(value);
    CVideoTrackSize box;
    // Without a side attribute the track element adds no box, so its opacity or time alone has no
    // effect here.
    if (box.ReadXml(element) == 1)
        track->boxes.push_back(box);
    ReadInner(element, videoTrack, audioTrack, depth, "ReadVideoTrack");
}

void CTimelineXmlReader::ReadAudioTrack(const CString& element, int videoTrack, int& audioTrack, int depth)
{
    if (!ReadTrackNumber(element, "ReadAudioTrack", L"an audiotrack", audioTrack))
        return;
    CTrackInfo* track = m_model.GetAudioTrack(audioTrack);
    if (!track)
        return;
    CString value;
    if (AttributeValue(element, L"start", value))
        track->startOffset = ToInt64(value);
    ReadInner(element, videoTrack, audioTrack, depth, "ReadAudioTrack");
}

void CTimelineXmlReader::ReadBox(const CString& element, int videoTrack)
{
    CVideoTrackSize box;
    // Set before the attributes are read, so that the element's own track number can replace the
    // current one.
    box.track = videoTrack;
    // Boxes without a side, or for track 0 and below, are dropped without a warning; the warning
    // further down is for positive numbers that yield no track.
    if (box.ReadXml(element) != 1 || box.track <= 0)
        return;
    CVideoTrackInfo* track = m_model.GetVideoTrack(box.track);
    if (!track) {
        WarnTrack("ReadBox", L"a videotracksize", box.track);
        return;
    }
    track->boxes.push_back(box);
}

void CTimelineXmlReader::ReadClip(const CString& element, int kind, int videoTrack)
{
    CClipInfo clip;
    clip.kind = kind;
    int trackNumber = videoTrack;
    const BOOL valid = clip.ReadXml(element, trackNumber, &clip.effects);
    CVideoTrackInfo* track = nullptr;
    // The media check comes second because src is filled by ReadXml. It applies to video clips;
    // slides, images and still frames pass without it.
    if (valid && (kind != CClipInfo::kVideo || AskMediaFacts(clip.src, false).hasVideo)) {
        track = m_model.GetVideoTrack(trackNumber);
        if (!track)
            WarnTrack("ReadClip", L"a clip", trackNumber);
    }
    // Rejected clips of all kinds end here. The effects were created with the clip and no track
    // has taken them, so they must be deleted now.
    if (!track) {
        DeleteEffects(clip.effects);
        return;
    }
    // A waiting transition goes to a clip that is really added; a rejected clip has returned above
    // and leaves it for the next one.
    if (track->pendingTransitionIn)
        clip.transitionIn = std::move(track->pendingTransitionIn);
    // Must precede the move below, after which the contents of clip.effects can no longer be
    // relied on. The pointers are copied, not the effects.
    track->effects.insert(track->effects.end(), clip.effects.begin(), clip.effects.end());
    track->clips.push_back(std::move(clip));
}

void CTimelineXmlReader::ReadAudioClip(const CString& element, int audioTrack)
{
    CClipInfo clip;
    int trackNumber = audioTrack;
    // The null effects argument makes ReadXml treat this as an audio clip and skip its child
    // elements, so the early returns have no effects to delete.
    if (!clip.ReadXml(element, trackNumber, nullptr) || !AskMediaFacts(clip.src, true).hasAudio)
        return;
    CTrackInfo* track = m_model.GetAudioTrack(trackNumber);
    if (!track) {
        WarnTrack("ReadAudioClip", L"an audio clip", trackNumber);
        return;
    }
    track->clips.push_back(std::move(clip));
}

void CTimelineXmlReader::ReadTransition(const CString& element, int kind, int videoTrack)
{
    auto transition = std::make_unique<CTransitionInfo>();
    transition->kind = kind;
    int trackNumber = videoTrack;
    transition->ReadXml(element, trackNumber);
    CVideoTrackInfo* track = m_model.GetVideoTrack(trackNumber);
    if (!track) {
        WarnTrack("ReadTransition", L"a transition", trackNumber);
        return;
    }
    // Ownership passes to the track; on the return above, the unique_ptr frees the transition.
    track->AddTransition(std::move(transition));
}

void CTimelineXmlReader::ReadStyle(const CString& element)
{
    CObjectStyle style;
    CString name;
    ReadObjectStyle(element, style, name);
    // A style without a name could not be looked up and is dropped. A later style of the same name
    // replaces the earlier one.
    if (!name.IsEmpty())
        m_model.styles[name] = style;
}

void CTimelineXmlReader::ReadEffect(const CString& name, const CString& element, int videoTrack)
{
    int trackNumber = videoTrack;
    // Outside a clip there is no start and stop to pass on, so the effect gets the whole range
    // from 0. Element names ReadList does not know also arrive here; when no effect is made for
    // them, they are skipped silently.
    CVideoEffect* effect = CreateVideoEffect(name, element, trackNumber, 0, std::numeric_limits<LONGLONG>::max());
    if (!effect)
        return;
    CVideoTrackInfo* track = m_model.GetVideoTrack(trackNumber);
    if (!track) {
        WarnTrack("ReadEffect", name, trackNumber);
        // The raw pointer belongs to this method until a track's list takes it, so it has to be
        // freed when there is no track.
        delete effect;
        return;
    }
    track->effects.push_back(effect);
}
