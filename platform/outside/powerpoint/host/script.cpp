/*
 * Turns the XML of a script into a PresentationData tree, or refuses it with a message saying what
 * is wrong. LoadScript reads a file and hands its text to ParseScript, which checks size and
 * nesting, has TinyXML build a document through BoundedXml and then walks that document with one
 * Parser. The Parser's methods call one another downwards from presentation to slide to shape to
 * chart, each filling a structure its caller has already added to the tree and giving up at the
 * first failure. The counts of shapes and slides live in the Parser, so one instance serves one
 * script.
 */
#include "platform/outside/powerpoint/host/script.h"

#include "platform/win32/text.h"
#include "platform/xml/bounded_xml.h"

#include <tinyxml.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

namespace PowerPointHost {

namespace {

// Element nesting of the text, counted before TinyXML (which recurses) sees
// it; -1 when it exceeds limit.
int NestingDepth(std::string_view xml, int limit)
{
    // depth follows the elements open now, deepest the most that were open at once. <a><b/></a>
    // gives 1, since an empty element opens nothing.
    int depth = 0, deepest = 0;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] != '<')
            continue;
        // Tags inside a comment don't nest, so it is skipped whole: i lands on its closing '>' and
        // the loop steps past that. A comment without an end stops the count at what was seen so
        // far.
        if (xml.compare(i, 4, "<!--") == 0) {
            const std::size_t end = xml.find("-->", i + 4);
            if (end == std::string_view::npos)
                return deepest;
            i = end + 2;
            continue;
        }
        // Declarations and processing instructions open no level. Just their '<' is passed over,
        // so the scan goes on with the text inside them.
        if (i + 1 < xml.size() && (xml[i + 1] == '?' || xml[i + 1] == '!'))
            continue;
        const bool closing = i + 1 < xml.size() && xml[i + 1] == '/';
        // The tag ends at the first '>' outside quotes, so a value such as "a>b" doesn't cut it
        // short. quote holds the quote character that is open, or 0 between values.
        char quote = 0;
        std::size_t j = i + 1;
        for (; j < xml.size(); ++j) {
            if (quote) {
                quote = xml[j] == quote ? 0 : quote;
            } else if (xml[j] == '"' || xml[j] == '\'') {
                quote = xml[j];
            } else if (xml[j] == '>') {
                break;
            }
        }
        const bool empty = j < xml.size() && j > i && xml[j - 1] == '/';
        // A stray closing tag can't take depth below 0. The limit is tested when depth reaches a
        // new peak: with a limit of 32, the 33rd open level returns -1.
        if (closing)
            depth = depth > 0 ? depth - 1 : 0;
        else if (!empty && ++depth > deepest && (deepest = depth) > limit)
            return -1;
        i = j;
    }
    return deepest;
}

// A method that returns false has had m_error written by Fail, so callers pass the false up
// without adding to the message. For numbers and flags an absent attribute keeps the default
// already in the structure, while one that is present but malformed fails the script.
class Parser {
public:
    explicit Parser(std::string& error) : m_error(error) {}

    bool Presentation(const TiXmlElement* root, PresentationData& presentation)
    {
        if (root->ValueStr() != "presentation")
            return Fail(root, "<" + root->ValueStr() + "> is no <presentation>");
        presentation.name = Text(root, "name", L"Presentation1");
        if (!Number(root, "width", presentation.width) || !Number(root, "height", presentation.height))
            return false;
        // Without the attribute, version and build stay without a value, which differs from an
        // attribute that is present but empty.
        if (root->Attribute("version"))
            presentation.version = Text(root, "version", L"");
        if (root->Attribute("build"))
            presentation.build = Text(root, "build", L"");
        for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
            const std::string& tag = child->ValueStr();
            if (tag == "slide") {
                // The slide is added first and filled in place. The reference stays good because
                // nothing under Slide adds to presentation.slides.
                presentation.slides.emplace_back();
                if (!Slide(child, presentation.slides.back()))
                    return false;
            } else if (tag == "fault") {
                if (!FaultOn(child, presentation))
                    return false;
            } else if (tag == "pagesetup" || tag == "settings") {
                if (!Faults(child, tag == "pagesetup" ? presentation.pageSetup : presentation.settings))
                    return false;
            } else {
                return Fail(child, "<" + tag + "> in a presentation");
            }
        }
        return true;
    }

