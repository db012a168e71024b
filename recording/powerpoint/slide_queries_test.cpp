// The slide queries against the presentation host's scripted slides: the
// texts each rule makes, in their exact strings, and the answer of each
// query to calls that fail or hand out no object.

#include "recording/powerpoint/slide_queries.h"

#include "platform/com/bstr.h"
#include "platform/win32/text.h"
#include "recording/powerpoint/powerpoint_host_test_support.h"

namespace PowerPointTesting {
namespace {

using namespace PowerPoint;

// The attributes come after the fixed name and size, so a case can add a version and build without
// restating the rest. The off-slide cases are measured against this 720 by 540 size: left 730
// starts past the right edge, and top -60 with height 50 ends at -10, above the slide.
std::string Deck(const std::string& slides, const std::string& attributes = "")
{
    return "<presentation name=\"Queries\" width=\"720\" height=\"540\" " + attributes + ">" + slides +
           "</presentation>";
}

std::string Text(const CString& text) { return Win32::ToUtf8(text); }

// Opens a scripted deck, starts its show and reads the showing slide. The presentation and the
// view are held in members so that both references outlast Showing and the test can go on using
// the returned slide; opening the next deck of a loop replaces them.
class SlideQueries : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // The values live outside the fixture, so what an earlier test read would otherwise carry
        // over into this one. GetCurrentSlide must fill them before the body is read, because the
        // chart rule depends on version and build and the off-slide rule on the slide size.
        SetPowerPointValues(PowerPointValues{});
    }
    // Opens the deck and shows it at position; the show's slide, read the
    // way the table of contents reads it (the values refreshed first).
    CComPtr<_Slide> Showing(const std::string& deck, LONG position = 1)
    {
        m_presentation = Open(deck);
        m_view = Show(m_presentation, position);
        CComPtr<_Slide> slide;
        // A fatal assertion cannot be used in a function that returns a value, so a failure here
        // still hands back the slide, possibly null. That is why the callers follow with
        // ASSERT_TRUE before they use it.
        EXPECT_EQ(GetCurrentSlide(application, slide), S_OK);
        return slide;
    }
    CComPtr<_Presentation> m_presentation;
    CComPtr<SlideShowView> m_view;
};

