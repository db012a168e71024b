/*
 * Fixes the vtable layouts, ids and numeric constants through which a client drives the
 * presentation host over COM; the interfaces are purely abstract, so a call lands in whatever
 * object stands behind the pointer. A client starts at _Application and walks down through
 * _Presentation, Slides, _Slide and Shapes to Shape, which branches to text, tables, charts,
 * groups and links. A second path leads from _Presentation by SlideShowSettings or SlideShowWindow
 * to SlideShowView, which moves the running show. Add-ins work the other way round: the host calls
 * them. Results come back through pointer arguments beside an HRESULT, which has to be checked
 * before the next step down.
 */
#pragma once
// The presentation program's object model as its clients see it: the
// application class, its dual interfaces, the event interfaces, the command
// bars and the add-in interface. powerpoint.xml describes the same
// interfaces (POWERPNT embeds and registers it); the two agree slot by slot.
// Tri-state values are LONG: -1 true, 0 false.

#include "platform/com/dispatch.h"
#include "platform/com/object.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"

namespace PowerPoint {

// These ids are inline constexpr, so the header can be included in many source files and still
// yield one object per name. MakeGuid has to stay usable in constant expressions for that.
inline constexpr CLSID CLSID_Application = Win32::MakeGuid("{91493441-5A91-11CF-8700-00AA0060263B}");
// First id of a numbered family: the first group counts up in hexadecimal for the interfaces at
// the end of this header, so Presentations is 6A1F0C01 and Cell, the fourteenth, is 6A1F0C0E.
inline constexpr GUID LIBID_PowerPoint = Win32::MakeGuid("{6A1F0C00-52B4-4E7A-9D31-7C0B5E2A40C1}");
// COM looks up a registered type library by its LIBID together with this version, here 1.0. If
// either number differs from the one in the registered library, a lookup with these constants does
// not find it.
inline constexpr WORD kTypeLibraryMajor = 1;
inline constexpr WORD kTypeLibraryMinor = 0;
inline constexpr IID DIID_EApplication = Win32::MakeGuid("{914934C2-5A91-11CF-8700-00AA0060263B}");
inline constexpr wchar_t kProgId[] = L"PowerPoint.Application";

// True is all bits set, not 1. Comparing a result with C++ true tests -1 == 1 and fails, so
// compare with msoTrue or test for non-zero.
inline constexpr LONG msoTrue = -1;
inline constexpr LONG msoFalse = 0;

// The application events' dispatch identifiers.
enum ApplicationEvent : DISPID {
    // The enumerators convert to integers implicitly, so they can be passed straight to
    // IPowerPointHostControl::FireEvent or compared with the DISPID an event sink receives in
    // Invoke. The numbers are the wire contract with sinks and cannot be renumbered.
    kWindowSelectionChange = 2001,
    kWindowBeforeRightClick = 2002,
    kWindowBeforeDoubleClick = 2003,
    kPresentationClose = 2004,
    kPresentationSave = 2005,
    kPresentationOpen = 2006,
    kNewPresentation = 2007,
    kPresentationNewSlide = 2008,
    kWindowActivate = 2009,
    kWindowDeactivate = 2010,
    kSlideShowBegin = 2011,
    // The value is written out because the sequence skips 2012 here. Dropping the explicit numbers
    // would make this 2012 and shift each later event by one, so sinks would react to the wrong
    // event.
    kSlideShowNextSlide = 2013,
    kSlideShowEnd = 2014,
    kPresentationPrint = 2015,
    kSlideSelectionChanged = 2016,
    kColorSchemeChanged = 2017,
    kPresentationBeforeSave = 2018,
    kSlideShowNextClick = 2019,
};

// Show types of SlideShowSettings.ShowType.
enum PpSlideShowType : LONG { ppShowTypeSpeaker = 1, ppShowTypeWindow = 2, ppShowTypeKiosk = 3 };
// ActionSetting.Action of a hyperlink; ActionSettings.Item indexes.
inline constexpr LONG ppActionHyperlink = 7;
inline constexpr LONG ppMouseClick = 1;
inline constexpr LONG ppMouseOver = 2;
// Chart.Axes types.
inline constexpr LONG xlCategory = 1;
inline constexpr LONG xlValue = 2;

// Add-in states of IPowerPointHostControl::AddInState.
enum AddInState : LONG { kAddInNotLoaded = 0, kAddInLoaded = 1, kAddInDisconnected = 2 };

} // namespace PowerPoint

