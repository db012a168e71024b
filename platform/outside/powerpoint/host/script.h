#pragma once
// A presentation as the host's script describes it: our own XML of
// presentation, slides, shapes (texts, tables, charts, groups, hyperlinks,
// alternative texts, animation), notes and transitions, with faults to inject
// on any element. Scripts are data only: nothing in one is loaded or run.
//
//   <presentation name="Lecture" width="720" height="540" [version="16.0" build="10000"]>
//     <slide background="#203040" transition="0" clicks="0">
//       <shape kind="title" left="36" top="20" width="648" height="80" text="One\u000Btwo"/>
//       <shape kind="text|picture|table|chart|group" name="..." text="..." alt="..." animate="1"
//              rows="2" columns="2" click="http://..." over="http://...">
//         <cell text="a"/> ...           (table: rows x columns, row by row)
//         <shape .../> ...               (group members)
//         <chart title="..."> <series name="..."> <point label="..."/> </series>
//                <axis type="1|2" title="..."/> </chart>
//       </shape>
//       <notes> <shape .../> </notes>
//       <fault member="Title" hr="0x80004005"/>  or  <fault member="Title" noobject="1"/>
//     </slide>
//   </presentation>
//
// A fault goes on the element its object is made from: <presentation> for
// the presentation and its slides' list, <slide> for the slide and its
// shapes' list, <shape> for the shape and its group's list; the objects
// without an element of their own take theirs from a child holding only
// faults: <pagesetup>, <settings> (slide show settings), <transition>,
// <notes> (the notes page), <animation>, <textframe> (text frame and
// range), <table> (table, rows, columns), <click>/<over> (the actions),
// <titleobject> (a chart's title); chart, series, point and axis elements
// hold their own. The control interface injects faults by member name for
// every object at once.
//
// Texts take "\uXXXX" for characters XML cannot carry (a vertical tab).

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PowerPointHost {

inline constexpr std::size_t kMaxScriptBytes = 4u << 20;
inline constexpr int kMaxScriptDepth = 32;
inline constexpr std::size_t kMaxScriptShapes = 10000;

struct Fault {
    HRESULT hr = S_OK;
    bool noObject = false; // S_OK with a null object (or an empty value)
};

// Every element: the faults injected on the objects made from it, by member
// name ("Title") or interface and member ("Shapes.Title").
struct Node {
    std::map<std::wstring, Fault> faults;
};

struct ActionData : Node {
    LONG action = 0; // 7: a hyperlink
    std::wstring address;
};

struct LabelData : Node {
    bool has = false;
    std::wstring text;
};

struct SeriesData : Node {
    std::wstring name;
    std::vector<LabelData> points;
};

struct ChartData : Node {
    LabelData title;
    std::vector<SeriesData> series;
    LabelData axes[2]; // category (1), value (2)
};

enum class ShapeKind { Text, Title, Picture, Table, Chart, Group };

struct ShapeData : Node {
    ShapeKind kind = ShapeKind::Text;
    std::wstring name;
    float left = 0, top = 0, width = 100, height = 50;
    bool animate = false;
    bool hasTextFrame = true;
    std::wstring text;
    std::wstring alternativeText;
    ActionData actions[2]; // mouse click, mouse over
    Node animation, textFrame, table;
    LONG rows = 0, columns = 0;
    std::vector<ShapeData> cells; // row by row
    ChartData chart;
    std::vector<ShapeData> items; // of a group
};

struct SlideData : Node {
    std::vector<ShapeData> shapes;
    std::vector<ShapeData> notes;
    Node notesPage, transition;
    LONG entryEffect = 0;
    DWORD background = 0; // a COLORREF: 0x00BBGGRR
    int clicks = 0; // click steps before the next slide
    const ShapeData* Title() const;
};

struct PresentationData : Node {
    std::wstring name;
    std::wstring fullName; // the script's path, when opened from a file
    float width = 720, height = 540;
    std::optional<std::wstring> version, build;
    std::vector<SlideData> slides;
    Node pageSetup, settings;
};

// Parses a script: false with error naming line and column (or the limit
// it broke) when it is malformed, over kMaxScriptBytes, nested deeper than
// kMaxScriptDepth or holds more than kMaxScriptShapes shapes.
bool ParseScript(std::string_view xml, PresentationData& presentation, std::string& error);
// The same over a file.
bool LoadScript(const std::string& path, PresentationData& presentation, std::string& error);

// "\uXXXX" escapes replaced; a malformed escape stays as written.
std::wstring Unescape(std::wstring_view text);

} // namespace PowerPointHost
