/*
 * Tests of the timeline XML reader and of the rectangles that track size boxes yield. The reader
 * cases hand a text to CTimelineXmlReader, which fills a fresh CTimelineModel, and compare the
 * model or a dump of it with what is expected. ReadTimelineXmlList and CVideoTrackSize::GetRect
 * are called directly. The reader runs with 0 and 1 as its last arguments, and elements that name
 * no track then land on video track 0 and audio track 1. Media facts come from the made-up paths:
 * "-d10" stands for ten seconds, "-v" and "-a" for the streams.
 */
#include "timeline/production/timeline_xml_reader.h"

#include "timeline/production/production_test_support.h"

#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ProductionTest::DumpModel;
using ProductionTest::PathTextProvider;

CString W(const std::string& text) { return Win32::FromUtf8(text); }

// Gives the long dump, which also prints defaults such as fps=-1 for what the text leaves unset,
// so a value that changes by mistake shows up too.
std::string Read(const std::string& text)
{
    CTimelineModel model;
    CTimelineXmlReader(model).ReadTimelineXml(W(text), 0, 1);
    return DumpModel(model);
}

// Writes only the clips, each as start-stop, kind and path, in brackets after "v" or "a" and the
// track number. An empty track still appears as "v0[]", which tells it from a track that was not
// made; a model without tracks gives an empty string.
std::string Clips(const CTimelineModel& model)
{
    std::string out;
    for (std::size_t i = 0; i < model.videoTracks.size(); ++i)
        out += "v" + std::to_string(i) + "[" + ProductionTest::DumpClips(model.videoTracks[i]->clips) + "]";
    for (std::size_t i = 0; i < model.audioTracks.size(); ++i)
        out += "a" + std::to_string(i) + "[" + ProductionTest::DumpClips(model.audioTracks[i]->clips) + "]";
    return out;
}

std::string ReadClips(const std::string& text)
{
    CTimelineModel model;
    CTimelineXmlReader(model).ReadTimelineXml(W(text), 0, 1);
    return Clips(model);
}

class Reader : public ::testing::Test {
protected:
    // No test refers to it, so what counts is that it is constructed before each test body and
    // destroyed after it. Tests that read media paths therefore use this fixture, while cutting
    // texts and computing rectangles do without.
    PathTextProvider m_provider;
};

// A lone timeline with elements keeps the whole text, declaration and tags included. With two
// timelines only the content between the tags is taken, and an empty one is dropped beside a
// filled one. Where no element is found at all, one entry with an empty text still results.
TEST(TimelineList, CutsTextsIntoTimelines)
{
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"<video src=\"p-v-d5.avi\" /><audio src=\"s-a-d5.wav\" />",
         {"<video src=\"p-v-d5.avi\" /><audio src=\"s-a-d5.wav\" />"}},
        {"<?xml version=\"1.0\"?><timeline><video src=\"x\"/></timeline>",
         {"<?xml version=\"1.0\"?><timeline><video src=\"x\"/></timeline>"}},
        {"<timeline><video src=\"1\"/></timeline><TimeLine><video src=\"2\"/></TimeLine>",
         {"<video src=\"1\"/>", "<video src=\"2\"/>"}},
        {"<timeline></timeline><timeline><audio src=\"3\"/></timeline>", {"<audio src=\"3\"/>"}},
        {"<timeline></timeline>", {""}},
        {"", {""}},
        {"no elements at all", {""}},
    };
    for (const Case& c : cases) {
        std::vector<CTimelineString> list;
        // Shows that the call appends: this entry has to stay at index 0 with flag 9, while the
        // new ones follow from index 1 and carry the 3 passed in.
        list.push_back({L"kept", 9});
        ReadTimelineXmlList(list, W(c.text), 3);
        // An assertion rather than an expectation, because the loop below would index past the end
        // of a list that is too short.
        ASSERT_EQ(list.size(), c.expected.size() + 1) << c.text;
        EXPECT_EQ(list[0].flag, 9);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(Win32::ToUtf8(list[i + 1].text), c.expected[i]) << c.text;
            EXPECT_EQ(list[i + 1].flag, 3);
        }
    }
}