// The spaces in the expected strings are part of the contract. A text frame gives its text with a
// space in front and the body adds one behind, so A and B make " A" + " " + " B" + " ". Each table
// cell has a space on both sides, and the table then gets the shape's own, which is why that
// string ends in two. A shape that contributes nothing still leaves its trailing space.
TEST_F(SlideQueries, TheBodyIsEveryShapesTextEachFollowedByASpace)
{
    // Shared by the four version cases, which pin both limits of the chart rule: 12.0 with build
    // 6425 is just enough, while 11.9 with a high build and 14.0 with build 6424 each miss one of
    // the two and leave the chart out.
    const char* chart = "<shape kind=\"chart\"><chart title=\"Sales\"><series name=\"Q1\"/></chart></shape>";
    // The failing rows show how far a failure reaches. A failing series drops the whole chart,
    // title included, but a failing value axis drops just that axis. One bad member drops the
    // whole group, even the g1 read before it, and the next shape still follows. A failing text
    // frame, position or table cell fails the body, whereas an unreadable shape count or a list
    // without objects gives S_OK and an empty body.
    const struct {
        const char* name;
        std::string slide;
        std::string attributes;
        HRESULT hr;
        const char* body;
    } cases[] = {
        {"two text boxes", "<shape text=\"A\"/><shape text=\"B\"/>", "", S_OK, " A  B "},
        {"a 2 x 2 table, row by row",
         "<shape kind=\"table\" rows=\"2\" columns=\"2\"><cell text=\"a\"/><cell text=\"b\"/><cell text=\"c\"/>"
         "<cell text=\"d\"/></shape>",
         "", S_OK, " a  b  c  d  "},
        {"breaks on one line", "<shape text=\"One\\u000Btwo\\u000Dthree\\u0009four\"/>", "", S_OK,
         " One two three four "},
        {"a shape right of the slide", "<shape text=\"Off\" left=\"730\"/><shape text=\"On\"/>", "", S_OK, "  On "},
        {"a shape above the slide", "<shape text=\"Off\" top=\"-60\" height=\"50\"/>", "", S_OK, " "},
        {"an animated shape off the slide", "<shape text=\"Off\" left=\"730\" animate=\"1\"/>", "", S_OK, " Off "},
        {"a chart at 16.0, build 10000", chart, "", S_OK, " Sales Q1 "},
        {"a chart at 12.0, build 6425", chart, "version=\"12.0\" build=\"6425\"", S_OK, " Sales Q1 "},
        {"a chart at 11.9", chart, "version=\"11.9\" build=\"9999\"", S_OK, " "},
        {"a chart at build 6424", chart, "version=\"14.0\" build=\"6424.0\"", S_OK, " "},
        {"a chart's labels and axes",
         "<shape kind=\"chart\"><chart title=\"T\"><series name=\"S\"><point label=\"7\"/><point/></series>"
         "<series name=\"R\"/><axis type=\"1\" title=\"When\"/><axis type=\"2\" title=\"How much\"/></chart></shape>",
         "", S_OK, " T S 7 R How much When "},
        {"a chart whose series fail",
         "<shape kind=\"chart\"><chart title=\"T\"><series name=\"S\"><fault member=\"Name\" hr=\"0x80004005\"/>"
         "</series></chart></shape>",
         "", S_OK, " "},
        {"a chart whose value axis fails",
         "<shape kind=\"chart\"><chart title=\"T\"><axis type=\"2\" title=\"V\"><fault member=\"HasTitle\" "
         "hr=\"0x80004005\"/></axis><axis type=\"1\" title=\"C\"/></chart></shape>",
         "", S_OK, " T C "},
        {"a picture's alternative text", "<shape kind=\"picture\" alt=\"Mountain\"/>", "", S_OK, " Mountain "},
        {"click and over hyperlinks", "<shape text=\"Go\" click=\"http://a.example/\" over=\"http://b.example/\"/>",
         "", S_OK, " Go http://a.example/ http://b.example/ "},
        {"an over hyperlink alone", "<shape kind=\"picture\" over=\"http://b.example/\"/>", "", S_OK,
         "  http://b.example/ "},
        {"a group's members",
         "<shape kind=\"group\"><shape text=\"g1\"/><shape kind=\"group\"><shape text=\"g2\"/></shape></shape>", "",
         S_OK, "  g1  g2 "},
        {"a group whose member fails",
         "<shape kind=\"group\"><shape text=\"g1\"/><shape text=\"g2\"><fault member=\"Left\" hr=\"0x80004005\"/>"
         "</shape></shape><shape text=\"after\"/>",
         "", S_OK, "  after "},
        {"a text that cannot be read",
         "<shape text=\"X\"><textframe><fault member=\"Text\" hr=\"0x80004005\"/></textframe></shape>", "", S_OK,
         " "},
        {"a text frame that fails",
         "<shape text=\"X\"><fault member=\"TextFrame\" hr=\"0x80004005\"/></shape>", "", E_FAIL, ""},
        {"a position that fails", "<shape text=\"A\"/><shape text=\"B\"><fault member=\"Top\" hr=\"0x80004005\"/>"
                                  "</shape>",
         "", E_FAIL, ""},
        {"a table cell that fails",
         "<shape kind=\"table\" rows=\"1\" columns=\"2\"><cell text=\"a\"/><cell text=\"b\"><fault member=\"Width\" "
         "hr=\"0x80004005\"/></cell></shape>",
         "", E_FAIL, ""},
        {"a shape list that hands out nothing",
         "<shape text=\"A\"/><shape text=\"B\"/><fault member=\"Shapes.Item\" noobject=\"1\"/>", "", S_OK, ""},
        {"a shape count that fails", "<shape text=\"A\"/><fault member=\"Shapes.Count\" hr=\"0x80004005\"/>", "", S_OK,
         ""},
        {"a failing alternative text and action settings",
         "<shape kind=\"picture\" alt=\"P\"><fault member=\"AlternativeText\" hr=\"0x80004005\"/>"
         "<fault member=\"ActionSettings\" hr=\"0x80004005\"/></shape>",
         "", S_OK, " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CComPtr<_Slide> slide = Showing(Deck("<slide>" + c.slide + "</slide>", c.attributes));
        ASSERT_TRUE(slide);
        // Text left by the caller must be replaced, not added to: the rows that expect S_OK with
        // an empty body would show "stale" otherwise.
        CString body = L"stale";
        EXPECT_EQ(GetSlideBodyText(slide, body), c.hr);
        // After a failure the text is left unchecked, so the empty body in the E_FAIL rows is a
        // filler and promises nothing about what the caller's string then holds.
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(Text(body), c.body);
        }
    }
}