namespace Office {

// Identifies the button's event interface when a sink asks a connection point for it. The click
// then arrives as a dispatch call with the id kClick.
inline constexpr IID DIID__CommandBarButtonEvents = Win32::MakeGuid("{000C0351-0000-0000-C000-000000000046}");
inline constexpr DISPID kClick = 1;

// These enums have LONG as their underlying type and convert to LONG implicitly, so they can be
// passed to LONG setters. The way back needs a cast: getters take a LONG*, so read into a LONG
// first and convert that. Within a VARIANT the type tag must be set as well, normally VT_I4.
enum MsoControlType : LONG { msoControlButton = 1, msoControlEdit = 2, msoControlDropdown = 3, msoControlComboBox = 4 };
enum MsoButtonStyle : LONG { msoButtonIcon = 1, msoButtonCaption = 2, msoButtonIconAndCaption = 3 };
// Down is -1, the same pattern as msoTrue, so testing the state for 1 or for a positive number
// misses a pressed button.
enum MsoButtonState : LONG { msoButtonUp = 0, msoButtonDown = -1 };
enum MsoComboStyle : LONG { msoComboNormal = 0, msoComboLabel = 1 };
// Zero is a real position, the left edge. A LONG that was merely cleared and then passed to
// CommandBar::put_Position therefore asks for the left dock and does not mean "unspecified".
enum MsoBarPosition : LONG { msoBarLeft = 0, msoBarTop = 1, msoBarRight = 2, msoBarBottom = 3, msoBarFloating = 4 };
inline constexpr LONG msoBarNoCustomize = 1;

} // namespace Office

namespace AddInDesignerObjects {

// Arrives as the LONG connectMode of OnConnection. Zero stands for a connection after startup, so
// a truth test on the mode picks out the startup case.
enum ext_ConnectMode : LONG { ext_cm_AfterStartup = 0, ext_cm_Startup = 1 };
enum ext_DisconnectMode : LONG { ext_dm_HostShutdown = 0, ext_dm_UserClosed = 1 };

} // namespace AddInDesignerObjects

namespace PowerPoint {

// The interfaces refer to each other in circles: Shape returns Table, Table returns Cell, and Cell
// returns Shape again. No order of definitions could satisfy that, so the names come first; an
// incomplete type is enough for the pointer parameters.
struct _Application;
struct Presentations;
struct _Presentation;
struct Slides;
struct _Slide;
struct SlideRange;
struct Shapes;
struct Shape;
struct AnimationSettings;
struct TextFrame;
struct TextRange;
struct Table;
struct Rows;
struct Columns;
struct Cell;
struct Chart;
struct ChartTitle;
struct SeriesCollection;
struct Series;
struct Points;
struct Point;
struct DataLabel;
struct Axis;
struct AxisTitle;
struct GroupShapes;
struct ActionSettings;
struct ActionSetting;
struct Hyperlink;
struct SlideShowTransition;
struct PageSetup;
struct SlideShowWindow;
struct SlideShowView;
struct SlideShowSettings;
struct DocumentWindow;
} // namespace PowerPoint

namespace Office {

// Declared ahead of the PowerPoint definitions because _Application::get_CommandBars names
// Office::CommandBars before the Office namespace defines it.
struct CommandBars;
struct CommandBar;
struct CommandBarControls;
struct CommandBarControl;
struct _CommandBarButton;
struct _CommandBarComboBox;
struct COMAddIn;
} // namespace Office

namespace AddInDesignerObjects {

struct _IDTExtensibility2;
} // namespace AddInDesignerObjects

namespace PowerPoint {

struct IPowerPointHostControl;
// An event interface: sinks are reached through IDispatch::Invoke with an ApplicationEvent id, not
// through a typed vtable. DIID_EApplication is the id to use when connecting, and the bare name is
// enough for pointers.
struct EApplication;
} // namespace PowerPoint

namespace Office {

struct _CommandBarButtonEvents;
} // namespace Office

