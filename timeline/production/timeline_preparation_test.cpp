/*
 * Checks timeline preparation from text to result: a short XML text is read by CTimelineXmlReader,
 * prepared, and compared with expected dumps of clips and transitions. The Preparation fixture
 * holds the model, the error list and the recorded callbacks for one test. The file names carry
 * the media facts that the expected values build on, so "-d10" goes with a length of ten seconds
 * and "-a" with sound. The last tests compare models that were read but not prepared, and put the
 * engine's questions to a prepared and an empty model.
 */
#include "timeline/production/timeline_preparation.h"

#include "timeline/production/production_test_support.h"
#include "timeline/production/timeline_xml_reader.h"

#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ProductionTest::DumpClips;
using ProductionTest::DumpModel;
using ProductionTest::PathTextProvider;

constexpr REFERENCE_TIME kSecond = 10000000;

// What Record has seen: how often the callback ran, and the codes of its latest run, which replace
// the earlier ones.
struct Calls {
    int count = 0;
    std::vector<int> lastCodes;
};

void Record(void* context, int count, const int* codes, const wchar_t*, const int*)
{
    // The context is the address of m_calls that Prepare puts into the sink, so the type in this
    // cast must match it. The codes are copied and the caller's array is not kept.
    auto* calls = static_cast<Calls*>(context);
    ++calls->count;
    calls->lastCodes.assign(codes, codes + count);
}

class Preparation : public ::testing::Test {
protected:
    // Reads and prepares text; the audio tracks' clips and callbacks are kept.
    void Prepare(const std::string& text)
    {
        CTimelineXmlReader(m_model).ReadTimelineXml(Win32::FromUtf8(text), 0, 1);
        PrepareTimelineModel(m_model, TimelineErrorSink{&m_errors, &Record, &m_calls});
    }
    // A track number that was not made throws in at() and so fails the test. A dump entry holds
    // start, stop, kind and source, as in "0-100000000 0 /r/screen-v-a-d10.avi".
    std::string Video(int track) const { return DumpClips(m_model.videoTracks.at(track)->clips); }
    std::string Audio(int track) const { return DumpClips(m_model.audioTracks.at(track)->clips); }
    std::string Transitions(int track) const
    {
        // Each clip adds a semicolon even without transitions, so the position of an entry tells
        // which clip it belongs to. An empty effect name is left out, as in
        // "between[10000000,20000000]".
        std::string out;
        for (const CClipInfo& clip : m_model.videoTracks.at(track)->clips) {
            auto one = [&](const char* label, const CTransitionInfo* t) {
                if (t)
                    out += std::string(label) + "[" + std::to_string(t->start) + "," + std::to_string(t->stop) +
                           (t->effect.IsEmpty() ? "" : " " + Win32::ToUtf8(t->effect)) + "]";
            };
            one("in", clip.transitionIn.get());
            one("out", clip.transitionOut.get());
            one("between", clip.betweenTransition.get());
            out += ";";
        }
        return out;
    }
    void ExpectNoOverlapInAnyAudioTrack() const
    {
        for (std::size_t t = 0; t < m_model.audioTracks.size(); ++t) {
            std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> spans;
            for (const CClipInfo& clip : m_model.audioTracks[t]->clips)
                spans.emplace_back(clip.start, clip.stop);
            // Once the spans are sorted by start, an overlap shows between two neighbours, so
            // adjacent pairs are enough. Clips that just meet pass, and an empty track has nothing
            // to compare.
            std::sort(spans.begin(), spans.end());
            for (std::size_t i = 1; i < spans.size(); ++i)
                EXPECT_LE(spans[i - 1].second, spans[i].first) << "audio track " << t << ": " << Audio(t);
        }
    }

    PathTextProvider m_provider;
    CTimelineModel m_model;
    CTimelineErrorList m_errors;
    Calls m_calls;
};