private:
    // Returns false so that callers can write "return Fail(...)". The place is that of the
    // element, also when one of its attributes is at fault.
    bool Fail(const TiXmlElement* at, const std::string& what)
    {
        m_error = "line " + std::to_string(at->Row()) + ", column " + std::to_string(at->Column()) + ": " + what;
        return false;
    }

    static std::wstring Text(const TiXmlElement* element, const char* name, const wchar_t* fallback)
    {
        const char* text = element->Attribute(name);
        return text ? Unescape(Win32::WideFromUtf8(text)) : std::wstring(fallback);
    }

    bool Number(const TiXmlElement* element, const char* name, float& value)
    {
        const char* text = element->Attribute(name);
        if (!text)
            return true;
        const std::size_t length = std::strlen(text);
        // from_chars ignores the locale and must consume the whole text: "12px" fails although 12
        // could be read, and so does an empty attribute.
        auto [end, ec] = std::from_chars(text, text + length, value);
        if (ec != std::errc() || end != text + length)
            return Fail(element, std::string("a malformed number ") + name + "=\"" + text + "\"");
        return true;
    }

    // Reads decimal with an optional minus, or hex without a sign, and leaves value untouched when
    // the attribute is absent or refused.
    bool Integer(const TiXmlElement* element, const char* name, long long low, long long high, long long& value)
    {
        const char* text = element->Attribute(name);
        if (!text)
            return true;
        std::string_view view(text);
        int base = 10;
        if (view.starts_with("0x") || view.starts_with("0X")) {
            base = 16;
            view.remove_prefix(2);
        }
        // The sign is looked for in decimal alone. "-0x10" therefore loses its minus, parses the 0
        // and stops at the x, which fails the check that everything was consumed.
        const bool negative = base == 10 && view.starts_with("-");
        if (negative)
            view.remove_prefix(1);
        unsigned long long magnitude = 0;
        auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), magnitude, base);
        const long long signedValue = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
        // An empty view covers "", "-" and "0x". The cap on magnitude rejects numbers too large
        // for the signed conversion above to represent, so the comparison with low and high can be
        // relied on for the rest.
        if (view.empty() || ec != std::errc() || end != view.data() + view.size() || magnitude > (1ull << 32) ||
            signedValue < low || signedValue > high)
            return Fail(element, std::string("a malformed or out of range ") + name + "=\"" + text + "\"");
        value = signedValue;
        return true;
    }

    bool Flag(const TiXmlElement* element, const char* name, bool& value)
    {
        // The current value is the default, so an absent attribute changes nothing. -1 is accepted
        // as true, like 1.
        long long number = value ? 1 : 0;
        if (!Integer(element, name, -1, 1, number))
            return false;
        value = number != 0;
        return true;
    }

    bool FaultOn(const TiXmlElement* element, Node& node)
    {
        const char* member = element->Attribute("member");
        if (!member || !*member)
            return Fail(element, "a fault without a member");
        Fault fault;
        long long hr = 0;
        // The range spans both spellings of an HRESULT: 0x80004005 arrives as 2147500037 and
        // -2147467259 is the same code in signed form. The cast through 32 unsigned bits below
        // makes the two equal.
        if (!Integer(element, "hr", INT32_MIN, UINT32_MAX, hr) || !Flag(element, "noobject", fault.noObject))
            return false;
        fault.hr = static_cast<HRESULT>(static_cast<std::uint32_t>(hr));
        // A fault has to change something: a success code is accepted together with noobject and
        // refused alone. Since hr starts at 0, leaving out both attributes is refused as well.
        if (!fault.noObject && SUCCEEDED(fault.hr))
            return Fail(element, "a fault that neither fails nor gives no object");
        // A second fault for the same member on this node replaces the first.
        node.faults[Win32::WideFromUtf8(member)] = fault;
        return true;
    }

    // An element that holds only faults.
    bool Faults(const TiXmlElement* element, Node& node)
    {
        for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
            if (child->ValueStr() != "fault")
                return Fail(child, "<" + child->ValueStr() + "> where only faults go");
            if (!FaultOn(child, node))
                return false;
        }
        return true;
    }

    bool Slide(const TiXmlElement* element, SlideData& slide)
    {
        // -1 marks a slide without a background attribute; a parsed colour can't be negative, so
        // black (0) remains a colour of its own.
        long long effect = 0, clicks = 0, background = -1;
        if (!Integer(element, "transition", INT32_MIN, INT32_MAX, effect) ||
            !Integer(element, "clicks", 0, 1000, clicks))
            return false;
        slide.entryEffect = static_cast<LONG>(effect);
        slide.clicks = static_cast<int>(clicks);
        if (const char* colour = element->Attribute("background")) {
            unsigned value = 0;
            // The start skips the '#' if there is one. Length 7 and an end at the terminator
            // together demand exactly six hex digits after it, so "#12345" and "#12345G" both
            // fail.
            auto [end, ec] = std::from_chars(colour + (colour[0] == '#'), colour + std::strlen(colour), value, 16);
            if (colour[0] != '#' || std::strlen(colour) != 7 || ec != std::errc() || *end)
                return Fail(element, std::string("a malformed background \"") + colour + "\"");
            background = value;
        }
        // #RRGGBB to a COLORREF (0x00BBGGRR); a distinct default per slide.
        const unsigned rgb = background >= 0 ? static_cast<unsigned>(background) : DefaultBackground();
        // Red and blue change places and green stays: #102030 becomes 0x302010.
        slide.background = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
        // Counted after the default was chosen, so the first slide takes the first colour. Slides
        // with a colour of their own count too.
        ++m_slides;
        for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
            const std::string& tag = child->ValueStr();
            if (tag == "shape") {
                slide.shapes.emplace_back();
                if (!Shape(child, slide.shapes.back()))
                    return false;
            } else if (tag == "notes") {
                for (const TiXmlElement* note = child->FirstChildElement(); note; note = note->NextSiblingElement()) {
                    if (note->ValueStr() == "fault") {
                        if (!FaultOn(note, slide.notesPage))
                            return false;
                        continue;
                    }
                    if (note->ValueStr() != "shape")
                        return Fail(note, "<" + note->ValueStr() + "> in notes");
                    slide.notes.emplace_back();
                    if (!Shape(note, slide.notes.back()))
                        return false;
                }
            } else if (tag == "transition") {
                if (!Faults(child, slide.transition))
                    return false;
            } else if (tag == "fault") {
                if (!FaultOn(child, slide))
                    return false;
            } else {
                return Fail(child, "<" + tag + "> in a slide");
            }
        }
        return true;
    }

    unsigned DefaultBackground() const
    {
        // The colours repeat after six slides: the seventh has the index 6 % 6 = 0 and looks like
        // the first.
        static const unsigned kColours[] = {0x1F3A5F, 0x5F1F3A, 0x3A5F1F, 0x5F4A1F, 0x1F5F5A, 0x4A1F5F};
        return kColours[m_slides % std::size(kColours)];
    }

    // has records that the attribute was there, so an empty label can be told from none. The
    // element's children may be nothing but faults, which go on the label itself.
    bool Label(const TiXmlElement* element, const char* name, LabelData& label)
    {
        if (element->Attribute(name)) {
            label.has = true;
            label.text = Text(element, name, L"");
        }
        return Faults(element, label);
    }

    bool Chart(const TiXmlElement* element, ChartData& chart)
    {
        if (element->Attribute("title")) {
            chart.title.has = true;
            chart.title.text = Text(element, "title", L"");
        }
        for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
            const std::string& tag = child->ValueStr();
            if (tag == "series") {
                // The reference holds through the inner loop because that loop adds to
                // series.points and not to chart.series.
                SeriesData& series = chart.series.emplace_back();
                series.name = Text(child, "name", L"");
                for (const TiXmlElement* p = child->FirstChildElement(); p; p = p->NextSiblingElement()) {
                    if (p->ValueStr() == "fault") {
                        if (!FaultOn(p, series))
                            return false;
                    } else if (p->ValueStr() == "point") {
                        if (!Label(p, "label", series.points.emplace_back()))
                            return false;
                    } else {
                        return Fail(p, "<" + p->ValueStr() + "> in a series");
                    }
                }
            } else if (tag == "axis") {
                // 0 stands for a missing type, as Integer refuses a 0 that was written. The index
                // type - 1 below is then 0 or 1, within axes.
                long long type = 0;
                if (!Integer(child, "type", 1, 2, type) || type == 0)
                    return Fail(child, "an axis without type 1 or 2");
                if (!Label(child, "title", chart.axes[type - 1]))
                    return false;
            } else if (tag == "titleobject") {
                if (!Faults(child, chart.title))
                    return false;
            } else if (tag == "fault") {
                if (!FaultOn(child, chart))
                    return false;
            } else {
                return Fail(child, "<" + tag + "> in a chart");
            }
        }
        return true;
    }

    // Fills shape from its attributes, then its children. Table cells and group members come back
    // through here, so they take the same attributes and count towards the same limit. The
    // recursion is bounded by the nesting checks ParseScript makes before the walk.
    bool Shape(const TiXmlElement* element, ShapeData& shape)
    {
        // The count runs over the whole script, notes, cells and group members included. Shape
        // number 10001 is the first refused.
        if (++m_shapes > kMaxScriptShapes)
            return Fail(element, "more than " + std::to_string(kMaxScriptShapes) + " shapes");
        static const std::pair<const char*, ShapeKind> kKinds[] = {
            {"text", ShapeKind::Text},   {"title", ShapeKind::Title}, {"picture", ShapeKind::Picture},
            {"table", ShapeKind::Table}, {"chart", ShapeKind::Chart}, {"group", ShapeKind::Group}};
        const char* kind = element->Attribute("kind");
        // A shape without a kind is accepted and stays ShapeKind::Text.
        bool known = !kind;
        for (const auto& [name, value] : kKinds) {
            if (kind && std::strcmp(kind, name) == 0) {
                shape.kind = value;
                known = true;
            }
        }
        if (!known)
            return Fail(element, std::string("an unknown shape kind \"") + kind + "\"");
        shape.name = Text(element, "name", L"");
        shape.text = Text(element, "text", L"");
        shape.alternativeText = Text(element, "alt", L"");
        // The default follows from the kind, so it must be set before Flag reads "textframe",
        // which may override it either way.
        shape.hasTextFrame = shape.kind == ShapeKind::Text || shape.kind == ShapeKind::Title;
        if (!Number(element, "left", shape.left) || !Number(element, "top", shape.top) ||
            !Number(element, "width", shape.width) || !Number(element, "height", shape.height) ||
            !Flag(element, "animate", shape.animate) || !Flag(element, "textframe", shape.hasTextFrame))
            return false;
        // The order matches ShapeData::actions: index 0 is the click, index 1 the mouse over.
        const char* actions[] = {"click", "over"};
        for (int i = 0; i < 2; ++i) {
            if (element->Attribute(actions[i])) {
                shape.actions[i].action = 7;
                shape.actions[i].address = Text(element, actions[i], L"");
            }
        }
        long long rows = 0, columns = 0;
        if (!Integer(element, "rows", 0, 1000, rows) || !Integer(element, "columns", 0, 1000, columns))
            return false;
        shape.rows = static_cast<LONG>(rows);
        shape.columns = static_cast<LONG>(columns);
        for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
            const std::string& tag = child->ValueStr();
            // cell, shape and chart are accepted just in the kind that owns them; in another kind
            // they fall through to the error at the end.
            if (tag == "cell" && shape.kind == ShapeKind::Table) {
                ShapeData& cell = shape.cells.emplace_back();
                if (!Shape(child, cell))
                    return false;
            } else if (tag == "shape" && shape.kind == ShapeKind::Group) {
                if (!Shape(child, shape.items.emplace_back()))
                    return false;
            } else if (tag == "chart" && shape.kind == ShapeKind::Chart) {
                if (!Chart(child, shape.chart))
                    return false;
            } else if (tag == "fault") {
                if (!FaultOn(child, shape))
                    return false;
            } else if (tag == "animation" || tag == "textframe" || tag == "table") {
                if (!Faults(child, tag == "animation" ? shape.animation
                                   : tag == "textframe" ? shape.textFrame
                                                        : shape.table))
                    return false;
            } else if (tag == "click" || tag == "over") {
                // The comparison serves as the index: false is 0 for click, true is 1 for over.
                if (!Faults(child, shape.actions[tag == "over"]))
                    return false;
            } else {
                return Fail(child, "<" + tag + "> in a shape of this kind");
            }
        }
        // Checked after the children, when the cells are complete. rows="2" columns="2" needs four
        // cells, and a table with neither attribute must have none. With this, a cell can be found
        // by row * columns + column.
        if (shape.kind == ShapeKind::Table &&
            static_cast<long long>(shape.cells.size()) != static_cast<long long>(shape.rows) * shape.columns)
            return Fail(element, "a table whose cells are not rows x columns");
        return true;
    }

    // The caller's string, which must outlive the Parser.
    std::string& m_error;
    std::size_t m_shapes = 0;
    unsigned m_slides = 0;
};