namespace PowerPoint {

// Method order is the binary contract. IUnknown takes slots 0 to 2 and IDispatch 3 to 6, so
// get_Presentations is slot 7 and get_CommandBars slot 16. Inserting or moving a method makes
// callers built against the old order call the wrong function without any compile error. Interface
// pointers handed out by these getters carry a reference that the caller must release, and
// returned BSTRs are freed by the caller, as COM requires.
struct _Application : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Presentations(Presentations** presentations) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ActivePresentation(_Presentation** activePresentation) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ActiveWindow(DocumentWindow** activeWindow) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Version(BSTR* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Build(BSTR* build) = 0;
    // A window handle squeezed into a LONG. Window handles have 32 significant bits, so nothing is
    // lost, but a 64-bit client must sign-extend the value when turning it back into an HWND.
    virtual HRESULT STDMETHODCALLTYPE get_HWND(LONG* hWND) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Visible(LONG* visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Visible(LONG visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE Quit() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CommandBars(Office::CommandBars** commandBars) = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, so
    // clients end their use with Release. It also adds no entry to the vtable, whereas a virtual
    // destructor would add slots that COM callers know nothing of. The other interfaces below
    // follow the same pattern.
    ~_Application() = default;
};

struct Presentations : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
    // The index is a VARIANT so that one method can accept different kinds of key, such as a
    // number or a string. Its type tag must be set before the call, and the caller still owns the
    // VARIANT and clears it afterwards.
    virtual HRESULT STDMETHODCALLTYPE Item(VARIANT index, _Presentation** item) = 0;
    // Three tri-state LONGs stand side by side, so the compiler cannot notice swapped arguments.
    // Pass msoTrue or msoFalse: a C++ true converts silently to 1, which is neither value. The
    // file name must be a real BSTR with its length prefix, not a cast wide string, and remains
    // the caller's to free.
    virtual HRESULT STDMETHODCALLTYPE Open(BSTR fileName, LONG readOnly, LONG untitled, LONG withWindow, _Presentation** presentation) = 0;

protected:
    ~Presentations() = default;
};

struct _Presentation : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Slides(Slides** slides) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PageSetup(PageSetup** pageSetup) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SlideShowWindow(SlideShowWindow** slideShowWindow) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SlideShowSettings(SlideShowSettings** slideShowSettings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FullName(BSTR* fullName) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;

protected:
    ~_Presentation() = default;
};

struct Slides : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(VARIANT index, _Slide** item) = 0;

protected:
    ~Slides() = default;
};

struct _Slide : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Shapes(Shapes** shapes) = 0;
    // Typed as SlideRange rather than _Slide, so code that walks shapes on a notes page has to go
    // through SlideRange::get_Shapes. The two interfaces are unrelated types even though both
    // offer that getter.
    virtual HRESULT STDMETHODCALLTYPE get_NotesPage(SlideRange** notesPage) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SlideShowTransition(SlideShowTransition** slideShowTransition) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SlideIndex(LONG* slideIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;

protected:
    ~_Slide() = default;
};

struct SlideRange : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Shapes(Shapes** shapes) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;

protected:
    ~SlideRange() = default;
};

struct Shapes : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(VARIANT index, Shape** item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Title(Shape** title) = 0;

protected:
    ~Shapes() = default;
};

// The text of a shape is three steps away: get_TextFrame, get_TextRange, get_Text. Tables, text
// frames and charts each come with a Has getter, to be read before asking for the object itself.
// Positions and sizes are FLOAT here, while command bars use LONG.
struct Shape : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Left(FLOAT* left) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Top(FLOAT* top) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Width(FLOAT* width) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Height(FLOAT* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AnimationSettings(AnimationSettings** animationSettings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HasTable(LONG* hasTable) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Table(Table** table) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HasTextFrame(LONG* hasTextFrame) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TextFrame(TextFrame** textFrame) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HasChart(LONG* hasChart) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Chart(Chart** chart) = 0;
    // Members of a group come back as Shape again, so a walk over all shapes has to recurse
    // through this getter. It has no Has getter beside it, so the returned HRESULT and pointer are
    // what a caller can go by.
    virtual HRESULT STDMETHODCALLTYPE get_GroupItems(GroupShapes** groupItems) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ActionSettings(ActionSettings** actionSettings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AlternativeText(BSTR* alternativeText) = 0;

protected:
    ~Shape() = default;
};

struct AnimationSettings : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Animate(LONG* animate) = 0;

protected:
    ~AnimationSettings() = default;
};

struct TextFrame : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_TextRange(TextRange** textRange) = 0;

protected:
    ~TextFrame() = default;
};

