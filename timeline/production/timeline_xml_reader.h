#pragma once
// Reads production texts into a timeline model, through the foundation's
// text scanner: names without regard to case, values as written (a clip's
// "src" and "tocfile" with the production writer's path entities decoded),
// unknown elements and attributes ignored.

#include "timeline/production/timeline_model.h"

#include <vector>

// Appends the timelines of text to list: one entry per non-empty "timeline"
// element, or the whole text when its first element is anything else; one
// empty entry when nothing was appended.
void ReadTimelineXmlList(std::vector<CTimelineString>& list, const CString& text, int flag);

class CTimelineXmlReader {
public:
    // videotrack and audiotrack elements nest at most this deep.
    static constexpr int kMaxNesting = 16;

    explicit CTimelineXmlReader(CTimelineModel& model);

    // Reads every element of text into the model; elements without a track
    // go to the current tracks.
    void ReadTimelineXml(const CString& text, int videoTrack, int audioTrack);

private:
    void ReadList(const CString& text, int videoTrack, int audioTrack, int depth);
    // The element's inner text as a list one level deeper.
    void ReadInner(const CString& element, int videoTrack, int audioTrack, int depth, const char* function);
    void ReadVideoTrack(const CString& element, int& videoTrack, int audioTrack, int depth);
    void ReadAudioTrack(const CString& element, int videoTrack, int& audioTrack, int depth);
    void ReadBox(const CString& element, int videoTrack);
    void ReadClip(const CString& element, int kind, int videoTrack);
    void ReadAudioClip(const CString& element, int audioTrack);
    void ReadTransition(const CString& element, int kind, int videoTrack);
    void ReadStyle(const CString& element);
    void ReadEffect(const CString& name, const CString& element, int videoTrack);

    CTimelineModel& m_model;
    bool m_warnedNesting = false;
};
