// The slide queries over the object model's dual interfaces.

#include "recording/powerpoint/slide_queries.h"

#include "platform/com/bstr.h"
#include "platform/com/variant.h"

#include <charconv>
#include <cwctype>
#include <string>
#include <vector>

using namespace PowerPoint;

namespace {

// Shared by the whole module: GetCurrentSlide and SetPowerPointValues write it, and GetShapeText
// reads the slide size and the program's version and build from it. The text of a shape therefore
// depends on the values stored last.
PowerPointValues g_values;

// Takes over the string: copies it by its stored length, frees it and clears the caller's pointer,
// so it cannot be freed twice. Null gives an empty text.
CString Take(BSTR& text)
{
    CString value = text ? CString(text, static_cast<int>(SysStringLen(text))) : CString();
    SysFreeString(text);
    text = nullptr;
    return value;
}

// The output is overwritten even when the getter fails, so the result code alone tells an empty
// text from an unread one. Callers name the interface explicitly because it cannot be deduced from
// a CComPtr.
template <class I>
HRESULT ReadText(I* object, HRESULT (I::*get)(BSTR*), CString& out)
{
    BSTR text = nullptr;
    const HRESULT hr = (object->*get)(&text);
    out = Take(text);
    return hr;
}

CComVariant Index(LONG i) { return CComVariant(static_cast<int>(i)); }

// "%lf" in the C locale: leading white space and a sign, then the longest number.
bool ParseNumber(const CString& text, double& value)
{
    // A character outside ASCII becomes a question mark, which ends the number just as the
    // original character would.
    std::string narrow;
    for (int i = 0; i < text.GetLength(); ++i) {
        const wchar_t c = text[i];
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    std::size_t at = 0;
    while (at < narrow.size() && std::iswspace(static_cast<wint_t>(narrow[at])))
        ++at;
    // from_chars accepts a minus sign but no plus sign, so the plus is skipped here.
    if (at < narrow.size() && narrow[at] == '+')
        ++at;
    double parsed = 0;
    // Parsing stops at the first character that does not fit and the rest is ignored: "12.0.6425"
    // gives 12.0. Without a number at the start the caller's value stays as it was.
    const auto [end, ec] = std::from_chars(narrow.data() + at, narrow.data() + narrow.size(), parsed);
    if (ec != std::errc())
        return false;
    value = parsed;
    return true;
}

// Reads the cells row by row through GetShapeText, which calls this function for tables, so the
// two recurse. Each cell adds its text and a space: frame texts "a" and "b" come back as " a" and
// " b" and give " a  b ". A null object behind a success code ends the work with that success.
HRESULT TableText(Shape* shape, CString& out)
{
    CComPtr<Table> table;
    HRESULT hr = shape->get_Table(&table);
    if (FAILED(hr) || !table)
        return hr;
    CComPtr<Rows> rows;
    CComPtr<Columns> columns;
    LONG rowCount = 0, columnCount = 0;
    if (FAILED(hr = table->get_Rows(&rows)) || !rows || FAILED(hr = rows->get_Count(&rowCount)))
        return hr;
    if (FAILED(hr = table->get_Columns(&columns)) || !columns || FAILED(hr = columns->get_Count(&columnCount)))
        return hr;
    for (LONG r = 1; r <= rowCount; ++r)
        for (LONG c = 1; c <= columnCount; ++c) {
            CComPtr<Cell> cell;
            CComPtr<Shape> inside;
            CString text;
            if (FAILED(hr = table->Cell(r, c, &cell)))
                return hr;
            if (cell && FAILED(hr = cell->get_Shape(&inside)))
                return hr;
            if (inside && FAILED(hr = GetShapeText(inside, text)))
                return hr;
            out += text + L" ";
        }
    CleanControlChars(out);
    return S_OK;
}

// " " and the axis title when the axis has one.
HRESULT AxisText(Chart* chart, LONG type, CString& out)
{
    CComPtr<Axis> axis;
    VARIANT_BOOL titled = VARIANT_FALSE;
    HRESULT hr = chart->Axes(type, &axis);
    if (FAILED(hr) || !axis || FAILED(hr = axis->get_HasTitle(&titled)) || !titled)
        return hr;
    CComPtr<AxisTitle> title;
    if (FAILED(hr = axis->get_AxisTitle(&title)) || !title)
        return hr;
    CString text;
    if (FAILED(hr = ReadText<AxisTitle>(title, &AxisTitle::get_Text, text)))
        return hr;
    out = L" " + text;
    return S_OK;
}

// Gathers the chart title, then each series name followed by its point labels, then the value and
// category axis titles. Title "Sales", series "North" with one label "5" and value axis "Units"
// give "Sales North 5 Units". A failure before the axes is returned, and GetShapeText then drops
// the whole chart text.
HRESULT ChartText(Shape* shape, CString& out)
{
    CComPtr<Chart> chart;
    HRESULT hr = shape->get_Chart(&chart);
    if (FAILED(hr) || !chart)
        return hr;
    VARIANT_BOOL titled = VARIANT_FALSE;
    if (FAILED(hr = chart->get_HasTitle(&titled)))
        return hr;
    if (titled) {
        CComPtr<ChartTitle> title;
        if (FAILED(hr = chart->get_ChartTitle(&title)))
            return hr;
        CString text;
        if (title && FAILED(hr = ReadText<ChartTitle>(title, &ChartTitle::get_Text, text)))
            return hr;
        out += text;
    }
    CComPtr<SeriesCollection> all;
    LONG seriesCount = 0;
    if (FAILED(hr = chart->get_SeriesCollection(&all)))
        return hr;
    if (all && FAILED(hr = all->get_Count(&seriesCount)))
        return hr;
    // The object model counts from 1, so the loop includes the count itself. A null collection
    // skips the loop.
    for (LONG s = 1; all && s <= seriesCount; ++s) {
        CComPtr<Series> series;
        if (FAILED(hr = all->Item(Index(s), &series)))
            return hr;
        if (!series)
            continue;
        CString name;
        if (FAILED(hr = ReadText<Series>(series, &Series::get_Name, name)))
            return hr;
        out += L" " + name;
        CComPtr<Points> points;
        LONG pointCount = 0;
        if (FAILED(hr = series->get_Points(&points)))
            return hr;
        if (points && FAILED(hr = points->get_Count(&pointCount)))
            return hr;
        for (LONG p = 1; points && p <= pointCount; ++p) {
            CComPtr<Point> point;
            VARIANT_BOOL labelled = VARIANT_FALSE;
            if (FAILED(hr = points->Item(p, &point)))
                return hr;
            if (!point)
                continue;
            if (FAILED(hr = point->get_HasDataLabel(&labelled)))
                return hr;
            if (!labelled)
                continue;
            CComPtr<DataLabel> label;
            CString text;
            if (FAILED(hr = point->get_DataLabel(&label)))
                return hr;
            if (label && FAILED(hr = ReadText<DataLabel>(label, &DataLabel::get_Text, text)))
                return hr;
            out += L" " + text;
        }
    }
    // A failing axis costs only its own title.
    for (LONG type : {xlValue, xlCategory}) {
        CString text;
        if (SUCCEEDED(AxisText(chart, type, text)))
            out += text;
    }
    return S_OK;
}

// Each member goes through GetShapeText, so it is measured against the slide on its own and may
// itself hold a table or chart. No separator is added here, since the parts appended there already
// begin with a space. One failing member fails the whole group.
HRESULT GroupText(Shape* shape, CString& out)
{
    CComPtr<GroupShapes> items;
    HRESULT hr = shape->get_GroupItems(&items);
    if (FAILED(hr) || !items)
        return hr;
    LONG count = 0;
    if (FAILED(hr = items->get_Count(&count)))
        return hr;
    for (LONG i = 1; i <= count; ++i) {
        CComPtr<Shape> item;
        if (FAILED(hr = items->Item(Index(i), &item)))
            return hr;
        CString text;
        if (item && FAILED(hr = GetShapeText(item, text)))
            return hr;
        out += text;
    }
    return S_OK;
}

// Collects the address for a click, then the one for the pointer passing over, with a space before
// the second: "x" and "y" give "x y". Actions other than a hyperlink are skipped.
HRESULT HyperlinkText(Shape* shape, CString& out)
{
    CComPtr<ActionSettings> settings;
    HRESULT hr = shape->get_ActionSettings(&settings);
    if (FAILED(hr) || !settings)
        return hr;
    for (LONG which : {ppMouseClick, ppMouseOver}) {
        CComPtr<ActionSetting> setting;
        LONG action = 0;
        if (FAILED(hr = settings->Item(which, &setting)))
            return hr;
        if (!setting)
            continue;
        if (FAILED(hr = setting->get_Action(&action)))
            return hr;
        if (action != ppActionHyperlink)
            continue;
        CComPtr<Hyperlink> link;
        CString address;
        if (FAILED(hr = setting->get_Hyperlink(&link)))
            return hr;
        if (link && FAILED(hr = ReadText<Hyperlink>(link, &Hyperlink::get_Address, address)))
            return hr;
        out += which == ppMouseClick ? address : L" " + address;
    }
    return S_OK;
}

// Appends " " + part when the part was read and is not empty.
void AppendPart(CString& text, HRESULT read, const CString& part)
{
    // The part comes by reference, so a caller may fill it in the very call that supplies the
    // result code: it is read only here, after all arguments have been evaluated.
    if (SUCCEEDED(read) && !part.IsEmpty())
        text += L" " + part;
}

} // namespace

PowerPointValues GetPowerPointValues() { return g_values; }

// Replaces all the values at once. The next GetCurrentSlide overwrites those it manages to read.
void SetPowerPointValues(const PowerPointValues& values) { g_values = values; }

// Replaces character for character, so the length stays the same and a carriage return with line
// feed becomes two spaces.
void CleanControlChars(CString& text)
{
    for (wchar_t c : {L'\t', L'\v', L'\r', L'\n'})
        text.Replace(c, L' ');
}

// Walks from the active presentation to the view of its running show. The position counts from 1,
// and -1 stands for no show as well as for a failed call.
int GetSlideShowPosition(_Application* application)
{
    if (!application)
        return -1;
    CComPtr<_Presentation> presentation;
    CComPtr<SlideShowWindow> window;
    CComPtr<SlideShowView> view;
    if (FAILED(application->get_ActivePresentation(&presentation)) || !presentation)
        return -1;
    if (FAILED(presentation->get_SlideShowWindow(&window)) || !window)
        return -1;
    if (FAILED(window->get_View(&view)) || !view)
        return -1;
    LONG position = 0;
    if (FAILED(view->get_CurrentShowPosition(&position)))
        return -1;
    CComPtr<Slides> slides;
    if (FAILED(presentation->get_Slides(&slides)))
        return -1;
    // Without a slide collection there is no count to compare with, so the position is returned
    // unchecked.
    if (!slides)
        return static_cast<int>(position);
    // With 10 slides, position 10 is returned as it is and position 11 becomes -1.
    LONG count = 0;
    if (FAILED(slides->get_Count(&count)))
        return -1;
    // The end screen reports the position after the last slide.
    return count >= position ? static_cast<int>(position) : -1;
}

// Besides finding the slide, this refreshes the stored version, build and slide size, and does so
// before looking for a show, so they can change even when the result is E_FAIL. Call it before
// reading shape texts, which depend on them. The caller's slide pointer is left alone until the
// show's view has been found.
HRESULT GetCurrentSlide(_Application* application, CComPtr<_Slide>& slide)
{
    if (!application)
        return E_FAIL;
    CString text;
    double number = 0;
    // A number that cannot be read or parsed leaves the earlier one in place. The same holds for
    // the slide size below.
    if (SUCCEEDED(ReadText<_Application>(application, &_Application::get_Version, text)) && ParseNumber(text, number))
        g_values.version = number;
    if (SUCCEEDED(ReadText<_Application>(application, &_Application::get_Build, text)) && ParseNumber(text, number))
        g_values.build = number;

    CComPtr<_Presentation> presentation;
    if (FAILED(application->get_ActivePresentation(&presentation)) || !presentation)
        return E_FAIL;
    CComPtr<PageSetup> setup;
    if (SUCCEEDED(presentation->get_PageSetup(&setup)) && setup) {
        FLOAT size = 0;
        if (SUCCEEDED(setup->get_SlideHeight(&size)))
            g_values.slideHeight = size;
        if (SUCCEEDED(setup->get_SlideWidth(&size)))
            g_values.slideWidth = size;
    }
    CComPtr<SlideShowWindow> window;
    CComPtr<SlideShowView> view;
    if (FAILED(presentation->get_SlideShowWindow(&window)) || !window)
        return E_FAIL;
    if (FAILED(window->get_View(&view)) || !view)
        return E_FAIL;
    // The pointer must be empty before its address is passed on, or the reference it held would be
    // overwritten without a release.
    slide.Release();
    if (FAILED(view->get_Slide(&slide)) || !slide) {
        slide.Release();
        return E_FAIL;
    }
    return S_OK;
}

// The title is written only after the whole walk has succeeded. A null object on the way gives
// S_OK with the caller's title unchanged, so success does not prove that a title was read.
HRESULT GetSlideTitle(_Slide* slide, CString& title)
{
    if (!slide)
        return E_FAIL;
    CComPtr<Shapes> shapes;
    CComPtr<Shape> shape;
    CComPtr<TextFrame> frame;
    CComPtr<TextRange> range;
    // A slide without a title placeholder fails at Title.
    if (FAILED(slide->get_Shapes(&shapes)))
        return E_FAIL;
    if (!shapes)
        return S_OK;
    if (FAILED(shapes->get_Title(&shape)))
        return E_FAIL;
    if (!shape)
        return S_OK;
    if (FAILED(shape->get_TextFrame(&frame)))
        return E_FAIL;
    if (!frame)
        return S_OK;
    if (FAILED(frame->get_TextRange(&range)))
        return E_FAIL;
    if (!range)
        return S_OK;
    CString text;
    if (FAILED(ReadText<TextRange>(range, &TextRange::get_Text, text)))
        return E_FAIL;
    title = text;
    CleanControlChars(title);
    return S_OK;
}

HRESULT GetSlideNotesText(_Slide* slide, CString& text)
{
    text.Empty();
    if (!slide)
        return E_FAIL;
    CComPtr<SlideRange> notes;
    if (FAILED(slide->get_NotesPage(&notes)))
        return E_FAIL;
    // Past the notes page a failure ends the walk with what was gathered.
    CComPtr<Shapes> shapes;
    LONG count = 0;
    if (notes && SUCCEEDED(notes->get_Shapes(&shapes)) && shapes && SUCCEEDED(shapes->get_Count(&count)))
        for (LONG i = 1; i <= count; ++i) {
            CComPtr<Shape> shape;
            CString part;
            // Unlike in GetSlideBodyText, a shape whose text fails does not fail the call: the
            // loop stops, and the texts before it are returned with S_OK.
            if (FAILED(shapes->Item(Index(i), &shape)) || !shape || FAILED(GetShapeText(shape, part)))
                break;
            text += part;
        }
    CleanControlChars(text);
    return S_OK;
}

HRESULT GetSlideBodyText(_Slide* slide, CString& text)
{
    text.Empty();
    if (!slide)
        return E_FAIL;
    // The shapes listed before a failure to list them are read.
    std::vector<CComPtr<Shape>> listed;
    // All shapes are collected before the first text is read. A failure here only shortens the
    // list, while a failure to read a text below fails the call.
    CComPtr<Shapes> shapes;
    LONG count = 0;
    if (SUCCEEDED(slide->get_Shapes(&shapes)) && shapes && SUCCEEDED(shapes->get_Count(&count)))
        for (LONG i = 1; i <= count; ++i) {
            CComPtr<Shape> shape;
            if (FAILED(shapes->Item(Index(i), &shape)) || !shape)
                break;
            listed.push_back(shape);
        }
    for (const CComPtr<Shape>& shape : listed) {
        CString part;
        if (FAILED(GetShapeText(shape, part)))
            return E_FAIL;
        // The space is added even after an empty part, so a shape that does not count still leaves
        // one.
        text += part + L" ";
    }
    CleanControlChars(text);
    return S_OK;
}

// Returns 0 for a null slide and for a failed call too, so 0 does not prove that the slide has no
// transition.
int SlideHasTransition(_Slide* slide)
{
    CComPtr<SlideShowTransition> transition;
    LONG effect = 0;
    if (!slide || FAILED(slide->get_SlideShowTransition(&transition)) || !transition ||
        FAILED(transition->get_EntryEffect(&effect)))
        return 0;
    return effect != 0 ? 1 : 0;
}

// Decides first whether the shape counts, then joins its table, frame, chart, group, hyperlink and
// alternative texts in this order. A shape that does not count gives S_OK with an empty text. The
// output is emptied at the start and filled only at the end, so a failure never leaves half a
// text. Table cells and group members come back through here.
HRESULT GetShapeText(Shape* shape, CString& text)
{
    text.Empty();
    if (!shape)
        return E_POINTER;
    // The box must overlap the slide, and touching an edge is not enough. On a slide 960 wide,
    // left -100 with width 100 ends at 0 and is outside, width 101 is inside, and left 960 is
    // outside.
    FLOAT left = 0, top = 0, width = 0, height = 0;
    HRESULT hr = S_OK;
    if (FAILED(hr = shape->get_Left(&left)) || FAILED(hr = shape->get_Top(&top)) ||
        FAILED(hr = shape->get_Width(&width)) || FAILED(hr = shape->get_Height(&height)))
        return hr;
    // Notes-page shapes are measured against the slide's size too.
    bool counts = left + width > 0 && left < g_values.slideWidth && top + height > 0 && top < g_values.slideHeight;
    // A shape beside the slide still counts when it is animated. If its animation settings cannot
    // be read, it does not.
    if (!counts) {
        CComPtr<AnimationSettings> animation;
        LONG animate = msoFalse;
        counts = SUCCEEDED(shape->get_AnimationSettings(&animation)) && animation &&
                 SUCCEEDED(animation->get_Animate(&animate)) && animate == msoTrue;
    }
    if (!counts)
        return S_OK;

    CString result;
    LONG hasTable = 0, hasFrame = 0;
    if (FAILED(hr = shape->get_HasTable(&hasTable)))
        return hr;
    // A failure in the table ends the whole shape, whereas failures in the chart, group and
    // hyperlink parts below cost only that part.
    if (hasTable) {
        CString part;
        if (FAILED(hr = TableText(shape, part)))
            return hr;
        result += part;
    }
    if (FAILED(hr = shape->get_HasTextFrame(&hasFrame)))
        return hr;
    if (hasFrame) {
        CComPtr<TextFrame> frame;
        CComPtr<TextRange> range;
        CString part;
        if (FAILED(hr = shape->get_TextFrame(&frame)))
            return hr;
        if (frame && FAILED(hr = frame->get_TextRange(&range)))
            return hr;
        if (range && FAILED(ReadText<TextRange>(range, &TextRange::get_Text, part)))
            part.Empty(); // a text that cannot be read counts as empty
        CleanControlChars(part);
        AppendPart(result, S_OK, part);
    }
    // Both numbers must reach their floor before the chart members are called: version 12.0 with
    // build 6425 passes, and with build 6424 it does not.
    if (g_values.version >= 12.0 && g_values.build >= 6425.0) {
        LONG hasChart = 0;
        CString part;
        if (SUCCEEDED(shape->get_HasChart(&hasChart)) && hasChart)
            AppendPart(result, ChartText(shape, part), part);
    }
    {
        CString part;
        AppendPart(result, GroupText(shape, part), part); // a shape that is no group fails at once
    }
    {
        CString part;
        AppendPart(result, HyperlinkText(shape, part), part);
    }
    // Only a shape without a text frame adds its alternative text. The result code is not needed,
    // because a pointer left null becomes an empty text, which AppendPart skips.
    if (!hasFrame) {
        BSTR alternative = nullptr;
        shape->get_AlternativeText(&alternative);
        AppendPart(result, S_OK, Take(alternative));
    }
    // The chart, hyperlink and alternative texts have not been cleaned yet, so the joined text is
    // cleaned as a whole.
    CleanControlChars(result);
    text = result;
    return S_OK;
}

// Returns false, with the output untouched, only when no current slide is found. After that each
// part has its own fallback. GetCurrentSlide has to come first, also because it stores the slide
// size that the notes and body texts are measured against.
bool ReadShowingSlide(_Application* application, int position, ShowingSlide& showing)
{
    CComPtr<_Slide> slide;
    if (FAILED(GetCurrentSlide(application, slide)))
        return false;
    // The position serves only this fallback: a slide without a title placeholder at position 3 is
    // called "Slide 3". A title that was read but is empty stays empty.
    if (FAILED(GetSlideTitle(slide, showing.title)))
        showing.title.Format(L"Slide %d", position);
    if (FAILED(GetSlideNotesText(slide, showing.notes)))
        showing.notes.Empty();
    // A failed body read can leave the texts of the earlier shapes behind, so they are discarded
    // here.
    if (FAILED(GetSlideBodyText(slide, showing.body)))
        showing.body.Empty();
    showing.transition = SlideHasTransition(slide) != 0;
    return true;
}