struct TextRange : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) = 0;

protected:
    ~TextRange() = default;
};

struct Table : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Rows(Rows** rows) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Columns(Columns** columns) = 0;
    // Row comes before column, and both are LONG, so swapped arguments compile. The cell has no
    // text getter of its own; its text is read through get_Shape and then the shape's text frame.
    virtual HRESULT STDMETHODCALLTYPE Cell(LONG row, LONG column, Cell** cell) = 0;

protected:
    ~Table() = default;
};

struct Rows : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;

protected:
    ~Rows() = default;
};

struct Columns : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;

protected:
    ~Columns() = default;
};

struct Cell : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Shape(Shape** shape) = 0;

protected:
    ~Cell() = default;
};

struct Chart : IDispatch {
    // Chart, Point and Axis report their flags as VARIANT_BOOL, which has 16 bits, while Shape
    // uses a 32-bit LONG. Casting a LONG* to fit would fill only half the variable: a zeroed LONG
    // would end up as 0x0000FFFF, or 65535, and the test against msoTrue would fail.
    virtual HRESULT STDMETHODCALLTYPE get_HasTitle(VARIANT_BOOL* hasTitle) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ChartTitle(ChartTitle** chartTitle) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SeriesCollection(SeriesCollection** seriesCollection) = 0;
    // The type argument is xlCategory or xlValue. The returned axis has its own title flag and
    // title object, apart from those of the chart.
    virtual HRESULT STDMETHODCALLTYPE Axes(LONG type, Axis** axis) = 0;

protected:
    ~Chart() = default;
};

struct ChartTitle : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) = 0;

protected:
    ~ChartTitle() = default;
};

struct SeriesCollection : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(VARIANT index, Series** item) = 0;

protected:
    ~SeriesCollection() = default;
};

struct Series : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Points(Points** points) = 0;

protected:
    ~Series() = default;
};

struct Points : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
    // Takes a plain LONG, as ActionSettings::Item does, unlike the Item methods with a VARIANT
    // index. A caller must not wrap the number, and there is no way to look up a point by name.
    virtual HRESULT STDMETHODCALLTYPE Item(LONG index, Point** item) = 0;

protected:
    ~Points() = default;
};

struct Point : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_HasDataLabel(VARIANT_BOOL* hasDataLabel) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DataLabel(DataLabel** dataLabel) = 0;

protected:
    ~Point() = default;
};

struct DataLabel : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) = 0;

protected:
    ~DataLabel() = default;
};

struct Axis : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_HasTitle(VARIANT_BOOL* hasTitle) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AxisTitle(AxisTitle** axisTitle) = 0;

protected:
    ~Axis() = default;
};

struct AxisTitle : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) = 0;

protected:
    ~AxisTitle() = default;
};

struct GroupShapes : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(VARIANT index, Shape** item) = 0;

protected:
    ~GroupShapes() = default;
};

struct ActionSettings : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
    // The index is the trigger, not a running position: ppMouseClick (1) or ppMouseOver (2). To
    // find a link, compare the setting's get_Action with ppActionHyperlink (7) before reading
    // get_Hyperlink and its address.
    virtual HRESULT STDMETHODCALLTYPE Item(LONG index, ActionSetting** item) = 0;

protected:
    ~ActionSettings() = default;
};

struct ActionSetting : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Action(LONG* action) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Hyperlink(Hyperlink** hyperlink) = 0;

protected:
    ~ActionSetting() = default;
};

struct Hyperlink : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Address(BSTR* address) = 0;

protected:
    ~Hyperlink() = default;
};

struct SlideShowTransition : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_EntryEffect(LONG* entryEffect) = 0;

protected:
    ~SlideShowTransition() = default;
};

struct PageSetup : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_SlideWidth(FLOAT* slideWidth) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SlideHeight(FLOAT* slideHeight) = 0;

