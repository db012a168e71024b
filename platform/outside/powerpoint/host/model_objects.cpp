// The slides' objects: slides, shapes and what a shape holds (text, table,
// group, hyperlinks, animation), notes pages, transitions and page setup.
// Each reads its element of the open presentation.

#include "platform/outside/powerpoint/host/model_base.h"

namespace PowerPointHost {

using namespace PowerPoint;

namespace {

// Defines a string getter whose fault key is built from the macro's own arguments, so Iface and
// Member must be spelled as scripts name them. The class needs an m_ref whose node is the one that
// carries the faults; getters with another fault node are written out by hand. The expression is
// evaluated before the fault is looked up, so it must be valid even for a faulted member.
#define HOST_TEXT_MEMBER(Iface, Member, expression)                                                 \
    HRESULT STDMETHODCALLTYPE get_##Member(BSTR* out) override                                      \
    {                                                                                               \
        return GetText(m_ref.node, L## #Iface, L## #Member, out, expression);                       \
    }

#define HOST_VALUE_MEMBER(Iface, Type, Member, expression)                                          \
    HRESULT STDMETHODCALLTYPE get_##Member(Type* out) override                                      \
    {                                                                                               \
        return GetValue<Type>(m_ref.node, L## #Iface, L## #Member, out, expression);                \
    }

// Automation clients expect Office's tri-state here, in which true is -1 and not 1.
LONG Tri(bool value) { return value ? msoTrue : msoFalse; }

// Faults come from the shape's textFrame node, not from the shape. That node also serves
// TextFrameObject, so a fault on "Text" there still lets the range itself be fetched.
class TextRangeObject : public Dual<TextRange> {
public:
    TextRangeObject(IUnknown* outer, Ref<ShapeData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HRESULT STDMETHODCALLTYPE get_Text(BSTR* out) override
    {
        return GetText(&m_ref.node->textFrame, L"TextRange", L"Text", out, m_ref.node->text);
    }

private:
    // The owner inside the Ref keeps the presentation alive for as long as a client holds this
    // object, which is what keeps the raw node pointer valid.
    Ref<ShapeData> m_ref;
};

class TextFrameObject : public Dual<TextFrame> {
public:
    TextFrameObject(IUnknown* outer, Ref<ShapeData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HRESULT STDMETHODCALLTYPE get_TextRange(PowerPoint::TextRange** out) override
    {
        // The same Ref is passed on: frame and range are two views of one ShapeData, with no data
        // of their own.
        return GetObject<TextRangeObject>(&m_ref.node->textFrame, L"TextFrame", L"TextRange", out, m_ref);
    }

private:
    Ref<ShapeData> m_ref;
};

// Looks up faults on the animation node, so a fault meant for Animate has to be set there and not
// on the shape.
class AnimationObject : public Dual<AnimationSettings> {
public:
    AnimationObject(IUnknown* outer, Ref<ShapeData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HRESULT STDMETHODCALLTYPE get_Animate(LONG* out) override
    {
        return GetValue<LONG>(&m_ref.node->animation, L"AnimationSettings", L"Animate", out, Tri(m_ref.node->animate));
    }

private:
    Ref<ShapeData> m_ref;
};

class HyperlinkObject : public Dual<PowerPoint::Hyperlink> {
public:
    HyperlinkObject(IUnknown* outer, Ref<ActionData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HOST_TEXT_MEMBER(Hyperlink, Address, m_ref.node->address)

private:
    Ref<ActionData> m_ref;
};

// The action and its hyperlink share one ActionData and its faults. A fault on "Hyperlink" stops
// the link object from being made, while one on "Address" shows only when the address of that
// object is read.
class ActionObject : public Dual<ActionSetting> {
public:
    ActionObject(IUnknown* outer, Ref<ActionData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HOST_VALUE_MEMBER(ActionSetting, LONG, Action, m_ref.node->action)
    HRESULT STDMETHODCALLTYPE get_Hyperlink(PowerPoint::Hyperlink** out) override
    {
        return GetObject<HyperlinkObject>(m_ref.node, L"ActionSetting", L"Hyperlink", out, m_ref);
    }

private:
    Ref<ActionData> m_ref;
};

// The fixed pair of actions of a shape. Faults are taken from the shape's own node, which a
// group's GroupShapes list uses as well, so a bare "Count" or "Item" on a group shape hits both
// collections; "ActionSettings.Count" hits just this one.
class ActionsObject : public Dual<ActionSettings> {
public:
    ActionsObject(IUnknown* outer, Ref<ShapeData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HOST_VALUE_MEMBER(ActionSettings, LONG, Count, 2)
    HRESULT STDMETHODCALLTYPE Item(LONG index, ActionSetting** out) override
    {
        std::size_t at = 0;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The index is checked ahead of the fault, so a bad index gives E_INVALIDARG even when
        // Item is faulted. Index 2 gives at = 1, the second entry of actions. The limit must agree
        // with Count and with the size of that array.
        if (const HRESULT hr = CollectionIndex(index, 2, at); FAILED(hr))
            return hr;
        return GetObject<ActionObject>(m_ref.node, L"ActionSettings", L"Item", out,
                                       m_ref.To(&m_ref.node->actions[at]));
    }

private:
    Ref<ShapeData> m_ref;
};

// Declared ahead because the classes refer to each other in a circle: lists and cells create
// shapes, and ShapeObject creates lists and tables.
HRESULT CreateShapeObject(const Ref<ShapeData>& shape, PowerPoint::Shape** object);

// Shapes of a slide, of a notes page or of a group.
template <class I>
class ShapeListObject : public Dual<I> {
public:
    // The node, the list and the title are borrowed from the presentation that owner keeps alive.
    // The name is kept as a bare pointer, so it must outlive the object; string literals do.
    ShapeListObject(IUnknown* outer, std::shared_ptr<const PresentationData> owner, const Node* node,
                    const std::vector<ShapeData>* shapes, const wchar_t* name, const ShapeData* title = nullptr)
        : Dual<I>(outer), m_owner(std::move(owner)), m_node(node), m_shapes(shapes), m_name(name), m_title(title)
    {
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override
    {
        // m_name tells the uses of this template apart in fault keys: "Shapes.Count" or
        // "GroupShapes.Count".
        return GetValue<LONG>(m_node, m_name, L"Count", out, static_cast<LONG>(m_shapes->size()));
    }
    HRESULT STDMETHODCALLTYPE Item(VARIANT index, PowerPoint::Shape** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Here the fault goes first, so a faulted Item gives the fault's result even for an index
        // out of range.
        if (const Fault* fault = FindFault(m_node, m_name, L"Item"))
            return fault->noObject ? S_OK : fault->hr;
        std::size_t at = 0;
        if (const HRESULT hr = CollectionIndex(index, m_shapes->size(), at); FAILED(hr))
            return hr;
        // The new object points straight into the vector, so the vector must not grow or be
        // reordered while shapes of it are in use.
        return CreateShapeObject(Ref<ShapeData>{m_owner, &(*m_shapes)[at]}, out);
    }

protected:
    std::shared_ptr<const PresentationData> m_owner;
    const Node* m_node;
    const std::vector<ShapeData>* m_shapes;
    const wchar_t* m_name;
    // Null when the list has no title; ShapesObject turns that into a failure.
    const ShapeData* m_title;
};

class ShapesObject : public ShapeListObject<Shapes> {
public:
    using ShapeListObject::ShapeListObject;
    // A notes page passes no title to its list, so without a fault Title fails there with E_FAIL.
    HRESULT STDMETHODCALLTYPE get_Title(PowerPoint::Shape** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (const Fault* fault = FindFault(m_node, L"Shapes", L"Title"))
            return fault->noObject ? S_OK : fault->hr;
        if (!m_title)
            return E_FAIL; // no title placeholder on the slide
        return CreateShapeObject(Ref<ShapeData>{m_owner, m_title}, out);
    }
};

using GroupObject = ShapeListObject<GroupShapes>;

// Rows and Columns of a table: a count each.
template <class I, LONG ShapeData::*Count>
class TableCountObject : public Dual<I> {
public:
    // The member pointer Count picks the field to report, and name gives the matching fault key.
    // Both uses read faults from the table node: "Rows.Count" hits one of them, a bare "Count"
    // both.
    TableCountObject(IUnknown* outer, Ref<ShapeData> ref, const wchar_t* name)
        : Dual<I>(outer), m_ref(std::move(ref)), m_name(name)
    {
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override
    {
        return GetValue<LONG>(&m_ref.node->table, m_name, L"Count", out, m_ref.node->*Count);
    }

private:
    Ref<ShapeData> m_ref;
    const wchar_t* m_name;
};

using RowsObject = TableCountObject<Rows, &ShapeData::rows>;
using ColumnsObject = TableCountObject<Columns, &ShapeData::columns>;

// A cell is stored as a ShapeData of its own, so its Shape is the same element under another
// interface. Faults on "Shape" are therefore looked up on the cell, whereas those on "Cell" belong
// to the table node.
class CellObject : public Dual<PowerPoint::Cell> {
public:
    CellObject(IUnknown* outer, Ref<ShapeData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HRESULT STDMETHODCALLTYPE get_Shape(PowerPoint::Shape** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (const Fault* fault = FindFault(m_ref.node, L"Cell", L"Shape"))
            return fault->noObject ? S_OK : fault->hr;
        return CreateShapeObject(m_ref, out);
    }

private:
    Ref<ShapeData> m_ref;
};

class TableObject : public Dual<PowerPoint::Table> {
public:
    TableObject(IUnknown* outer, Ref<ShapeData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HRESULT STDMETHODCALLTYPE get_Rows(PowerPoint::Rows** out) override
    {
        return GetObject<RowsObject>(&m_ref.node->table, L"Table", L"Rows", out, m_ref, L"Rows");
    }
    HRESULT STDMETHODCALLTYPE get_Columns(PowerPoint::Columns** out) override
    {
        return GetObject<ColumnsObject>(&m_ref.node->table, L"Table", L"Columns", out, m_ref, L"Columns");
    }
    HRESULT STDMETHODCALLTYPE Cell(LONG row, LONG column, PowerPoint::Cell** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::size_t r = 0, c = 0;
        // Row and column are checked before the fault lookup in GetObject, so a fault on "Cell"
        // shows only for a cell that exists.
        if (FAILED(CollectionIndex(row, static_cast<std::size_t>(m_ref.node->rows), r)) ||
            FAILED(CollectionIndex(column, static_cast<std::size_t>(m_ref.node->columns), c)))
            return E_INVALIDARG;
        // Cells are stored row by row. In a table of 3 columns, Cell(2, 3) gives r = 1 and c = 2,
        // hence cells[1 * 3 + 2], the sixth entry. The vector must hold rows times columns
        // entries.
        const ShapeData& cell = m_ref.node->cells[r * static_cast<std::size_t>(m_ref.node->columns) + c];
        return GetObject<CellObject>(&m_ref.node->table, L"Table", L"Cell", out, m_ref.To(&cell));
    }

private:
    Ref<ShapeData> m_ref;
};

// Serves shapes of slides, notes pages and groups, and table cells alike. What a shape can hold
// depends on its kind, so the getters for table, text frame, chart and group fail with E_FAIL on a
// shape without one; the Has members let a client ask first.
class ShapeObject : public Dual<PowerPoint::Shape> {
public:
    ShapeObject(IUnknown* outer, Ref<ShapeData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HOST_TEXT_MEMBER(Shape, Name, m_ref.node->name)
    HOST_VALUE_MEMBER(Shape, FLOAT, Left, m_ref.node->left)
    HOST_VALUE_MEMBER(Shape, FLOAT, Top, m_ref.node->top)
    HOST_VALUE_MEMBER(Shape, FLOAT, Width, m_ref.node->width)
    HOST_VALUE_MEMBER(Shape, FLOAT, Height, m_ref.node->height)
    HOST_VALUE_MEMBER(Shape, LONG, HasTable, Tri(m_ref.node->kind == ShapeKind::Table))
    HOST_VALUE_MEMBER(Shape, LONG, HasTextFrame, Tri(m_ref.node->hasTextFrame))
    HOST_VALUE_MEMBER(Shape, LONG, HasChart, Tri(m_ref.node->kind == ShapeKind::Chart))
    HOST_TEXT_MEMBER(Shape, AlternativeText, m_ref.node->alternativeText)
    HRESULT STDMETHODCALLTYPE get_AnimationSettings(PowerPoint::AnimationSettings** out) override
    {
        return GetObject<AnimationObject>(m_ref.node, L"Shape", L"AnimationSettings", out, m_ref);
    }
    HRESULT STDMETHODCALLTYPE get_Table(PowerPoint::Table** out) override
    {
        // A fault outranks the check of the kind: with one set, GetObject runs and returns the
        // fault's result, so "noobject" gives S_OK and null even on a shape that is no table. A
        // null out also falls through to GetObject, which answers E_POINTER.
        if (out && m_ref.node->kind != ShapeKind::Table && !FindFault(m_ref.node, L"Shape", L"Table")) {
            *out = nullptr;
            return E_FAIL; // the shape is no table
        }
        return GetObject<TableObject>(m_ref.node, L"Shape", L"Table", out, m_ref);
    }
    HRESULT STDMETHODCALLTYPE get_TextFrame(PowerPoint::TextFrame** out) override
    {
        // Goes by the flag and not by the kind, so it agrees with what HasTextFrame reports.
        if (out && !m_ref.node->hasTextFrame && !FindFault(m_ref.node, L"Shape", L"TextFrame")) {
            *out = nullptr;
            return E_FAIL;
        }
        return GetObject<TextFrameObject>(m_ref.node, L"Shape", L"TextFrame", out, m_ref);
    }
    HRESULT STDMETHODCALLTYPE get_Chart(PowerPoint::Chart** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Checks the fault by hand because GetObject needs the class to build, and a chart is made
        // through CreateChartObject instead. The order stays the same: fault first, then the kind.
        if (const Fault* fault = FindFault(m_ref.node, L"Shape", L"Chart"))
            return fault->noObject ? S_OK : fault->hr;
        if (m_ref.node->kind != ShapeKind::Chart)
            return E_FAIL;
        return CreateChartObject(m_ref.To(&m_ref.node->chart), out);
    }
    HRESULT STDMETHODCALLTYPE get_GroupItems(GroupShapes** out) override
    {
        if (out && m_ref.node->kind != ShapeKind::Group && !FindFault(m_ref.node, L"Shape", L"GroupItems")) {
            *out = nullptr;
            return E_FAIL; // the shape is no group
        }
        // The list covers the group's own items, but its faults come from the group shape's node.
        return GetObject<GroupObject>(m_ref.node, L"Shape", L"GroupItems", out, m_ref.owner, m_ref.node,
                                      &m_ref.node->items, L"GroupShapes");
    }
    HRESULT STDMETHODCALLTYPE get_ActionSettings(PowerPoint::ActionSettings** out) override
    {
        // No check of the kind here: a shape of whatever kind has its two actions.
        return GetObject<ActionsObject>(m_ref.node, L"Shape", L"ActionSettings", out, m_ref);
    }

private:
    Ref<ShapeData> m_ref;
};

// Must stand after ShapeObject, since creating an instance needs the complete class.
HRESULT CreateShapeObject(const Ref<ShapeData>& shape, PowerPoint::Shape** object)
{
    return Com::CreateInstance<ShapeObject>(object, shape);
}

// The notes page is presented as a SlideRange that holds one page. Its shapes come from the
// slide's notes list, with faults from the notesPage node.
class NotesPageObject : public Dual<SlideRange> {
public:
    NotesPageObject(IUnknown* outer, Ref<SlideData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HRESULT STDMETHODCALLTYPE get_Shapes(PowerPoint::Shapes** out) override
    {
        return GetObject<ShapesObject>(&m_ref.node->notesPage, L"SlideRange", L"Shapes", out, m_ref.owner,
                                       &m_ref.node->notesPage, &m_ref.node->notes, L"Shapes");
    }
    HOST_VALUE_MEMBER(SlideRange, LONG, Count, 1)

private:
    Ref<SlideData> m_ref;
};

// The effect is stored on the slide, but its faults sit on the separate transition node.
class TransitionObject : public Dual<SlideShowTransition> {
public:
    TransitionObject(IUnknown* outer, Ref<SlideData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HRESULT STDMETHODCALLTYPE get_EntryEffect(LONG* out) override
    {
        return GetValue<LONG>(&m_ref.node->transition, L"SlideShowTransition", L"EntryEffect", out,
                              m_ref.node->entryEffect);
    }

private:
    Ref<SlideData> m_ref;
};

class SlideObject : public Dual<_Slide> {
public:
    SlideObject(IUnknown* outer, Ref<SlideData> ref, LONG index) : Dual(outer), m_ref(std::move(ref)), m_index(index)
    {
    }
    HRESULT STDMETHODCALLTYPE get_Shapes(PowerPoint::Shapes** out) override
    {
        // The title is looked up at this point and handed to the list, which does not search for
        // it again.
        return GetObject<ShapesObject>(m_ref.node, L"Slide", L"Shapes", out, m_ref.owner, m_ref.node,
                                       &m_ref.node->shapes, L"Shapes", m_ref.node->Title());
    }
    HRESULT STDMETHODCALLTYPE get_NotesPage(SlideRange** out) override
    {
        return GetObject<NotesPageObject>(m_ref.node, L"Slide", L"NotesPage", out, m_ref);
    }
    HRESULT STDMETHODCALLTYPE get_SlideShowTransition(PowerPoint::SlideShowTransition** out) override
    {
        return GetObject<TransitionObject>(m_ref.node, L"Slide", L"SlideShowTransition", out, m_ref);
    }
    // The fault keys say "Slide" although the interface is _Slide, so a key of "_Slide.Name" would
    // not match.
    HOST_VALUE_MEMBER(Slide, LONG, SlideIndex, m_index)
    HOST_TEXT_MEMBER(Slide, Name, L"Slide" + std::to_wstring(m_index))

private:
    Ref<SlideData> m_ref;
    // The 1-based position, as given by the creator and not checked against the presentation.
    // SlideIndex returns it and Name is derived from it: 3 gives "Slide3".
    LONG m_index;
};

class SlidesObject : public Dual<Slides> {
public:
    SlidesObject(IUnknown* outer, Ref<PresentationData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HOST_VALUE_MEMBER(Slides, LONG, Count, static_cast<LONG>(m_ref.node->slides.size()))
    HRESULT STDMETHODCALLTYPE Item(VARIANT index, _Slide** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (const Fault* fault = FindFault(m_ref.node, L"Slides", L"Item"))
            return fault->noObject ? S_OK : fault->hr;
        std::size_t at = 0;
        if (const HRESULT hr = CollectionIndex(index, m_ref.node->slides.size(), at); FAILED(hr))
            return hr;
        // Adding 1 turns the position back into the client's number: Item(2) reads slides[1] and
        // creates a slide with index 2.
        return CreateSlideObject(m_ref.To(&m_ref.node->slides[at]), static_cast<LONG>(at + 1), out);
    }

private:
    Ref<PresentationData> m_ref;
};

// Width and height are fields of the presentation; only the faults have a node of their own,
// pageSetup.
class PageSetupObject : public Dual<PageSetup> {
public:
    PageSetupObject(IUnknown* outer, Ref<PresentationData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HRESULT STDMETHODCALLTYPE get_SlideWidth(FLOAT* out) override
    {
        return GetValue<FLOAT>(&m_ref.node->pageSetup, L"PageSetup", L"SlideWidth", out, m_ref.node->width);
    }
    HRESULT STDMETHODCALLTYPE get_SlideHeight(FLOAT* out) override
    {
        return GetValue<FLOAT>(&m_ref.node->pageSetup, L"PageSetup", L"SlideHeight", out, m_ref.node->height);
    }

private:
    Ref<PresentationData> m_ref;
};

} // namespace

// The index only labels the object, so a caller must pass the 1-based position that belongs to
// this slide.
HRESULT CreateSlideObject(const Ref<SlideData>& slide, LONG index, _Slide** object)
{
    return Com::CreateInstance<SlideObject>(object, slide, index);
}

HRESULT CreateSlidesObject(const Ref<PresentationData>& presentation, Slides** object)
{
    return Com::CreateInstance<SlidesObject>(object, presentation);
}

HRESULT CreatePageSetupObject(const Ref<PresentationData>& presentation, PageSetup** object)
{
    return Com::CreateInstance<PageSetupObject>(object, presentation);
}

} // namespace PowerPointHost