TEST_F(Reader, TheRecordersFragmentBecomesThreeTracksAndABox)
{
    // Times count 100 ns units, so "-d10" gives 10 * 10000000 = 100000000. The first name also
    // carries its size, 1280x720; the second has none and gets 320x240.
    const std::string fragment =
        "<video src=\"/r/Recording_0-v-a-d10-w1280-h720.avi\" tocfile=\"/r/Recording_0_ppt.xml\" />"
        "<video src=\"/r/Recording_0_camerp-v-d10.mp4\" track=\"1\" />"
        "<videotracksize track=\"1\" left=\"68\" top=\"65\" bottom=\"95\" right=\"98\" Opacity=\"85\" "
        "Usepercents=\"true\" keepaspectratio=\"true\" />"
        "<audio src=\"/r/Recording_0-a-d10.wav\" />"
        "<videoproperties maxframesize=\"9000000\"/>";
    // Audio track 0 is listed although it is empty, because making track 1 makes the lower one as
    // well. The box prints left, top, right, bottom, whereas the fragment writes bottom before
    // right.
    EXPECT_EQ(Read(fragment),
              "video 0 offset=0 effects=0\n"
              "    clip kind=0 src=/r/Recording_0-v-a-d10-w1280-h720.avi start=-1 stop=-1 media=0..100000000 "
              "length=100000000 duration=100000000 source=0,0,1280,720 dest=0,0,1280,720 toc=/r/Recording_0_ppt.xml\n"
              "video 1 offset=0 effects=0\n"
              "    clip kind=0 src=/r/Recording_0_camerp-v-d10.mp4 start=-1 stop=-1 media=0..100000000 "
              "length=100000000 duration=100000000 source=0,0,320,240 dest=0,0,320,240\n"
              "    box 68,65,98,95 track=1 opacity=85 time=0 percents aspect transition=0\n"
              "audio 0 offset=0\n"
              "audio 1 offset=0\n"
              "    clip kind=0 src=/r/Recording_0-a-d10.wav start=-1 stop=-1 media=0..100000000 "
              "length=100000000 duration=100000000 source=0,0,0,0 dest=0,0,0,0\n"
              "videoproperties fps=-1 size=-1x-1 max=-1x-1 maxscale=-1 maxframesize=9000000 background=0\n"
              "audioproperties drc=0 autoadd=1 anragc=0 aggression=80 suppression=50\n");
}

