/*
 * Tests the script parser through ParseScript and Unescape, on texts held in memory. One test
 * reads a full presentation and checks the resulting tree, two run tables of broken scripts and
 * check both the message and that no slides are left behind, and one covers the escapes alone. The
 * tables put their description into SCOPED_TRACE, so a failure names its case.
 */
#include "platform/outside/powerpoint/host/script.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace PowerPointHost;

// One script holds each shape kind, notes, a transition and faults, so the checks below also show
// that the parts don't disturb one another.
TEST(PowerPointScriptTest, ReadsEveryKindOfShape)
{
    const char* xml = R"(<presentation name="Deck" width="800" height="600" version="11.0" build="5000">
  <slide background="#102030" transition="3" clicks="2">
    <shape kind="title" text="One\u000Btwo&#13;three"/>
    <shape kind="table" rows="1" columns="2"><cell text="a"/><cell text="b"/></shape>
    <shape kind="chart"><chart title="Sales"><series name="S1"><point label="p1"/><point/></series>
      <axis type="2" title="Value"/></chart></shape>
    <shape kind="group"><shape text="in"/><fault member="Count" hr="0x80004005"/></shape>
    <shape kind="picture" alt="A photo" click="http://a" over="http://b" left="900" animate="1"/>
    <notes><shape text="note"/></notes>
    <fault member="Shapes.Title" noobject="1"/>
  </slide>
</presentation>)";
    PresentationData data;
    std::string error;
    ASSERT_TRUE(ParseScript(xml, data, error)) << error;
    EXPECT_EQ(data.width, 800);
    EXPECT_EQ(*data.version, L"11.0");
    ASSERT_EQ(data.slides.size(), 1u);
    const SlideData& slide = data.slides[0];
    // #102030 with red and blue exchanged, as a COLORREF stores them.
    EXPECT_EQ(slide.background, 0x302010u);
    EXPECT_EQ(slide.entryEffect, 3);
    EXPECT_EQ(slide.clicks, 2);
    ASSERT_EQ(slide.shapes.size(), 5u);
    // An ASSERT, because the next line dereferences the result.
    ASSERT_NE(slide.Title(), nullptr);
    EXPECT_EQ(slide.Title()->text, L"One\vtwo\rthree");
    EXPECT_EQ(slide.shapes[1].cells[1].text, L"b");
    EXPECT_EQ(slide.shapes[2].chart.series[0].points.size(), 2u);
    // <point/> has no label attribute, so it counts as a point without a label.
    EXPECT_FALSE(slide.shapes[2].chart.series[0].points[1].has);
    EXPECT_EQ(slide.shapes[2].chart.axes[1].text, L"Value");
    EXPECT_EQ(slide.shapes[3].items[0].text, L"in");
    // 0x80004005 exceeds a signed 32-bit value and must still come out as the negative HRESULT
    // E_FAIL.
    EXPECT_EQ(slide.shapes[3].faults.at(L"Count").hr, E_FAIL);
    // No textframe attribute is given, so this is the default for a picture.
    EXPECT_FALSE(slide.shapes[4].hasTextFrame);
    EXPECT_EQ(slide.shapes[4].actions[1].action, 7);
    EXPECT_EQ(slide.shapes[4].actions[1].address, L"http://b");
    EXPECT_TRUE(slide.shapes[4].animate);
    EXPECT_EQ(slide.notes[0].text, L"note");
    EXPECT_TRUE(slide.faults.at(L"Shapes.Title").noObject);
}

// Malformed scripts fail with the place of the fault; limits hold before
// the XML reader sees the text.
TEST(PowerPointScriptTest, RefusesMalformedScriptsNamingWhere)
{
    // Three levels here and forty below make 43, past the limit of 32. Nothing is closed, yet the
    // depth is what gets reported, because it is checked before the XML is parsed.
    std::string deep = "<presentation><slide><shape kind=\"group\">";
    for (int i = 0; i < 40; ++i)
        deep += "<shape kind=\"group\">";
    // 10001 shapes side by side, one over the limit, while the nesting stays at three.
    std::string many = "<presentation><slide>";
    for (int i = 0; i < 10001; ++i)
        many += "<shape/>";
    many += "</slide></presentation>";
    const struct {
        const char* what;
        std::string xml;
        const char* expected; // part of the error
    } cases[] = {
        {"broken XML", "<presentation>\n<slide>", "line "},
        {"another root", "<deck/>", "line 1, column 1"},
        {"an unknown element", "<presentation>\n  <slyde/></presentation>", "line 2, column 3"},
        {"an unknown shape kind", "<presentation><slide><shape kind=\"blob\"/></slide></presentation>", "kind"},
        {"a malformed number", "<presentation width=\"wide\"/>", "width"},
        {"a malformed colour", "<presentation><slide background=\"red\"/></presentation>", "background"},
        {"a table short of cells", "<presentation><slide><shape kind=\"table\" rows=\"2\" columns=\"2\"><cell/></shape></slide></presentation>", "rows x columns"},
        {"a fault that does not fail", "<presentation><fault member=\"Slides\" hr=\"0\"/></presentation>", "fault"},
        {"nesting too deep", deep, "nested deeper"},
        {"too many shapes", many, "more than 10000 shapes"},
        {"over 4 MiB", "<presentation name=\"" + std::string(kMaxScriptBytes, 'x') + "\"/>", "over"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PresentationData data;
        std::string error;
        EXPECT_FALSE(ParseScript(c.xml, data, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        // In the cases of the table and the many shapes a slide had already been filled when the
        // failure came, so this checks the reset at the end of ParseScript.
        EXPECT_TRUE(data.slides.empty());
    }
}

// The refused forms are too few digits, characters that aren't hex and the value zero; each must
// come back unchanged.
TEST(PowerPointScriptTest, UnescapesOnlyWellFormedEscapes)
{
    const struct {
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"a\\u000Bb", L"a\vb"}, {L"\\u00e9", L"\u00e9"}, {L"\\u12", L"\\u12"},
        {L"\\uZZZZ", L"\\uZZZZ"}, {L"\\u0000", L"\\u0000"}, {L"plain", L"plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Unescape(c.text), c.expected);
}

// A script cut inside a UTF-8 sequence is refused, read within its bytes
// (powerpoint_script_fuzzer_memcheck replays one under valgrind).
TEST(PowerPointScriptTest, RefusesAScriptCutInsideAUtf8Sequence)
{
    // Ends inside an open attribute value, after two complete two-byte characters, so the bytes
    // added by a case are the last ones in the text.
    const std::string head = "<presentation name=\"Le\xC3\xA7on\"><slide><shape kind=\"title\" text=\"Caf\xC3\xA9 ";
    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"two-byte lead in an attribute", head + "\xC3"},
        {"three-byte sequence cut after two", head + "\xE2\x80"},
        {"four-byte lead in a text", "<presentation><slide><notes>" + std::string(24, 'x') + "\xF0"},
        {"a lead byte alone", "\xF0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PresentationData data;
        std::string error;
        EXPECT_FALSE(ParseScript(c.xml, data, error));
        // rfind with position 0 can match at the start alone, so the message must begin with "line
        // ".
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
        EXPECT_TRUE(data.slides.empty());
    }
}

} // namespace