protected:
    ~PageSetup() = default;
};

struct SlideShowWindow : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_View(SlideShowView** view) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HWND(LONG* hWND) = 0;
    // Leads back up to the presentation that _Presentation::get_SlideShowWindow starts from. An
    // object that holds both pointers with counted references would form a cycle that keeps both
    // alive.
    virtual HRESULT STDMETHODCALLTYPE get_Presentation(_Presentation** presentation) = 0;

protected:
    ~SlideShowWindow() = default;
};

struct SlideShowView : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_CurrentShowPosition(LONG* currentShowPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Slide(_Slide** slide) = 0;
    virtual HRESULT STDMETHODCALLTYPE Next() = 0;
    virtual HRESULT STDMETHODCALLTYPE Previous() = 0;
    // resetSlide is a tri-state LONG, so pass msoTrue or msoFalse. Both parameters have the same
    // type, and swapping them compiles.
    virtual HRESULT STDMETHODCALLTYPE GotoSlide(LONG index, LONG resetSlide) = 0;
    virtual HRESULT STDMETHODCALLTYPE Exit() = 0;

protected:
    ~SlideShowView() = default;
};

struct SlideShowSettings : IDispatch {
    // Hands back the new show window, whose get_View gives the object for moving through the show.
    // Set the show type with put_ShowType beforehand if this run is to use it.
    virtual HRESULT STDMETHODCALLTYPE Run(SlideShowWindow** window) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShowType(LONG* showType) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ShowType(LONG showType) = 0;

protected:
    ~SlideShowSettings() = default;
};

struct DocumentWindow : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_HWND(LONG* hWND) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Presentation(_Presentation** presentation) = 0;

protected:
    ~DocumentWindow() = default;
};

} // namespace PowerPoint

namespace Office {

struct CommandBars : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(VARIANT index, CommandBar** item) = 0;
    // COM vtable calls have no optional arguments, so all four VARIANTs must be supplied. By
    // convention an argument to be left out is a VARIANT of type VT_ERROR holding
    // DISP_E_PARAMNOTFOUND; an uninitialized VARIANT has a random type tag.
    virtual HRESULT STDMETHODCALLTYPE Add(VARIANT name, VARIANT position, VARIANT menuBar, VARIANT temporary, CommandBar** bar) = 0;

protected:
    ~CommandBars() = default;
};