TEST_F(Preparation, AVideoWithSoundGetsACopyAndTheShortAudioTrackGetsSilence)
{
    Prepare("<video src=\"/r/screen-v-a-d10.avi\"/><audio src=\"/r/voice-a-d4.wav\"/>");
    EXPECT_EQ(Video(0), "0-100000000 0 /r/screen-v-a-d10.avi");
    EXPECT_EQ(Audio(0), "0-100000000 0 /r/screen-v-a-d10.avi");
    // The voice stops at 40000000 while the video sets the end at 100000000, so silence covers the
    // rest. The copy on track 0 already reaches the end, which is why one warning is expected
    // below.
    EXPECT_EQ(Audio(1), "0-40000000 0 /r/voice-a-d4.wav, 40000000-100000000 4 Dovrelanti.silent");
    EXPECT_EQ(Transitions(0), "in[0,0 snap]out[100000000,100000000 snap];");
    EXPECT_EQ(m_calls.count, 1);
    EXPECT_EQ(m_calls.lastCodes, std::vector<int>({212}));
    EXPECT_EQ(GetEndTime(m_model), 10 * kSecond);
}

TEST_F(Preparation, PlacesClipsAndTransitionsAsTheRulesSay)
{
    struct Case {
        const char* what;
        std::string text;
        std::string clips;
        std::string transitions;
    };
    // Expected times follow from the starts and the lengths in the names. In the first case a
    // track start of 5 plus one second gives 10000005, where the second clip begins. In the timed
    // case the transition's start of 10000000 equals the earlier of the first stop, 20000000, and
    // the second start, 10000000, so it attaches and keeps its effect name.
    const Case cases[] = {
        {"back to back from the track's start",
         "<videotrack start=\"5\"/><video src=\"1-v-d1.avi\"/><video src=\"2-v-d2.avi\"/>",
         "5-10000005 0 1-v-d1.avi, 10000005-30000005 0 2-v-d2.avi",
         "in[5,5 snap];out[30000005,30000005 snap];"},
        {"an unplaced clip fills the gap before a placed one",
         "<video src=\"1-v-d1.avi\" start=\"50000000\"/><video src=\"2-v-d2.avi\"/>",
         "0-20000000 0 2-v-d2.avi, 50000000-60000000 0 1-v-d1.avi",
         "in[0,0 snap]out[20000000,20000000 snap];in[50000000,50000000 snap]out[60000000,60000000 snap];"},
        {"an overlap gets a between-transition over it",
         "<video src=\"1-v-d2.avi\" start=\"0\"/><video src=\"2-v-d2.avi\" start=\"10000000\"/>",
         "0-20000000 0 1-v-d2.avi, 10000000-30000000 0 2-v-d2.avi",
         "in[0,0 snap]between[10000000,20000000];out[30000000,30000000 snap];"},
        {"clips that meet get none",
         "<video src=\"1-v-d1.avi\" start=\"0\"/><video src=\"2-v-d1.avi\" start=\"10000000\"/>",
         "0-10000000 0 1-v-d1.avi, 10000000-20000000 0 2-v-d1.avi",
         "in[0,0 snap];out[20000000,20000000 snap];"},
        {"a declared in-transition makes a still frame before the clip",
         "<transitionin duration=\"10000000\" effect=\"Fade\"/><video src=\"1-v-d3.avi\" start=\"50000000\"/>",
         "40000000-50000000 3 1-v-d3.avi, 50000000-80000000 0 1-v-d3.avi",
         "in[40000000,50000000 Fade];out[80000000,80000000 snap];"},
        {"a declared out-transition makes a still frame after it",
         "<video src=\"1-v-d3.avi\" start=\"0\"/><transitionout duration=\"10000000\" effect=\"Fade\"/>",
         "0-30000000 0 1-v-d3.avi, 30000000-40000000 3 1-v-d3.avi",
         "in[0,0 snap];out[30000000,40000000 Fade];"},
        {"a timed between-transition attaches to the overlap",
         "<video src=\"1-v-d2.avi\" start=\"0\"/><video src=\"2-v-d2.avi\" start=\"10000000\"/>"
         "<transition start=\"10000000\" effect=\"Wipe\"/>",
         "0-20000000 0 1-v-d2.avi, 10000000-30000000 0 2-v-d2.avi",
         "in[0,0 snap]between[10000000,20000000 Wipe];out[30000000,30000000 snap];"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTimelineModel model;
        CTimelineXmlReader(model).ReadTimelineXml(Win32::FromUtf8(c.text), 0, 1);
        // The empty sink has no list, so silent clips would be added without a report.
        PrepareTimelineModel(model, TimelineErrorSink{});
        // Video and Transitions read m_model, so the tracks of this case are moved there, and
        // their ownership with them.
        m_model.videoTracks.clear();
        m_model.videoTracks = std::move(model.videoTracks);
        EXPECT_EQ(Video(0), c.clips);
        EXPECT_EQ(Transitions(0), c.transitions);
    }
}

TEST_F(Preparation, OverlappingSoundNeverLandsOnTopOfOtherSound)
{
    // Two overlapping screen clips with sound; the voice on audio track 1, as
    // the production's own audio goes. Overlapping clips with sound on the
    // camera track 1 as well.
    Prepare("<video src=\"/r/one-v-a-d4.avi\" start=\"0\"/>"
            "<video src=\"/r/two-v-a-d4.avi\" start=\"20000000\"/>"
            "<audio src=\"/r/voice-a-d10.wav\"/>"
            "<video src=\"/r/cam1-v-a-d4.mp4\" track=\"1\" start=\"0\"/>"
            "<video src=\"/r/cam2-v-a-d4.mp4\" track=\"1\" start=\"20000000\"/>");
    // Two video tracks make the search for free audio tracks begin at 4. The second screen clip
    // takes that track until 60000000, so the second camera clip, starting at 20000000, has to go
    // on to 5. Track 3 is made along the way and stays empty.
    ExpectNoOverlapInAnyAudioTrack();
    EXPECT_EQ(Audio(0), "0-40000000 0 /r/one-v-a-d4.avi, 40000000-100000000 4 Dovrelanti.silent");
    EXPECT_EQ(Audio(1), "0-100000000 0 /r/voice-a-d10.wav");
    EXPECT_EQ(Audio(2), "0-40000000 0 /r/cam1-v-a-d4.mp4, 40000000-100000000 4 Dovrelanti.silent");
    // The overlapping copies go to the first tracks behind the production's own.
    EXPECT_EQ(Audio(4), "0-20000000 4 Dovrelanti.silent, 20000000-60000000 0 /r/two-v-a-d4.avi, "
                        "60000000-100000000 4 Dovrelanti.silent");
    EXPECT_EQ(Audio(5), "0-20000000 4 Dovrelanti.silent, 20000000-60000000 0 /r/cam2-v-a-d4.mp4, "
                        "60000000-100000000 4 Dovrelanti.silent");
}

TEST_F(Preparation, SilenceFillsGapsOnlyWhereNothingSounds)
{
    // The third clip lands at the track's start behind the others: no silence under it.
    Prepare("<video src=\"/r/screen-v-d10.avi\"/>"
            "<audio src=\"/r/one-a-d2.wav\" start=\"20000000\"/>"
            "<audio src=\"/r/two-a-d5.wav\" start=\"30000000\"/>"
            "<audio src=\"/r/three-a-d1.wav\"/>");
    // The list keeps the order of insertion, not of time: the unplaced third clip is appended at
    // 0-10000000. The silence for 10000000-20000000 goes before the clip that starts at 20000000,
    // and the closing silence goes last.
    EXPECT_EQ(Audio(1),
              "10000000-20000000 4 Dovrelanti.silent, 20000000-40000000 0 /r/one-a-d2.wav, "
              "30000000-80000000 0 /r/two-a-d5.wav, 0-10000000 0 /r/three-a-d1.wav, "
              "80000000-100000000 4 Dovrelanti.silent");
    for (const CClipInfo& silent : m_model.audioTracks[1]->clips) {
        if (silent.kind != CClipInfo::kSilent)
            continue;
        // Two spans are apart when either one stops by the start of the other, so each silent clip
        // is held against each sounding one, wherever they stand in the list.
        for (const CClipInfo& clip : m_model.audioTracks[1]->clips) {
            if (clip.kind != CClipInfo::kSilent) {
                EXPECT_TRUE(silent.stop <= clip.start || clip.stop <= silent.start) << Win32::ToUtf8(clip.src);
            }
        }
    }
    // The whole list is delivered for each silent clip, so the second call repeats the first
    // warning along with its own.
    EXPECT_EQ(m_calls.count, 2);
    EXPECT_EQ(m_calls.lastCodes, std::vector<int>({212, 212}));
}

TEST_F(Preparation, ModelsDifferOnlyWhereTheGraphCannotBeReused)
{
    const std::string base = "<video src=\"/r/screen-v-d10.avi\"/><audio src=\"/r/voice-a-d4.wav\"/>";
    // The models are read but not prepared, so the comparison sees the clips as the reader left
    // them. No engine has set an audio effects filter either, which the compression case depends
    // on.
    auto make = [](const std::string& text) {
        auto model = std::make_unique<CTimelineModel>();
        CTimelineXmlReader(*model).ReadTimelineXml(Win32::FromUtf8(text), 0, 1);
        return model;
    };
    const auto older = make(base);
    struct Case {
        const char* what;
        std::string text;
        BOOL differs;
    };
    // Each text adds to or changes the base in one respect. The background and noise settings are
    // expected not to matter, since DiffersFrom does not compare them.
    const Case cases[] = {
        {"the same text", base, FALSE},
        {"background and noise settings", base + "<videoproperties backgroundcolor=\"#FF0000\"/>"
                                                 "<audioproperties filter=\"tessvar anr-agc\"><tessvarformat aggression=\"10\"/></audioproperties>",
         FALSE},
        {"another clip", base + "<video src=\"/r/two-v-d1.avi\"/>", TRUE},
        {"another media start", "<video src=\"/r/screen-v-d10.avi\" mediastart=\"1\"/><audio src=\"/r/voice-a-d4.wav\"/>",
         TRUE},
        {"a new track", base + "<video src=\"/r/cam-v-d1.avi\" track=\"1\"/>", TRUE},
        {"effects where there were none",
         base + "<rectangle left=\"1\" top=\"1\" width=\"5\" height=\"5\"/>", TRUE},
        {"the width", base + "<videoproperties width=\"640\"/>", TRUE},
        {"the maximum frame size", base + "<videoproperties maxframesize=\"100\"/>", TRUE},
        {"compression asked for", base + "<audioproperties filter=\"DynamicRangeCompression\"/>", TRUE},
    };
    // Without an older model there is no graph to reuse, so the answer is TRUE.
    EXPECT_TRUE(make(base)->DiffersFrom(nullptr));
    for (const Case& c : cases)
        EXPECT_EQ(make(c.text)->DiffersFrom(older.get()), c.differs) << c.what;
}

TEST_F(Preparation, AnswersTheEnginesQuestions)
{
    Prepare("<video src=\"/r/screen-v-a-d10-cQVX2-r44100-n2.avi\"/>"
            "<video src=\"/r/cam-v-a-d2-r48000-n1.MP4\" track=\"1\"/>"
            "<brsocursor src=\"/r/cursor.dat\" cursordirectory=\"/r/cursors\"/>");
    // The codec is spelled in capitals in the file name and the second extension is ".MP4", so
    // these two checks also cover matching without regard to case.
    EXPECT_TRUE(UsesScreenCodec(m_model));
    EXPECT_TRUE(HasMp4VideoClip(m_model));
    int rate = 0, channels = 0;
    GetVideoClipMediaFormat(m_model, rate, channels);
    // The rate comes from the camera file and the channel count from the screen file, which shows
    // that the two maxima are independent.
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 2);

    CTimelineModel plain;
    EXPECT_FALSE(UsesScreenCodec(plain));
    EXPECT_FALSE(HasMp4VideoClip(plain));
    EXPECT_FALSE(HasCursorEffect(plain));
    GetVideoClipMediaFormat(plain, rate, channels);
    EXPECT_EQ(rate, -1);
    EXPECT_EQ(channels, -1);
    EXPECT_EQ(GetEndTime(plain), 0);
    // A non-null start value shows that the function clears the result even when it fails. The
    // pointer is not used as an object.
    IAMTimelineObj* group = reinterpret_cast<IAMTimelineObj*>(1);
    EXPECT_EQ(GetFirstVideoGroup(plain, nullptr, &group), E_FAIL);
    EXPECT_EQ(group, nullptr);
}

} // namespace