TEST_F(SlideQueries, TheTitleIsOneLineOrTheSlidesNumberAtItsPosition)
{
    // Three slides go in front so that the tested one stands at position 4. A fallback title of
    // "Slide 4" then proves that the number comes from the position, and reading the wrong slide
    // would show up as "First" or as a missing title.
    const std::string others = "<slide><shape kind=\"title\" text=\"First\"/></slide><slide/><slide/>";
    const struct {
        const char* name;
        std::string slide;
        HRESULT hr;
        const char* title;    // what GetSlideTitle leaves of "old"
        const char* entry;    // the table of contents' title
    } cases[] = {
        {"a title", "<shape kind=\"title\" text=\"Kinetic theory\"/>", S_OK, "Kinetic theory", "Kinetic theory"},
        {"line and paragraph breaks", "<shape kind=\"title\" text=\"Gas\\u000Blaws\\u000Dagain\"/>", S_OK,
         "Gas laws again", "Gas laws again"},
        {"an empty title", "<shape kind=\"title\" text=\"\"/>", S_OK, "", ""},
        {"no title placeholder", "<shape text=\"body\"/>", E_FAIL, "old", "Slide 4"},
        {"a title text that fails",
         "<shape kind=\"title\" text=\"T\"><textframe><fault member=\"Text\" hr=\"0x80004005\"/></textframe></shape>",
         E_FAIL, "old", "Slide 4"},
        {"a title that is no object", "<shape kind=\"title\" text=\"T\"/><fault member=\"Title\" noobject=\"1\"/>",
         S_OK, "old", ""},
        {"a text range that is no object",
         "<shape kind=\"title\" text=\"T\"><textframe><fault member=\"TextRange\" noobject=\"1\"/></textframe></shape>",
         S_OK, "old", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string deck = Deck(others + "<slide>" + c.slide + "</slide>");
        CComPtr<_Slide> slide = Showing(deck, 4);
        ASSERT_TRUE(slide);
        CString title = L"old";
        EXPECT_EQ(GetSlideTitle(slide, title), c.hr);
        EXPECT_EQ(Text(title), c.title);
        // A new entry starts with an empty title. In the rows where a call hands out no object the
        // title query reports S_OK and changes nothing, so the entry stays empty and "Slide 4" is
        // not used; that fallback needs a failing query. GetSlideTitle on its own leaves "old" in
        // the same rows.
        ShowingSlide showing;
        ASSERT_TRUE(ReadShowingSlide(application, 4, showing));
        EXPECT_EQ(Text(showing.title), c.entry);
    }
}

// Notes differ from the body in two ways. There is no space after a shape's text, so "Say" and
// "this slowly" make " Say this slowly". A failing shape ends the reading but keeps what came
// before and still returns S_OK: "Kept" stays, and "Lost", which stands after the failure, is not
// reached.
TEST_F(SlideQueries, NotesAreTheNotesPagesShapesUpToTheFirstFailure)
{
    const struct {
        const char* name;
        std::string notes;
        HRESULT hr;
        const char* text;
    } cases[] = {
        {"two notes", "<notes><shape text=\"Say\"/><shape text=\"this\\u000Aslowly\"/></notes>", S_OK,
         " Say this slowly"},
        {"no notes", "", S_OK, ""},
        {"a note that fails", "<notes><shape text=\"Kept\"/><shape text=\"X\"><fault member=\"Height\" "
                              "hr=\"0x80004005\"/></shape><shape text=\"Lost\"/></notes>",
         S_OK, " Kept"},
        {"notes shapes that fail", "<notes><shape text=\"N\"/><fault member=\"SlideRange.Shapes\" hr=\"0x80004005\"/>"
                                   "</notes>",
         S_OK, ""},
        {"a notes page that fails", "<notes><shape text=\"N\"/></notes><fault member=\"NotesPage\" hr=\"0x80004005\"/>",
         E_FAIL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The slide has a title shape of its own, so the row without notes also shows that the
        // slide's shapes do not slip into the notes text.
        CComPtr<_Slide> slide = Showing(Deck("<slide><shape kind=\"title\" text=\"T\"/>" + c.notes + "</slide>"));
        ASSERT_TRUE(slide);
        CString text = L"stale";
        EXPECT_EQ(GetSlideNotesText(slide, text), c.hr);
        // Unlike in the body test, the text is compared after a failure too: when the notes page
        // cannot be read, "stale" must be gone and the string empty.
        EXPECT_EQ(Text(text), c.text);
        ShowingSlide showing;
        ASSERT_TRUE(ReadShowingSlide(application, 1, showing));
        EXPECT_EQ(Text(showing.notes), c.text);
    }
}

// Walks one program through its states in order, nothing open, a presentation without a show, a
// running show and the end screen, and then breaks the calls behind the answer one after the
// other.
TEST_F(SlideQueries, TheShowPositionIsMinusOneWithoutAShowOrPastTheLastSlide)
{
    const std::string deck = Deck("<slide/><slide/><slide/>");
    EXPECT_EQ(GetSlideShowPosition(application), -1) << "nothing open";
    m_presentation = Open(deck);
    EXPECT_EQ(GetSlideShowPosition(application), -1) << "no show";
    m_view = Show(m_presentation, 2);
    EXPECT_EQ(GetSlideShowPosition(application), 2);
    // The deck has three slides, so one step on from slide 3 leaves the last slide and reaches the
    // end screen, where the position lies past the slide count.
    ASSERT_EQ(m_view->GotoSlide(3, msoFalse), S_OK);
    ASSERT_EQ(m_view->Next(), S_OK) << "to the end screen";
    EXPECT_EQ(GetSlideShowPosition(application), -1);
    CComPtr<_Slide> slide;
    EXPECT_EQ(GetCurrentSlide(application, slide), E_FAIL) << "the end screen shows no slide";

    // Back on a real slide, because on the end screen the answer is -1 without a fault and the
    // rows below would prove nothing.
    ASSERT_EQ(m_view->GotoSlide(3, msoFalse), S_OK);
    // A missing Slides object is the one fault that still gives position 3; a failing Slides call
    // or a failing Count gives -1.
    const struct {
        const wchar_t* member;
        bool noObject;
        int position;
    } faults[] = {
        {L"ActivePresentation", false, -1}, {L"ActivePresentation", true, -1}, {L"SlideShowWindow", false, -1},
        {L"SlideShowWindow", true, -1},     {L"View", true, -1},               {L"CurrentShowPosition", false, -1},
        {L"Presentation.Slides", false, -1}, {L"Presentation.Slides", true, 3}, {L"Slides.Count", false, -1},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(Win32::ToUtf8(f.member) + (f.noObject ? " gives no object" : " fails"));
        ASSERT_EQ(control->InjectFault(CComBSTR(f.member), f.noObject ? S_OK : E_FAIL, f.noObject), S_OK);
        EXPECT_EQ(GetSlideShowPosition(application), f.position);
        // One show serves all rows, so a fault left in place would spoil the answers of the rows
        // after it.
        ASSERT_EQ(control->ClearFaults(), S_OK);
    }
}

TEST_F(SlideQueries, TheCurrentSlideRefreshesTheProgramsValuesAndKeepsThoseItCannotRead)
{
    // Version and build are texts and need not be clean numbers: "12.5 beta" must read as 12.5,
    // and the blank in front of 6425.5 is skipped. Only the first slide has a transition, for the
    // two checks of SlideHasTransition.
    m_presentation = Open(Deck("<slide transition=\"3\"/><slide/>", "version=\"12.5 beta\" build=\" 6425.5\""));
    m_view = Show(m_presentation);
    CComPtr<_Slide> slide;
    ASSERT_EQ(GetCurrentSlide(application, slide), S_OK);
    PowerPointValues values = GetPowerPointValues();
    EXPECT_DOUBLE_EQ(values.version, 12.5);
    EXPECT_DOUBLE_EQ(values.build, 6425.5);
    EXPECT_FLOAT_EQ(values.slideWidth, 720);
    EXPECT_FLOAT_EQ(values.slideHeight, 540);
    EXPECT_EQ(SlideHasTransition(slide), 1);

    const struct {
        const wchar_t* member;
        bool noObject;
        HRESULT hr;
    } faults[] = {
        {L"Version", false, S_OK},   {L"Build", true, S_OK}, {L"PageSetup", false, S_OK},
        {L"SlideHeight", false, S_OK}, {L"SlideShowView.Slide", false, E_FAIL}, {L"SlideShowView.Slide", true, E_FAIL},
        {L"Application.ActivePresentation", false, E_FAIL},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(Win32::ToUtf8(f.member) + (f.noObject ? " gives no object" : " fails"));
        // These marker values differ from what the deck gives, so a value that was read shows the
        // deck's number and one that could not be read keeps its marker.
        SetPowerPointValues(PowerPointValues{1, 2, 3, 4});
        ASSERT_EQ(control->InjectFault(CComBSTR(f.member), f.noObject ? S_OK : E_FAIL, f.noObject), S_OK);
        // Emptied first, so that a slide found afterwards must come from this call and not from
        // the row before.
        slide.Release();
        EXPECT_EQ(GetCurrentSlide(application, slide), f.hr);
        EXPECT_EQ(slide != nullptr, SUCCEEDED(f.hr));
        ASSERT_EQ(control->ClearFaults(), S_OK);
        values = GetPowerPointValues();
        const std::wstring member = f.member;
        // Version and build do not depend on the presentation, so they are refreshed even when
        // ActivePresentation fails and the call returns E_FAIL.
        EXPECT_DOUBLE_EQ(values.version, member == L"Version" ? 1 : 12.5);
        EXPECT_DOUBLE_EQ(values.build, member == L"Build" ? 2 : 6425.5);
        // The size needs both the active presentation and its page setup. Width and height are
        // kept apart: with SlideHeight failing, the width becomes 720 and the height stays 4. A
        // failing view slide leaves the size refreshed, although no slide is handed out.
        const bool sized = member != L"PageSetup" && member.find(L"ActivePresentation") == std::wstring::npos;
        EXPECT_FLOAT_EQ(values.slideWidth, sized ? 720 : 3);
        EXPECT_FLOAT_EQ(values.slideHeight, sized && member != L"SlideHeight" ? 540 : 4);
    }

    // A transition read through a failing call counts as none.
    ASSERT_EQ(control->InjectFault(CComBSTR(L"EntryEffect"), E_FAIL, 0), S_OK);
    EXPECT_EQ(SlideHasTransition(slide), 0);
    ASSERT_EQ(control->ClearFaults(), S_OK);
    ASSERT_EQ(m_view->Next(), S_OK);
    slide.Release();
    ASSERT_EQ(GetCurrentSlide(application, slide), S_OK);
    EXPECT_EQ(SlideHasTransition(slide), 0);
}

TEST(CleanControlChars, TurnsTabsAndLineBreaksIntoSpacesOnly)
{
    // The literals are split because a hex escape takes in every hex digit that follows, so an f
    // right after \x0C would become part of that character. Form feed and character 1 must come
    // through unchanged.
    CString text = L"a\tb\vc\rd\ne\x0C" L"f\x01g";
    CleanControlChars(text);
    EXPECT_EQ(text, CString(L"a b c d e\x0C" L"f\x01g"));
}

} // namespace
} // namespace PowerPointTesting