TEST_F(Reader, ReadsClipsAsTheRulesSay)
{
    struct Case {
        const char* what;
        std::string text;
        std::string clips;
    };
    // For stop 100 and duration 150 the start would be 100 - 150 = -50 and is raised to 0. "-1--1"
    // means start -1 and stop -1, neither being given. With start="0" alone the stop comes from
    // the file's length, one second or 10000000. An empty expectation also says that a dropped
    // clip leaves no track behind.
    const Case cases[] = {
        {"start and duration give the stop", "<video src=\"p-v-d9.avi\" start=\"100\" duration=\"50\"/>",
         "v0[100-150 0 p-v-d9.avi]"},
        {"stop and a longer duration start at 0", "<video src=\"p-v-d9.avi\" stop=\"100\" duration=\"150\"/>",
         "v0[0-100 0 p-v-d9.avi]"},
        {"upper-case names", "<Video Src=\"p-v-d9.avi\" START=\"5\" Stop=\"10\"/>", "v0[5-10 0 p-v-d9.avi]"},
        {"single quotes stay in the path", "<video src='p-v-d9.avi'/>", ""},
        {"a comment ends the list", "<video src=\"1-v-d1.avi\"/><!-- x --><video src=\"2-v-d1.avi\"/>",
         "v0[-1--1 0 1-v-d1.avi]"},
        {"text with > between elements ends it", "<video src=\"1-v-d1.avi\"/> > <video src=\"2-v-d1.avi\"/>",
         "v0[-1--1 0 1-v-d1.avi]"},
        {"no video stream", "<video src=\"a-a-d9.wav\"/>", ""},
        {"unreadable file", "<video src=\"missing-v.avi\"/>", ""},
        {"audio without sound", "<audio src=\"p-v-d9.avi\"/>", ""},
        {"empty src", "<video src=\"\"/><stillframe/>", ""},
        {"start after stop", "<video src=\"p-v-d9.avi\" start=\"10\" stop=\"5\"/>", ""},
        {"mediastart after mediastop", "<video src=\"p-v-d9.avi\" mediastart=\"10\" mediastop=\"5\"/>", ""},
        {"a slide needs no file", "<slide color=\"#FF0000\" start=\"0\" stop=\"7\"/>", "v0[0-7 1 ]"},
        {"a self-closing videotrack changes the list's track",
         "<videotrack track=\"2\"/><video src=\"p-v-d1.avi\" start=\"0\"/>",
         "v0[]v1[]v2[0-10000000 0 p-v-d1.avi]"},
        {"a videotrack's own track lasts; a change inside it stays inside",
         "<videotrack track=\"1\"><videotrack track=\"2\"/><video src=\"x-v-d1.avi\" start=\"0\"/></videotrack>"
         "<video src=\"y-v-d1.avi\" start=\"0\"/>",
         "v0[]v1[0-10000000 0 y-v-d1.avi]v2[0-10000000 0 x-v-d1.avi]"},
        {"audiotrack sets the audio track", "<audiotrack track=\"3\"><audio src=\"s-a-d2.wav\"/></audiotrack>",
         "a0[]a1[]a2[]a3[-1--1 0 s-a-d2.wav]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadClips(c.text), c.clips) << c.what;
}

TEST_F(Reader, LimitsMediaTimesToTheFilesLength)
{
    CTimelineModel model;
    CTimelineXmlReader(model).ReadTimelineXml(W("<video src=\"p-v-d2.avi\" mediastart=\"30000000\" "
                                                "mediastop=\"50000000\"/>"),
                                              0, 1);
    ASSERT_EQ(model.videoTracks.size(), 1u);
    const CClipInfo& clip = model.videoTracks[0]->clips.at(0);
    // Both times lie beyond the two seconds of the file and are cut to 20000000. The clip is kept
    // although its range is now empty; only a mediastart greater than the mediastop drops it.
    EXPECT_EQ(clip.mediastart, 20000000);
    EXPECT_EQ(clip.mediastop, 20000000);
}

TEST_F(Reader, PlacesTransitionsAndBoxes)
{
    CTimelineModel model;
    // The order of the elements matters. A transition needs a clip read before it, while
    // transitionin waits for the clip after it. Transitions are sorted by start, and equal starts
    // keep their reading order: 30 c, 10 a, 20, 10 b comes out as a, b, 20, c.
    CTimelineXmlReader(model).ReadTimelineXml(
        W("<transitionout/><transition/>"                         // no clip yet: dropped
          "<transitionin effect=\"Fade\" duration=\"5\"/>"        // taken by the next clip
          "<video src=\"p-v-d1.avi\"/>"
          "<transition start=\"30\" effect=\"c\"/><transition start=\"10\" effect=\"a\"/>"
          "<transition start=\"20\"/><transition start=\"10\" effect=\"b\"/>"
          "<videotracksize track=\"0\" left=\"1\"/>"              // track 0: dropped
          "<videotracksize track=\"2\"/>"                         // no side: dropped
          "<videotracksize track=\"1\" left=\"1\" usepercents=\"false\" opacity=\"150\" time=\"-10\" "
          "transitioneffect=\"LINEAR\"/>"
          "<videotracksize track=\"1\" right=\"2\" opacity=\"-5\"/>"
          "<objectstyle name=\"s\" color=\"#0000FF\"/><objectstyle name=\"s\" color=\"#00FF00\"/>"
          "<objectstyle color=\"#FF0000\"/>"),
        0, 1);
    // A transition without a duration gets 10000000, so the one at 10 stops at 10000010. Opacity
    // is held to 0..100 and a negative time becomes 0; both boxes stay although they share that
    // time. The later style of the same name wins, 65280 being 0x00FF00, and the nameless one is
    // dropped. There is no video 2, since a dropped box makes no track.
    EXPECT_EQ(DumpModel(model),
              "video 0 offset=0 effects=0\n"
              "    clip kind=0 src=p-v-d1.avi start=-1 stop=-1 media=0..10000000 length=10000000 duration=10000000 "
              "source=0,0,320,240 dest=0,0,320,240 in[-1,-1 5 Fade]\n"
              "    transition kind=2 [10,10000010 10000000 a]\n"
              "    transition kind=2 [10,10000010 10000000 b]\n"
              "    transition kind=2 [20,10000020 10000000]\n"
              "    transition kind=2 [30,10000030 10000000 c]\n"
              "video 1 offset=0 effects=0\n"
              "    box 1,-1,-1,-1 track=1 opacity=100 time=0 percents linear transition=0\n"
              "    box -1,-1,2,-1 track=1 opacity=0 time=0 transition=0\n"
              "style s color=65280\n"
              "videoproperties fps=-1 size=-1x-1 max=-1x-1 maxscale=-1 maxframesize=-1 background=0\n"
              "audioproperties drc=0 autoadd=1 anragc=0 aggression=80 suppression=50\n");
}

TEST(TrackSize, GetRectFitsAndAnimates)
{
    CVideoTrackSize box;
    box.left = 68;
    box.top = 65;
    box.right = 98;
    box.bottom = 95;
    box.usepercents = box.keepaspectratio = TRUE;
    box.frameRect = {0, 0, 1280, 720};
    RECT r;
    // The percents give 870..1254 across and 468..684 down, a box of 384x216. A 320x240 picture at
    // height 216 is 216 * 4 / 3 = 288 wide, and it keeps the right edge instead of being centred:
    // 1254 - 288 = 966.
    box.GetRect(r, 0, nullptr, 320, 240);
    // RECT has no comparison of its own; as vectors the four sides compare in one step and are
    // printed on failure.
    EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}), std::vector<LONG>({966, 468, 1254, 684}));

    struct Case {
        const char* what;
        int left, top, right, bottom;
        BOOL percents;
        double scale;
        std::vector<LONG> expected;
    };
    // A side of -1 is unset and follows from the opposite side and the picture's size, as in 400 -
    // 320 = 80. The scale applies to pixels but not to percents: 50 percent of 1280 stays 640 at
    // scale 0.5. Two billion percent of 1280 exceeds a LONG and stops at 2147483647.
    const Case cases[] = {
        {"pixels as stored", 10, 20, 110, 220, FALSE, 1.0, {10, 20, 110, 220}},
        {"no sides: the picture's size", -1, -1, -1, -1, FALSE, 1.0, {0, 0, 320, 240}},
        {"only right and bottom", -1, -1, 400, 300, FALSE, 1.0, {80, 60, 400, 300}},
        {"only left and top", 5, 6, -1, -1, FALSE, 1.0, {5, 6, 325, 246}},
        {"scaled pixels", 10, 20, 110, 220, FALSE, 0.5, {5, 10, 55, 110}},
        {"percent of the frame", 50, 50, 100, 100, TRUE, 0.5, {640, 360, 1280, 720}},
        {"huge percents stay in range", 2000000000, 0, 2000000000, 100, TRUE, 1.0,
         {2147483647, 0, 2147483647, 720}},
    };
    for (const Case& c : cases) {
        CVideoTrackSize b;
        b.left = c.left;
        b.top = c.top;
        b.right = c.right;
        b.bottom = c.bottom;
        b.usepercents = c.percents;
        b.scale = c.scale;
        b.frameRect = {0, 0, 1280, 720};
        b.GetRect(r, 0, nullptr, 320, 240);
        EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}), c.expected) << c.what;
    }

    CVideoTrackSize from, to;
    from.left = 0;
    from.top = 0;
    to.left = 100;
    to.top = 200;
    to.linear = TRUE;
    to.time = 1000;
    to.transitionduration = 1000;
    // The move runs from time 1000 to 2000, so 1500 is halfway: left goes from 0 to 50 and top
    // from 0 to 100. The missing right and bottom then add the picture's 10x10. At 2000 the box
    // has arrived.
    to.GetRect(r, 1500, &from, 10, 10);
    EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}), std::vector<LONG>({50, 100, 60, 110}));
    to.GetRect(r, 2000, &from, 10, 10);
    EXPECT_EQ(r.left, 100);
    to.transitionduration = 0; // no length: no animation, no division by zero
    to.GetRect(r, 500, &from, 10, 10);
    EXPECT_EQ(r.left, 100);
}

