// Command bars: the bars of the run with their buttons and combo boxes, the
// buttons' Click events, and the strip of the main window that shows them.

#include "platform/outside/powerpoint/host/application.h"
#include "platform/outside/powerpoint/host/bar_strip.h"
#include "platform/outside/powerpoint/host/command_bars.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/picture.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

namespace PowerPointHost {

using namespace Office;

namespace {

// Keeps the command bars in memory and shows them as one strip of boxes. Clients add bars and
// controls through the automation objects, whose setters change the plain data and ask the
// application to repaint. Layout turns that data into boxes, afresh for each paint and each click,
// and notes each box in its control's placed field. A mouse click or Execute ends in the control's
// Click, which fires the event to the connected sinks. The sinks are cut off when a bar is
// removed, when the collection is destroyed or when DisconnectCommandBars is called.
log4cxx::LoggerPtr CommandBarsLog() { return log4cxx::Logger::getLogger("PowerPointHost.CommandBars"); }

// A null BSTR is a valid empty string: SysStringLen gives 0 for it, so the result is empty. Taking
// the length from the BSTR also keeps any null characters inside the text.
std::wstring Text(BSTR text) { return std::wstring(text ? text : L"", SysStringLen(text)); }

// Any value but 0 counts as true, so a client that puts 1 reads back VARIANT_TRUE, which is -1.
// The repaint is needed because the fields set this way, visible and enabled, change what the
// strip shows.
HRESULT PutBool(VARIANT_BOOL value, bool& field)
{
    field = value != VARIANT_FALSE;
    TheApplication()->Repaint();
    return S_OK;
}

// Makes a separate bitmap of the same size, which the caller owns and must delete. Null means that
// source was no bitmap or that no copy could be made.
HBITMAP CopyBitmap(HBITMAP source)
{
    BITMAP info{};
    // GetObject returns the number of bytes it wrote; a handle of another kind does not fill a
    // whole BITMAP and is turned away here.
    if (GetObject(source, sizeof info, &info) != sizeof info)
        return nullptr;
    HDC screen = GetDC(nullptr);
    HDC from = CreateCompatibleDC(screen);
    HDC to = CreateCompatibleDC(screen);
    // The copy is made to match the screen, not the memory DC: a new memory DC holds a 1 by 1
    // monochrome bitmap, and a bitmap made to match it would lose its colours.
    HBITMAP copy = CreateCompatibleBitmap(screen, info.bmWidth, info.bmHeight);
    HGDIOBJ oldFrom = SelectObject(from, source);
    HGDIOBJ oldTo = SelectObject(to, copy);
    BitBlt(to, 0, 0, info.bmWidth, info.bmHeight, from, 0, 0, SRCCOPY);
    // Both bitmaps are taken out of the DCs before these are deleted; source must stay usable by
    // its owner and copy by the caller.
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    DeleteDC(from);
    DeleteDC(to);
    ReleaseDC(nullptr, screen);
    return copy;
}

// A copy of a picture's bitmap: the caller may release the picture at once.
HBITMAP CopyPicture(IDispatch* picture)
{
    // The handle still belongs to the picture, so it is only read from here and not deleted.
    HBITMAP source = Gdi::PictureBitmap(picture);
    return source ? CopyBitmap(source) : nullptr;
}

// What buttons and combo boxes share: CommandBarControl's members.
template <class I>
class ControlObject : public Com::UnknownImpl, public Com::TypeInfoDispatch<I>, public EventPointContainer,
                      public BarControl {
public:
    static constexpr bool kAggregatable = false;
    ControlObject(IUnknown* outer, LONG type, bool temporary)
        : UnknownImpl(outer), m_events(*this, DIID__CommandBarButtonEvents)
    {
        // The parameters hide BarControl's fields of the same names, hence the this-> on the left.
        this->type = type;
        this->temporary = temporary;
        AddEventPoint(&m_events);
    }
    HRESULT FinalConstruct() override
    {
        this->SetTypeInfo(HostTypeInfo(Com::IidOf<I>()));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_Caption(BSTR* out) override { return GetText(nullptr, L"CommandBarControl", L"Caption", out, caption); }
    HRESULT STDMETHODCALLTYPE put_Caption(BSTR value) override { caption = Text(value); TheApplication()->Repaint(); return S_OK; }
    HRESULT STDMETHODCALLTYPE get_TooltipText(BSTR* out) override { return GetText(nullptr, L"CommandBarControl", L"TooltipText", out, tooltip); }
    HRESULT STDMETHODCALLTYPE put_TooltipText(BSTR value) override { tooltip = Text(value); return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Tag(BSTR* out) override { return GetText(nullptr, L"CommandBarControl", L"Tag", out, tag); }
    HRESULT STDMETHODCALLTYPE put_Tag(BSTR value) override { tag = Text(value); return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* out) override { return GetValue<VARIANT_BOOL>(nullptr, L"CommandBarControl", L"Visible", out, visible ? VARIANT_TRUE : VARIANT_FALSE); }
    HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL value) override { return PutBool(value, visible); }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override { return GetValue<VARIANT_BOOL>(nullptr, L"CommandBarControl", L"Enabled", out, enabled ? VARIANT_TRUE : VARIANT_FALSE); }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL value) override { return PutBool(value, enabled); }
    HRESULT STDMETHODCALLTYPE get_Width(LONG* out) override { return GetValue<LONG>(nullptr, L"CommandBarControl", L"Width", out, width); }
    HRESULT STDMETHODCALLTYPE put_Width(LONG value) override
    {
        // 0 is allowed and has a meaning: Layout then works out the width from the label.
        if (value < 0)
            return E_INVALIDARG;
        width = value;
        TheApplication()->Repaint();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Type(LONG* out) override { return GetValue<LONG>(nullptr, L"CommandBarControl", L"Type", out, type); }
    HRESULT STDMETHODCALLTYPE Execute() override
    {
        // A set fault takes the place of the click: no event is fired, and the client gets either
        // S_OK or the fault's error. Without a fault the result is S_OK even when the control is
        // disabled and Click does nothing.
        if (const Fault* fault = FindFault(nullptr, L"CommandBarControl", L"Execute"))
            return fault->noObject ? S_OK : fault->hr;
        Click();
        return S_OK;
    }
    // The position comes from the latest Layout run, in client coordinates of the main window, and
    // is not worked out anew here.
    HRESULT STDMETHODCALLTYPE get_Left(LONG* out) override { return GetValue<LONG>(nullptr, L"CommandBarControl", L"Left", out, placed.left); }
    HRESULT STDMETHODCALLTYPE get_Top(LONG* out) override { return GetValue<LONG>(nullptr, L"CommandBarControl", L"Top", out, placed.top); }

    // Both ways to press a control end here: Execute and a hit in ClickBarStrip. A disabled
    // control fires nothing.
    void Click() override
    {
        if (!enabled)
            return;
        LOG4CXX_DEBUG(CommandBarsLog(), "Click(): \"" << Win32::ToUtf8(caption) << "\" to " << m_events.SinkCount() << " sinks");
        // A sink may delete the bar and so drop the last other reference to this control. keep is
        // declared before the arguments and is therefore released after them, once Fire has
        // finished with m_events.
        CComPtr<IUnknown> keep(static_cast<I*>(this));
        VARIANT_BOOL cancel = VARIANT_FALSE;
        // The double cast picks the IDispatch that belongs to I, one definite base among the
        // several of this class.
        CComVariant control(static_cast<IDispatch*>(static_cast<I*>(this)));
        CComVariant cancelArgument;
        // The sinks get a pointer to the local cancel, so it is valid only until Fire returns.
        // Clearing a VT_BYREF variant does not free what it points to.
        cancelArgument.vt = VT_BYREF | VT_BOOL;
        cancelArgument.pboolVal = &cancel;
        m_events.Fire(kClick, {control, cancelArgument});
    }
    void Disconnect() override { m_events.UnadviseAll(); }

protected:
    void* FindInterface(REFIID iid) override
    {
        if (IsEqualIID(iid, Com::IidOf<I>()) || IsEqualIID(iid, Com::IidOf<CommandBarControl>()) ||
            IsEqualIID(iid, IID_IDispatch))
            return static_cast<I*>(this);
        // The container is another base with a table of its own, so it needs its own cast; the
        // pointer differs from the one above.
        if (IsEqualIID(iid, IID_IConnectionPointContainer))
            return static_cast<IConnectionPointContainer*>(this);
        return nullptr;
    }

    EventPoint m_events;
};

class ButtonObject : public ControlObject<_CommandBarButton> {
public:
    using ControlObject::ControlObject;
    // The button owns picture and mask: SetPicture stores its own copies in them, so they are
    // deleted here.
    ~ButtonObject() override
    {
        for (HBITMAP bitmap : {picture, mask})
            if (bitmap)
                DeleteObject(bitmap);
    }
    HRESULT STDMETHODCALLTYPE get_Style(LONG* out) override { return GetValue<LONG>(nullptr, L"CommandBarButton", L"Style", out, style); }
    HRESULT STDMETHODCALLTYPE put_Style(LONG value) override
    {
        // Office's msoButtonAutomatic, which is 0, lies below this range and is refused like any
        // other style outside it.
        if (value < msoButtonIcon || value > msoButtonIconAndCaption)
            return E_INVALIDARG;
        style = value;
        TheApplication()->Repaint();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_FaceId(LONG* out) override { return GetValue<LONG>(nullptr, L"CommandBarButton", L"FaceId", out, faceId); }
    // Choosing a numbered face discards the bitmaps. PaintBarStrip prefers a picture over the
    // number, so a picture left in place would hide the new face.
    HRESULT STDMETHODCALLTYPE put_FaceId(LONG value) override
    {
        faceId = value;
        // Looping over the addresses lets each field be set to null after its bitmap is deleted;
        // otherwise the destructor would delete the same handle again.
        for (HBITMAP* bitmap : {&picture, &mask}) {
            if (*bitmap)
                DeleteObject(*bitmap);
            *bitmap = nullptr;
        }
        TheApplication()->Repaint();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Picture(IDispatch** out) override { return Picture(picture, L"Picture", out); }
    HRESULT STDMETHODCALLTYPE put_Picture(IDispatch* value) override { return SetPicture(picture, L"Picture", value); }
    HRESULT STDMETHODCALLTYPE get_Mask(IDispatch** out) override { return Picture(mask, L"Mask", out); }
    HRESULT STDMETHODCALLTYPE put_Mask(IDispatch* value) override { return SetPicture(mask, L"Mask", value); }
    HRESULT STDMETHODCALLTYPE get_State(LONG* out) override { return GetValue<LONG>(nullptr, L"CommandBarButton", L"State", out, state); }
    HRESULT STDMETHODCALLTYPE put_State(LONG value) override
    {
        state = value;
        TheApplication()->Repaint();
        return S_OK;
    }

private:
    // Shared by get_Picture and get_Mask; member is the name a fault is looked up under. *out is
    // cleared first, so a fault with noObject gives S_OK with a null picture, while a button
    // without a bitmap gives E_FAIL.
    HRESULT Picture(HBITMAP bitmap, const wchar_t* member, IDispatch** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (const Fault* fault = FindFault(nullptr, L"CommandBarButton", member))
            return fault->noObject ? S_OK : fault->hr;
        if (!bitmap)
            return E_FAIL;
        // A picture of its own copy, the caller's to release.
        HBITMAP copy = CopyBitmap(bitmap);
        if (!copy)
            return E_OUTOFMEMORY;
        PICTDESC description{};
        description.cbSizeofstruct = sizeof description;
        description.picType = PICTYPE_BITMAP;
        description.bmp.hbitmap = copy;
        // TRUE hands the copy over to the new picture, which deletes it at the end of its life. If
        // the call fails there is no picture to own it, so it is deleted here.
        const HRESULT hr = OleCreatePictureIndirect(&description, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(out));
        if (FAILED(hr))
            DeleteObject(copy);
        return hr;
    }
    // Shared by put_Picture and put_Mask; field is the member to replace. A null value is refused,
    // so a bitmap is removed through put_FaceId and not by putting null.
    HRESULT SetPicture(HBITMAP& field, const wchar_t* member, IDispatch* value)
    {
        if (const Fault* fault = FindFault(nullptr, L"CommandBarButton", member))
            return fault->noObject ? S_OK : fault->hr;
        if (!value)
            return E_POINTER;
        // The new copy is made before the old bitmap is deleted, so a picture that can't be used
        // leaves the button as it was.
        HBITMAP copy = CopyPicture(value);
        if (!copy)
            return E_INVALIDARG; // no bitmap picture
        if (field)
            DeleteObject(field);
        field = copy;
        TheApplication()->Repaint();
        return S_OK;
    }
};

class ComboObject : public ControlObject<_CommandBarComboBox> {
public:
    using ControlObject::ControlObject;
    // The index must go back to 0 together with the items, or Current would read past the empty
    // list. The free text stays, so the box then shows the text last put.
    HRESULT STDMETHODCALLTYPE Clear() override
    {
        items.clear();
        listIndex = 0;
        TheApplication()->Repaint();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddItem(BSTR text, VARIANT index) override
    {
        std::size_t at = items.size();
        // An optional argument left out arrives as VT_ERROR, or as VT_EMPTY from some callers;
        // both mean append.
        if (index.vt != VT_EMPTY && index.vt != VT_ERROR) {
            // Positions count from 1 and may be one past the end. With three items, 4 gives at = 3
            // and appends, while 0 and 5 are refused.
            CComVariant number;
            if (FAILED(VariantChangeType(&number, &index, 0, VT_I4)) || number.lVal < 1 ||
                static_cast<std::size_t>(number.lVal) > items.size() + 1)
                return E_INVALIDARG;
            at = static_cast<std::size_t>(number.lVal - 1);
        }
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), Text(text));
        // Keeps the same item selected when one is inserted at or before it. With listIndex 2, the
        // item at offset 1, an insert at offset 1 moves the index to 3; an insert at offset 2
        // comes after the item and leaves it at 2.
        if (listIndex > 0 && at < static_cast<std::size_t>(listIndex))
            ++listIndex;
        TheApplication()->Repaint();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ListIndex(LONG* out) override { return GetValue<LONG>(nullptr, L"CommandBarComboBox", L"ListIndex", out, listIndex); }
    HRESULT STDMETHODCALLTYPE put_ListIndex(LONG value) override
    {
        // 0 is valid and means that no item is selected; the upper bound keeps the lookup in
        // Current inside the list.
        if (value < 0 || static_cast<std::size_t>(value) > items.size())
            return E_INVALIDARG;
        listIndex = value;
        TheApplication()->Repaint();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Text(BSTR* out) override
    {
        return GetText(nullptr, L"CommandBarComboBox", L"Text", out, Current());
    }
    // What the box shows: the selected item, or the free text when listIndex is 0. It relies on
    // each setter keeping listIndex between 0 and the number of items.
    std::wstring Current() const { return listIndex > 0 ? items[listIndex - 1] : text; }
    // With caption "Size" and the current text "12" this gives "Size: 12". Layout measures this
    // string and PaintBarStrip draws it, so a change to either part needs a repaint.
    std::wstring Label() const override { return caption + L": " + Current(); }
    HRESULT STDMETHODCALLTYPE put_Text(BSTR value) override
    {
        // The text is stored whether or not it is in the list, so Current has something to show
        // when nothing matches.
        text = Text(value);
        listIndex = 0;
        // Selects the item with exactly this text, case included. The loop runs to the end, so of
        // equal items the last wins: for "a", "b", "a" the text "a" sets listIndex to 3.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i] == text)
                listIndex = static_cast<LONG>(i + 1);
        TheApplication()->Repaint();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Style(LONG* out) override { return GetValue<LONG>(nullptr, L"CommandBarComboBox", L"Style", out, style); }
    HRESULT STDMETHODCALLTYPE put_Style(LONG value) override
    {
        style = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DropDownWidth(LONG* out) override { return GetValue<LONG>(nullptr, L"CommandBarComboBox", L"DropDownWidth", out, dropDownWidth); }
    HRESULT STDMETHODCALLTYPE put_DropDownWidth(LONG value) override
    {
        dropDownWidth = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ListCount(LONG* out) override { return GetValue<LONG>(nullptr, L"CommandBarComboBox", L"ListCount", out, static_cast<LONG>(items.size())); }
    HRESULT STDMETHODCALLTYPE get_List(LONG index, BSTR* out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::size_t at = 0;
        if (const HRESULT hr = CollectionIndex(index, items.size(), at); FAILED(hr))
            return hr;
        return GetText(nullptr, L"CommandBarComboBox", L"List", out, items[at]);
    }

    std::vector<std::wstring> items;
    // Counts from 1; 0 means no selection. Clear, AddItem and put_Text adjust it along with the
    // items or the text.
    LONG listIndex = 0;
    // Shown only while listIndex is 0. put_ListIndex does not change it, so it can differ from the
    // selected item.
    std::wstring text;
    LONG dropDownWidth = 100;
};

// A view of one bar's controls without data of its own. Two such objects for the same bar see the
// same list.
class ControlsObject : public Dual<CommandBarControls> {
public:
    ControlsObject(IUnknown* outer, BarData* bar, IDispatch* keep) : Dual(outer), m_bar(bar), m_keep(keep) {}
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override
    {
        return GetValue<LONG>(nullptr, L"CommandBarControls", L"Count", out, static_cast<LONG>(m_bar->controls.size()));
    }
    HRESULT STDMETHODCALLTYPE Item(VARIANT index, CommandBarControl** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::size_t at = 0;
        if (const HRESULT hr = CollectionIndex(index, m_bar->controls.size(), at); FAILED(hr))
            return hr;
        // QueryInterface adds the reference that the client will release; the bar keeps its own in
        // the entry.
        return m_bar->controls[at].object->QueryInterface(Com::IidOf<CommandBarControl>(), reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE Add(VARIANT type, VARIANT, VARIANT, VARIANT before, VARIANT temporary,
                                  CommandBarControl** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Faults are looked at before the arguments, so a set fault wins even over a type that
        // would be refused.
        if (const Fault* fault = FindFault(nullptr, L"CommandBarControls", L"Add"))
            return fault->noObject ? S_OK : fault->hr;
        // A button is made when the type is left out; a type that is given must convert to a
        // number.
        LONG kind = msoControlButton;
        CComVariant number;
        if (type.vt != VT_EMPTY && type.vt != VT_ERROR) {
            if (FAILED(VariantChangeType(&number, &type, 0, VT_I4)))
                return E_INVALIDARG;
            kind = number.lVal;
        }
        const bool isTemporary = Flag(temporary);
        std::size_t at = m_bar->controls.size();
        if (before.vt != VT_EMPTY && before.vt != VT_ERROR) {
            std::size_t index = 0;
            // One more slot than there are controls, so that the end is a valid place too: with
            // two controls there are three slots, and the last gives at = 2.
            if (FAILED(CollectionIndex(before, m_bar->controls.size() + 1, index)))
                return E_INVALIDARG;
            at = index;
        }
        // Holds the reference from CreateInstance, so each later return lets go of it. Attach
        // takes it over without adding another.
        CComPtr<IUnknown> made;
        BarControl* control = nullptr;
        if (kind == msoControlButton) {
            _CommandBarButton* button = nullptr;
            if (const HRESULT hr = Com::CreateInstance<ButtonObject>(&button, kind, isTemporary); FAILED(hr))
                return hr;
            made.Attach(button);
            // The cast goes by way of the full class because the button interface and BarControl
            // are separate bases, and a direct cast between them would not compile.
            control = static_cast<ButtonObject*>(button);
        } else if (kind == msoControlDropdown || kind == msoControlComboBox || kind == msoControlEdit) {
            _CommandBarComboBox* combo = nullptr;
            if (const HRESULT hr = Com::CreateInstance<ComboObject>(&combo, kind, isTemporary); FAILED(hr))
                return hr;
            made.Attach(combo);
            control = static_cast<ComboObject*>(combo);
        } else {
            return E_INVALIDARG;
        }
        // An entry has two pointers to the same object: made keeps it alive, and control gives the
        // layout and click code its plain fields. control is valid only as long as the object is
        // held.
        m_bar->controls.insert(m_bar->controls.begin() + static_cast<std::ptrdiff_t>(at), BarData::Entry{made, control});
        TheApplication()->Repaint();
        return made->QueryInterface(Com::IidOf<CommandBarControl>(), reinterpret_cast<void**>(out));
    }

    // Reads an optional boolean. Left out, or not convertible to VT_BOOL, it counts as false and
    // is not reported as an error. BarsObject::Add uses it as well.
    static bool Flag(const VARIANT& value)
    {
        CComVariant flag;
        return value.vt != VT_EMPTY && value.vt != VT_ERROR && SUCCEEDED(VariantChangeType(&flag, &value, 0, VT_BOOL)) &&
               flag.boolVal != VARIANT_FALSE;
    }

private:
    // Points into the BarObject, so it is m_keep, a reference to that same bar, that keeps it
    // valid even after the bar is removed from the collection.
    BarData* m_bar;
    CComPtr<IDispatch> m_keep;
};

class BarObject : public Dual<CommandBar> {
public:
    BarObject(IUnknown* outer, std::wstring name, LONG position, bool temporary) : Dual(outer)
    {
        m_data.name = std::move(name);
        m_data.position = position;
        m_data.temporary = temporary;
    }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override { return GetText(nullptr, L"CommandBar", L"Name", out, m_data.name); }
    HRESULT STDMETHODCALLTYPE get_Controls(CommandBarControls** out) override
    {
        // Passes the bar's data together with a reference to the bar itself, which the controls
        // object holds for as long as it uses the data.
        return GetObject<ControlsObject>(nullptr, L"CommandBar", L"Controls", out, &m_data, static_cast<IDispatch*>(this));
    }
// Writes the getter and setter for one LONG field. The member name is also turned into the wide
// string that faults are looked up under, so reading and writing share one fault key. A fault in
// the setter leaves the field unchanged, even where it returns S_OK.
#define HOST_BAR_LONG(Member, field)                                                                        \
    HRESULT STDMETHODCALLTYPE get_##Member(LONG* out) override                                              \
    {                                                                                                       \
        return GetValue<LONG>(nullptr, L"CommandBar", L## #Member, out, m_data.field);                      \
    }                                                                                                       \
    HRESULT STDMETHODCALLTYPE put_##Member(LONG value) override                                             \
    {                                                                                                       \
        if (const Fault* fault = FindFault(nullptr, L"CommandBar", L## #Member))                            \
            return fault->noObject ? S_OK : fault->hr;                                                      \
        m_data.field = value;                                                                               \
        TheApplication()->Repaint();                                                                        \
        return S_OK;                                                                                        \
    }
    HOST_BAR_LONG(Left, left)
    HOST_BAR_LONG(Top, top)
    HOST_BAR_LONG(Position, position)
    HOST_BAR_LONG(RowIndex, rowIndex)
    HOST_BAR_LONG(Protection, protection)
#undef HOST_BAR_LONG
    HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* out) override { return GetValue<VARIANT_BOOL>(nullptr, L"CommandBar", L"Visible", out, m_data.visible ? VARIANT_TRUE : VARIANT_FALSE); }
    HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL value) override { return PutBool(value, m_data.visible); }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override { return GetValue<VARIANT_BOOL>(nullptr, L"CommandBar", L"Enabled", out, m_data.enabled ? VARIANT_TRUE : VARIANT_FALSE); }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL value) override { return PutBool(value, m_data.enabled); }
    // Defined further down, where BarsObject is complete and Bars can be called.
    HRESULT STDMETHODCALLTYPE Delete() override;

    BarData& Data() { return m_data; }

private:
    BarData m_data;
};

class BarsObject : public Dual<CommandBars> {
public:
    explicit BarsObject(IUnknown* outer) : Dual(outer) {}
    // Clients may hold bars and controls longer than this collection, so their sinks are cut off
    // here and not left to the controls' own end.
    ~BarsObject() override { DisconnectAll(); }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override
    {
        return GetValue<LONG>(nullptr, L"CommandBars", L"Count", out, static_cast<LONG>(m_bars.size()));
    }
    HRESULT STDMETHODCALLTYPE Item(VARIANT index, CommandBar** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (const Fault* fault = FindFault(nullptr, L"CommandBars", L"Item"))
            return fault->noObject ? S_OK : fault->hr;
        // A string is matched against the names without regard to case and is not tried as a
        // number, so "2" finds only a bar of that name. Other types go on to the lookup by
        // position.
        if (index.vt == VT_BSTR) {
            for (const CComPtr<BarObject>& bar : m_bars)
                if (wcscasecmp(bar->Data().name.c_str(), Text(index.bstrVal).c_str()) == 0)
                    return bar->QueryInterface(Com::IidOf<CommandBar>(), reinterpret_cast<void**>(out));
            return E_INVALIDARG;
        }
        std::size_t at = 0;
        if (const HRESULT hr = CollectionIndex(index, m_bars.size(), at); FAILED(hr))
            return hr;
        return m_bars[at]->QueryInterface(Com::IidOf<CommandBar>(), reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE Add(VARIANT name, VARIANT position, VARIANT, VARIANT temporary, CommandBar** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (const Fault* fault = FindFault(nullptr, L"CommandBars", L"Add"))
            return fault->noObject ? S_OK : fault->hr;
        // The default name counts the present bars: with two of them it is "Custom 3". It goes
        // through the same check for duplicates as a name that was given.
        std::wstring barName = L"Custom " + std::to_wstring(m_bars.size() + 1);
        if (name.vt != VT_EMPTY && name.vt != VT_ERROR) {
            CComVariant text;
            if (FAILED(VariantChangeType(&text, &name, 0, VT_BSTR)))
                return E_INVALIDARG;
            barName = Text(text.bstrVal);
        }
        for (const CComPtr<BarObject>& bar : m_bars)
            if (wcscasecmp(bar->Data().name.c_str(), barName.c_str()) == 0)
                return E_INVALIDARG; // names are unique
        LONG place = msoBarTop;
        if (position.vt != VT_EMPTY && position.vt != VT_ERROR) {
            CComVariant number;
            // The range is checked on the converted number, so a position passed as text or as a
            // floating-point value is held to the same bounds.
            if (FAILED(VariantChangeType(&number, &position, 0, VT_I4)) || number.lVal < msoBarLeft ||
                number.lVal > 5)
                return E_INVALIDARG;
            place = number.lVal;
        }
        CommandBar* made = nullptr;
        if (const HRESULT hr = Com::CreateInstance<BarObject>(&made, barName, place, ControlsObject::Flag(temporary));
            FAILED(hr))
            return hr;
        CComPtr<BarObject> bar;
        // Takes over the reference from CreateInstance. The list then adds its own, the
        // QueryInterface below adds the client's, and this one is released on return.
        bar.Attach(static_cast<BarObject*>(made));
        m_bars.push_back(bar);
        LOG4CXX_INFO(CommandBarsLog(), "Add(): bar \"" << Win32::ToUtf8(barName) << "\"");
        TheApplication()->Repaint();
        return bar->QueryInterface(Com::IidOf<CommandBar>(), reinterpret_cast<void**>(out));
    }

    // Cuts the sinks first, because a client may go on holding the bar or its controls after the
    // list has let go of them. A bar that is no longer in the list is simply not found.
    void Remove(BarObject* bar)
    {
        bar->Data().Disconnect();
        std::erase_if(m_bars, [&](const CComPtr<BarObject>& each) { return each.p == bar; });
        TheApplication()->Repaint();
    }
    void DisconnectAll()
    {
        for (const CComPtr<BarObject>& bar : m_bars)
            bar->Data().Disconnect();
    }
    // Gives the bars in the order they were added. The pointers are borrowed from the list, so use
    // them before anything can remove a bar.
    std::vector<BarData*> Bars()
    {
        std::vector<BarData*> bars;
        for (const CComPtr<BarObject>& bar : m_bars)
            bars.push_back(&bar->Data());
        return bars;
    }

private:
    std::vector<CComPtr<BarObject>> m_bars;
};

// Null as long as there is no application or no collection. The cast is valid because commandBars
// is expected to hold an object from CreateCommandBars, which makes a BarsObject.
BarsObject* Bars()
{
    ApplicationObject* application = TheApplication();
    return application && application->commandBars ? static_cast<BarsObject*>(application->commandBars.p) : nullptr;
}

// Succeeds even when the collection is gone or the bar was removed before. The caller's reference
// keeps this object alive while the list drops its own.
HRESULT BarObject::Delete()
{
    if (BarsObject* bars = Bars())
        bars->Remove(this);
    return S_OK;
}

// Makes a new font at each call, which the caller must delete. Layout measures with it and
// PaintBarStrip draws with it, so the boxes fit their labels.
HFONT StripFont() { return CreateFont(13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"Sans"); }

// The strip's boxes: each visible control of each visible, enabled bar, as
// wide as its face and label (or its Width when set).
std::vector<std::pair<RECT, BarControl*>> Layout(const RECT& strip)
{
    std::vector<std::pair<RECT, BarControl*>> boxes;
    BarsObject* bars = Bars();
    if (!bars)
        return boxes;
    // Text is measured on the screen DC, because Layout also runs for clicks, when there is no
    // paint DC.
    HDC screen = GetDC(nullptr);
    HFONT font = StripFont();
    HGDIOBJ old = SelectObject(screen, font);
    LONG x = strip.left + 4;
    for (BarData* bar : bars->Bars()) {
        if (!bar->visible)
            continue;
        for (BarData::Entry& entry : bar->controls) {
            BarControl* control = entry.control;
            // Cleared before the visibility test, so that a hidden control in a shown bar has an
            // empty box, which ClickControl takes as not shown.
            control->placed = RECT{};
            if (!control->visible)
                continue;
            const std::wstring label = control->Label();
            SIZE extent{};
            GetTextExtentPoint32(screen, label.c_str(), static_cast<int>(label.size()), &extent);
            // A set width wins; otherwise it is the label plus 30, at least 48. A label of 50
            // gives 80, and one of 10 gives 48. PaintBarStrip uses 25 of the 30: 3 before the
            // face, 16 for it, 4 after it and 2 at the right edge.
            const LONG width = control->width > 0 ? control->width : std::max<LONG>(48, extent.cx + 30);
            RECT box{x, strip.top + 3, x + width, strip.bottom - 3};
            control->placed = box;
            // The controls of a disabled bar still take up their room and get a placed box, but
            // they are not returned, so nothing is drawn for them and no click finds them.
            if (bar->enabled)
                boxes.emplace_back(box, control);
            // With strip.left at 0, a first box of width 80 runs from 4 to 84 and the next starts
            // at 88.
            x += width + 4;
        }
        x += 12; // between bars
    }
    // The font must be out of the DC before it is deleted.
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);
    return boxes;
}

} // namespace

// Reaches each control through its plain pointer; the entries hold the objects, so the pointers
// are valid here.
void BarData::Disconnect()
{
    for (Entry& entry : controls)
        entry.control->Disconnect();
}

// The caller has to store the result as the application's commandBars, since that is where Bars
// looks for it.
HRESULT CreateCommandBars(Office::CommandBars** bars) { return Com::CreateInstance<BarsObject>(bars); }

// Ends the events but leaves bars and controls in place; without a collection there is nothing to
// do.
void DisconnectCommandBars()
{
    if (BarsObject* bars = Bars())
        bars->DisconnectAll();
}

// Finds the bar by name without regard to case and its control by an index counted from 1. True
// means that a click was sent, not that a sink was called: a disabled control still gives true.
bool ClickControl(const std::wstring& barName, LONG index)
{
    BarsObject* bars = Bars();
    HWND main = TheApplication() ? TheApplication()->MainWindow() : nullptr;
    if (!bars || !main)
        return false;
    RECT client;
    GetClientRect(main, &client);
    // Called for its side effect: it refreshes each placed box, since the bars may have changed
    // after the last paint. The returned list is not needed.
    Layout(RECT{client.left, client.top, client.right, client.top + kBarStripHeight});
    for (BarData* bar : bars->Bars()) {
        if (wcscasecmp(bar->name.c_str(), barName.c_str()) != 0)
            continue;
        if (index < 1 || static_cast<std::size_t>(index) > bar->controls.size())
            return false;
        const RECT& box = bar->controls[index - 1].control->placed;
        if (box.right <= box.left)
            return false; // not shown
        // A real click: through the window layer's input, as the mouse would.
        Ui::Test::ClickClient(main, (box.left + box.right) / 2, (box.top + box.bottom) / 2);
        return true;
    }
    return false;
}

void PaintBarStrip(HDC dc, const RECT& strip)
{
    HBRUSH background = CreateSolidBrush(RGB(0xD0, 0xD4, 0xDC));
    FillRect(dc, &strip, background);
    DeleteObject(background);
    HBRUSH frame = CreateSolidBrush(RGB(0x60, 0x60, 0x70));
    HFONT font = StripFont();
    HGDIOBJ oldFont = SelectObject(dc, font);
    // Lets the strip's background show behind the text, which would otherwise get a filled box of
    // its own.
    SetBkMode(dc, TRANSPARENT);
    // Layout runs again on each paint, so the boxes match the current data, and the placed fields
    // are brought up to date as well.
    for (const auto& [box, control] : Layout(strip)) {
        FrameRect(dc, &box, frame);
        // In a strip 28 high the boxes are 22 high, so the face comes out at 16 by 16.
        RECT face{box.left + 3, box.top + 3, box.left + 3 + 16, box.bottom - 3};
        // A numbered placeholder for an Office face; the picture when one was set.
        if (control->picture) {
            HDC source = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(source, control->picture);
            // Copies at the original size: a larger bitmap is cut off at the face's edges, not
            // scaled down.
            BitBlt(dc, face.left, face.top, 16, face.bottom - face.top, source, 0, 0, SRCCOPY);
            SelectObject(source, old);
            DeleteDC(source);
        } else if (control->type == msoControlButton) {
            const std::wstring number = std::to_wstring(control->faceId);
            SetTextColor(dc, RGB(0x20, 0x20, 0x80));
            DrawText(dc, number.c_str(), static_cast<int>(number.size()), &face, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
        RECT label{face.right + 4, box.top, box.right - 2, box.bottom};
        const std::wstring text = control->Label();
        SetTextColor(dc, control->enabled ? RGB(0, 0, 0) : RGB(0x80, 0x80, 0x80));
        DrawText(dc, text.c_str(), static_cast<int>(text.size()), &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        // Comes after the face is drawn, since inverting works on the pixels already there. Only
        // the face changes, not the label.
        if (control->state == msoButtonDown)
            InvertRect(dc, &face);
    }
    // The DC belongs to the caller, so it gets its former font back before this one is deleted.
    SelectObject(dc, oldFont);
    DeleteObject(font);
    DeleteObject(frame);
}

// Works out the boxes from the top kBarStripHeight rows of the client area, so PaintBarStrip must
// be given the same rectangle for clicks to land on what is seen.
bool ClickBarStrip(POINT point)
{
    HWND main = TheApplication() ? TheApplication()->MainWindow() : nullptr;
    if (!main)
        return false;
    RECT client;
    GetClientRect(main, &client);
    for (const auto& [box, control] : Layout(RECT{client.left, client.top, client.right, client.top + kBarStripHeight})) {
        // The right and bottom edges don't count as inside: a box from 4 to 84 takes x from 4 to
        // 83.
        if (PtInRect(&box, point)) {
            // The loop must end right after this call, because a sink may remove bars and the
            // pointers in the remaining boxes would then be stale. A disabled control counts as
            // hit too, though its Click fires nothing.
            control->Click();
            return true;
        }
    }
    return false;
}

} // namespace PowerPointHost