// The value 0 to 15 of a hex digit in either case, or -1, which Unescape takes as the sign of a
// malformed escape.
int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

} // namespace

// The first title among the slide's own shapes, or null; members of groups are not searched. The
// pointer goes into shapes and lasts as long as that vector is unchanged.
const ShapeData* SlideData::Title() const
{
    for (const ShapeData& shape : shapes)
        if (shape.kind == ShapeKind::Title)
            return &shape;
    return nullptr;
}

std::wstring Unescape(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 5 < text.size() && text[i + 1] == L'u') {
            int value = 0;
            bool ok = true;
            for (std::size_t k = 2; k < 6 && ok; ++k) {
                const int digit = HexDigit(text[i + k]);
                ok = digit >= 0;
                value = value * 16 + digit;
            }
            if (ok && value != 0) {
                out.push_back(static_cast<wchar_t>(value));
                // Five here and one from the loop pass over the six characters.
                i += 5;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool ParseScript(std::string_view xml, PresentationData& presentation, std::string& error)
{
    // Reset first, so that the early refusals below also leave an empty presentation.
    presentation = PresentationData{};
    if (xml.size() > kMaxScriptBytes) {
        error = "a script over " + std::to_string(kMaxScriptBytes) + " bytes";
        return false;
    }
    // This scan doesn't recurse, so it can turn away a deep text before the XML reader starts on
    // it. An error set here names the limit instead of a line.
    if (NestingDepth(xml, kMaxScriptDepth) < 0) {
        error = "elements nested deeper than " + std::to_string(kMaxScriptDepth);
        return false;
    }
    TiXmlDocument document;
    const BoundedXml::Result parsed = BoundedXml::Parse(document, std::string(xml), kMaxScriptDepth);
    if (parsed.outcome == BoundedXml::Outcome::TooDeep) {
        error = BoundedXml::Describe(parsed, document);
        return false;
    }
    if (!parsed) {
        error = "line " + std::to_string(document.ErrorRow()) + ", column " + std::to_string(document.ErrorCol()) +
                ": " + document.ErrorDesc();
        return false;
    }
    // Covers a text without any element, such as a lone comment.
    const TiXmlElement* root = document.RootElement();
    if (!root) {
        error = "line 1, column 1: no element";
        return false;
    }
    Parser parser(error);
    if (parser.Presentation(root, presentation))
        return true;
    // The walk fills the tree as it goes, so a failure in the third slide would otherwise leave
    // two behind.
    presentation = PresentationData{};
    return false;
}

// When the file can't be opened or is too large, presentation keeps what it held; past those
// checks ParseScript resets it.
bool LoadScript(const std::string& path, PresentationData& presentation, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string xml;
    char buffer[65536];
    // The last read usually comes up short and reports failure although it delivered bytes, hence
    // the test of gcount. A read that delivers nothing ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        xml.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Tested after each block, so an oversized file is given up at most one buffer past the
        // limit instead of being read whole.
        if (xml.size() > kMaxScriptBytes) {
            error = "a script over " + std::to_string(kMaxScriptBytes) + " bytes";
            return false;
        }
    }
    return ParseScript(xml, presentation, error);
}

} // namespace PowerPointHost