TEST_F(Reader, TrackNumbersOutsideTheBoundDropTheElement)
{
    // One below zero, 16, the largest 32-bit int, and a number that does not fit 32 bits and so
    // must not wrap into the accepted range.
    for (const char* track : {"-1", "16", "2147483647", "99999999999"}) {
        SCOPED_TRACE(track);
        const std::string t = track;
        // The clips inside the videotrack and audiotrack carry no number themselves. They have to
        // vanish with their parent, not fall back to the default track, and so does the rectangle
        // inside the dropped video.
        const std::string text =
            "<video src=\"p-v-d1.avi\" track=\"" + t + "\"><rectangle left=\"1\" top=\"1\" width=\"5\" "
            "height=\"5\"/></video>"
            "<audio src=\"s-a-d1.wav\" track=\"" + t + "\"/>"
            "<transition start=\"0\" track=\"" + t + "\"/>"
            "<videotracksize track=\"" + t + "\" left=\"1\"/>"
            "<rectangle track=\"" + t + "\" left=\"1\" top=\"1\" width=\"5\" height=\"5\"/>"
            "<videotrack track=\"" + t + "\"><video src=\"b-v-d1.avi\"/></videotrack>"
            "<audiotrack track=\"" + t + "\"><audio src=\"c-a-d1.wav\"/></audiotrack>";
        CTimelineModel model;
        CTimelineXmlReader(model).ReadTimelineXml(W(text), 0, 1);
        // The default tracks may exist, which for audio means 0 and 1. As lower tracks are made
        // along with a higher one, a large number let through would show up here as extra tracks.
        EXPECT_LE(model.videoTracks.size(), 1u);
        EXPECT_LE(model.audioTracks.size(), 2u);
        for (const auto& video : model.videoTracks) {
            EXPECT_TRUE(video->clips.empty());
            EXPECT_TRUE(video->effects.empty());
            EXPECT_TRUE(video->boxes.empty());
        }
        for (const auto& audio : model.audioTracks)
            EXPECT_TRUE(audio->clips.empty());
    }
}