struct CommandBar : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Controls(CommandBarControls** controls) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Left(LONG* left) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Left(LONG left) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Top(LONG* top) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Top(LONG top) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Position(LONG* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Position(LONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RowIndex(LONG* rowIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_RowIndex(LONG rowIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* visible) = 0;
    // Visibility is a VARIANT_BOOL here but a LONG on _Application. Use VARIANT_TRUE, which is -1
    // in 16 bits, rather than C++ true, which would arrive as 1.
    virtual HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Protection(LONG* protection) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Protection(LONG protection) = 0;
    virtual HRESULT STDMETHODCALLTYPE Delete() = 0;

protected:
    ~CommandBar() = default;
};

struct CommandBarControls : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(VARIANT index, CommandBarControl** item) = 0;
    // Returns the base interface whatever kind was asked for. Use QueryInterface to reach
    // _CommandBarButton or _CommandBarComboBox; a static cast compiles but trusts that the control
    // really is of that kind.
    virtual HRESULT STDMETHODCALLTYPE Add(VARIANT type, VARIANT id, VARIANT parameter, VARIANT before, VARIANT temporary, CommandBarControl** control) = 0;

protected:
    ~CommandBarControls() = default;
};

// Its 16 methods take slots 7 to 22, and both derived interfaces continue at slot 23. A method
// added here would therefore shift all the button and combo box methods as well.
struct CommandBarControl : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Caption(BSTR* caption) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Caption(BSTR caption) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TooltipText(BSTR* tooltipText) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TooltipText(BSTR tooltipText) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Tag(BSTR* tag) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Tag(BSTR tag) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Width(LONG* width) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Width(LONG width) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Type(LONG* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE Execute() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Left(LONG* left) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Top(LONG* top) = 0;

protected:
    ~CommandBarControl() = default;
};

struct _CommandBarButton : CommandBarControl {
    // Slot 23, the first after the base control. In _CommandBarComboBox the same slot is Clear, so
    // calling get_Style through a wrongly cast combo box pointer would run Clear instead.
    virtual HRESULT STDMETHODCALLTYPE get_Style(LONG* style) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Style(LONG style) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FaceId(LONG* faceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_FaceId(LONG faceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Picture(IDispatch** picture) = 0;
    // Typed as IDispatch, so the compiler accepts objects that are not pictures. The caller keeps
    // its own reference and releases it as usual, and the pointer obtained from get_Picture needs
    // its own Release too.
    virtual HRESULT STDMETHODCALLTYPE put_Picture(IDispatch* picture) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Mask(IDispatch** mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Mask(IDispatch* mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(LONG* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_State(LONG state) = 0;

protected:
    ~_CommandBarButton() = default;
};

struct _CommandBarComboBox : CommandBarControl {
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddItem(BSTR text, VARIANT index) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ListIndex(LONG* listIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ListIndex(LONG listIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Text(BSTR text) = 0;
    // Shares its name with the button's getter but not its slot or its values: this one is slot 29
    // and uses MsoComboStyle, where 0 is a valid style, while MsoButtonStyle begins at 1.
    virtual HRESULT STDMETHODCALLTYPE get_Style(LONG* style) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Style(LONG style) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DropDownWidth(LONG* dropDownWidth) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DropDownWidth(LONG dropDownWidth) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ListCount(LONG* listCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_List(LONG index, BSTR* text) = 0;

protected:
    ~_CommandBarComboBox() = default;
};

// No method here is typed to return this interface, so a holder of a plain IDispatch for an add-in
// gets to it by QueryInterface.
struct COMAddIn : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_ProgId(BSTR* progId) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Connect(VARIANT_BOOL* connect) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Connect(VARIANT_BOOL connect) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Object(IDispatch** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Description(BSTR* description) = 0;

protected:
    ~COMAddIn() = default;
};

} // namespace Office

namespace AddInDesignerObjects {

// Implemented by the add-in and called by the host. The IID and the method order are the publicly
// known ones, so reordering these methods would break existing add-ins.
struct _IDTExtensibility2 : IDispatch {
    // The application arrives as a bare IDispatch, so an add-in must query it for _Application
    // before using the typed methods. An add-in that keeps the pointer after returning has to take
    // its own reference and give it up in OnDisconnection.
    virtual HRESULT STDMETHODCALLTYPE OnConnection(IDispatch* application, LONG connectMode, IDispatch* addInInst, SAFEARRAY** custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDisconnection(LONG removeMode, SAFEARRAY** custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY** custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY** custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY** custom) = 0;

protected:
    ~_IDTExtensibility2() = default;
};

} // namespace AddInDesignerObjects

namespace PowerPoint {

// A control channel into the host beside the ordinary object model: it opens scripts, fires
// events, provokes errors and works dialogs from outside. It is a separate interface with its own
// IID, so its methods take no slots in _Application.
struct IPowerPointHostControl : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE OpenScript(BSTR script, _Presentation** presentation) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectShowMonitor(LONG index) = 0;
    // The error code travels as a LONG, the type HRESULT is built on, so failure codes are
    // negative here. ClearFaults takes no member name and so cannot be aimed at a single fault.
    virtual HRESULT STDMETHODCALLTYPE InjectFault(BSTR member, LONG hr, LONG noObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearFaults() = 0;
    // Room for two event arguments is fixed in the signature. An event with fewer still needs both
    // VARIANTs, so initialize the spare one to VT_EMPTY.
    virtual HRESULT STDMETHODCALLTYPE FireEvent(LONG dispid, VARIANT first, VARIANT second) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowModalDialog(LONG show) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AddInCount(LONG* addInCount) = 0;
    // Inside this interface the method name hides the enum AddInState, so naming the enum here
    // would need PowerPoint:: and the enum keyword. The state comes back as a LONG to be compared
    // with kAddInNotLoaded, kAddInLoaded or kAddInDisconnected, and the caller frees progId.
    virtual HRESULT STDMETHODCALLTYPE AddInState(LONG index, BSTR* progId, LONG* state, LONG* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderWindow(LONG window, BSTR path) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClickControl(BSTR bar, LONG index) = 0;
    virtual HRESULT STDMETHODCALLTYPE PressKey(LONG virtualKey) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ShowMonitor(LONG* showMonitor) = 0;
    virtual HRESULT STDMETHODCALLTYPE ScriptMessageBoxes(LONG answer) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MessageBoxCount(LONG* messageBoxCount) = 0;
    // Hands out two BSTRs in one call; both belong to the caller and must be freed separately.
    virtual HRESULT STDMETHODCALLTYPE MessageBoxAt(LONG index, BSTR* text, BSTR* caption, LONG* style) = 0;
    virtual HRESULT STDMETHODCALLTYPE PressDialogButton(LONG id) = 0;
    // The host's next modal dialog, once its loop is idle: shown (when given)
    // is invoked with the dialog's caption, window and extended style, then
    // the controls listed in clicks (ids separated by commas) are clicked in
    // order.
    virtual HRESULT STDMETHODCALLTYPE AnswerNextDialog(BSTR clicks, IDispatch* shown) = 0;
    // Clicks control id of the given window.
    virtual HRESULT STDMETHODCALLTYPE ClickDialogControl(LONG window, LONG id) = 0;

protected:
    ~IPowerPointHostControl() = default;
};

} // namespace PowerPoint

// Ties each interface defined above to its IID; the event interfaces have DIID constants instead.
// The family numbering jumps from 21 to 28 at the Office interfaces and from 2E to 3C at the host
// control. A new interface needs an unused id, since two types with one IID could not be told
// apart by QueryInterface, which would hand out a pointer with the wrong vtable.
COM_DECLARE_IID(PowerPoint::_Application, "{91493442-5A91-11CF-8700-00AA0060263B}")
COM_DECLARE_IID(PowerPoint::Presentations, "{6A1F0C01-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::_Presentation, "{6A1F0C02-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::Slides, "{6A1F0C03-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::_Slide, "{6A1F0C04-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::SlideRange, "{6A1F0C05-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::Shapes, "{6A1F0C06-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::Shape, "{6A1F0C07-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::AnimationSettings, "{6A1F0C08-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::TextFrame, "{6A1F0C09-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::TextRange, "{6A1F0C0A-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::Table, "{6A1F0C0B-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::Rows, "{6A1F0C0C-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::Columns, "{6A1F0C0D-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::Cell, "{6A1F0C0E-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::Chart, "{6A1F0C0F-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::ChartTitle, "{6A1F0C10-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::SeriesCollection, "{6A1F0C11-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::Series, "{6A1F0C12-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::Points, "{6A1F0C13-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::Point, "{6A1F0C14-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::DataLabel, "{6A1F0C15-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::Axis, "{6A1F0C16-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::AxisTitle, "{6A1F0C17-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::GroupShapes, "{6A1F0C18-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::ActionSettings, "{6A1F0C19-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::ActionSetting, "{6A1F0C1A-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::Hyperlink, "{6A1F0C1B-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::SlideShowTransition, "{6A1F0C1C-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::PageSetup, "{6A1F0C1D-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::SlideShowWindow, "{6A1F0C1E-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::SlideShowView, "{6A1F0C1F-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::SlideShowSettings, "{6A1F0C20-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(PowerPoint::DocumentWindow, "{6A1F0C21-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(Office::CommandBars, "{6A1F0C28-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(Office::CommandBar, "{6A1F0C29-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(Office::CommandBarControls, "{6A1F0C2A-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(Office::CommandBarControl, "{6A1F0C2B-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(Office::_CommandBarButton, "{6A1F0C2C-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(Office::_CommandBarComboBox, "{6A1F0C2D-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(Office::COMAddIn, "{6A1F0C2E-52B4-4E7A-9D31-7C0B5E2A40C1}")
COM_DECLARE_IID(AddInDesignerObjects::_IDTExtensibility2, "{B65AD801-ABAF-11D0-BB8B-00A0C90F2744}")
COM_DECLARE_IID(PowerPoint::IPowerPointHostControl, "{6A1F0C3C-52B4-4E7A-9D31-7C0B5E2A40C1}")