TEST_F(Reader, DeepNestingAndHugeTimesAreHarmless)
{
    // Ten thousand open elements would cost a reader that descends without a limit as many levels
    // of stack.
    std::string nested;
    for (int i = 0; i < 10000; ++i)
        nested += "<videotrack track=\"1\">";
    nested += "<video src=\"deep-v-d1.avi\"/>";
    for (int i = 0; i < 10000; ++i)
        nested += "</videotrack>";
    nested += "<video src=\"top-v-d1.avi\"/>";
    // The innermost clip is given up at this depth, yet reading goes on after the closing tags.
    // The last clip lands on track 1, which the outermost videotrack has set for the rest of the
    // list.
    EXPECT_EQ(ReadClips(nested), "v0[]v1[-1--1 0 top-v-d1.avi]");

    // Each sum or difference leaves the 64-bit range: the transition's stop, for one, would be
    // 9223372036854775900, 93 above INT64_MAX. The stops checked below must stick at the limit and
    // not wrap to a negative time.
    const std::string huge = "<video src=\"p-v-d1.avi\" start=\"9223372036854775807\" duration=\"100\"/>"
                             "<video src=\"b-v-d1.avi\" stop=\"-9223372036854775807\" duration=\"9223372036854775807\"/>"
                             "<transition start=\"9223372036854775800\" duration=\"100\"/>";
    CTimelineModel model;
    CTimelineXmlReader(model).ReadTimelineXml(W(huge), 0, 1);
    ASSERT_EQ(model.videoTracks.size(), 1u);
    ASSERT_FALSE(model.videoTracks[0]->clips.empty());
    EXPECT_EQ(model.videoTracks[0]->clips[0].stop, INT64_MAX);
    EXPECT_EQ(model.videoTracks[0]->transitions.at(0).stop, INT64_MAX);
}

} // namespace

namespace {

// Large hostile texts read in bounded time and memory.
TEST_F(Reader, LargeTextsAreReadWhole)
{
    // Slides need no media file, so the load is on the reader itself. Slide i runs from i to i +
    // 1, touching its neighbours without overlapping, and all 100000 have to be kept on one track.
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "<slide start=\"" + std::to_string(i) + "\" stop=\"" + std::to_string(i + 1) + "\"/>";
    CTimelineModel model;
    CTimelineXmlReader(model).ReadTimelineXml(W(many), 0, 1);
    ASSERT_EQ(model.videoTracks.size(), 1u);
    EXPECT_EQ(model.videoTracks[0]->clips.size(), 100000u);

    // The replaced prefix is seven characters long, so the text stays at 10 MiB. With the closing
    // bracket it is a single huge tag without a src, which must give neither a clip nor a track.
    std::string big(10 * 1024 * 1024, 'x');
    big.replace(0, 7, "<video ");
    CTimelineModel empty;
    CTimelineXmlReader(empty).ReadTimelineXml(W(big + ">"), 0, 1);
    EXPECT_TRUE(empty.videoTracks.empty());
}

} // namespace
