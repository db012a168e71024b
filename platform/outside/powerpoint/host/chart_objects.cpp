// A chart shape's objects: title, series with their points and data labels,
// and the two axes with their titles.

#include "platform/outside/powerpoint/host/model_base.h"

namespace PowerPointHost {

using namespace PowerPoint;

namespace {

// Serves a chart's data through read-only automation objects, each made when a client asks for it.
// A client goes down from the chart to its title, axes or series collection, then to a series, its
// points and a point's label. The objects share one set of data: each holds a Ref whose node is
// the part it speaks for, and reads it at the time of the call. A parent passes on its own Ref or
// narrows it to a child with To. GetValue, GetText and GetObject take the node with a class and
// member name, the same key that FindFault takes.
VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// ChartTitle, DataLabel and AxisTitle: one text each.
template <class I>
class LabelTextObject : public Dual<I> {
public:
    LabelTextObject(IUnknown* outer, Ref<LabelData> ref, const wchar_t* name)
        : Dual<I>(outer), m_ref(std::move(ref)), m_name(name)
    {
    }
    HRESULT STDMETHODCALLTYPE get_Text(BSTR* out) override
    {
        return GetText(m_ref.node, m_name, L"Text", out, m_ref.node->text);
    }

private:
    Ref<LabelData> m_ref;
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const wchar_t* m_name;
};

// Point and Axis: whether a label exists, and the label.
template <class I, class Label>
class LabelledObject : public Dual<I> {
public:
    LabelledObject(IUnknown* outer, Ref<LabelData> ref, const wchar_t* name, const wchar_t* has, const wchar_t* label)
        : Dual<I>(outer), m_ref(std::move(ref)), m_name(name), m_has(has), m_label(label)
    {
    }

protected:
    // Bool matters here: VARIANT_TRUE is -1, so a plain cast of the flag, giving 1, would fail a
    // client's comparison with VARIANT_TRUE.
    HRESULT Has(VARIANT_BOOL* out) { return GetValue<VARIANT_BOOL>(m_ref.node, m_name, m_has, out, Bool(m_ref.node->has)); }
    template <class Out>
    HRESULT LabelObject(Out** out, const wchar_t* labelName)
    {
        // A missing label is an error, not an empty object, but a fault set for this member goes
        // first: the call then goes on to GetObject under the same key. A null out goes there too,
        // since nothing can be written through it here.
        if (out && !m_ref.node->has && !FindFault(m_ref.node, m_name, m_label)) {
            *out = nullptr;
            return E_FAIL; // no label to give
        }
        // The label gets the same Ref as its point or axis, because the flag and the text sit in
        // one LabelData.
        return GetObject<LabelTextObject<Label>>(m_ref.node, m_name, m_label, out, m_ref, labelName);
    }

    Ref<LabelData> m_ref;
    const wchar_t* m_name;
    const wchar_t* m_has;
    const wchar_t* m_label;
};

class PointObject : public LabelledObject<PowerPoint::Point, DataLabel> {
public:
    PointObject(IUnknown* outer, Ref<LabelData> ref)
        : LabelledObject(outer, std::move(ref), L"Point", L"HasDataLabel", L"DataLabel")
    {
    }
    HRESULT STDMETHODCALLTYPE get_HasDataLabel(VARIANT_BOOL* out) override { return Has(out); }
    HRESULT STDMETHODCALLTYPE get_DataLabel(PowerPoint::DataLabel** out) override
    {
        return LabelObject(out, L"DataLabel");
    }
};

class AxisObject : public LabelledObject<PowerPoint::Axis, PowerPoint::AxisTitle> {
public:
    AxisObject(IUnknown* outer, Ref<LabelData> ref)
        : LabelledObject(outer, std::move(ref), L"Axis", L"HasTitle", L"AxisTitle")
    {
    }
    HRESULT STDMETHODCALLTYPE get_HasTitle(VARIANT_BOOL* out) override { return Has(out); }
    HRESULT STDMETHODCALLTYPE get_AxisTitle(PowerPoint::AxisTitle** out) override
    {
        return LabelObject(out, L"AxisTitle");
    }
};

class PointsObject : public Dual<Points> {
public:
    PointsObject(IUnknown* outer, Ref<SeriesData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override
    {
        return GetValue<LONG>(m_ref.node, L"Points", L"Count", out, static_cast<LONG>(m_ref.node->points.size()));
    }
    HRESULT STDMETHODCALLTYPE Item(LONG index, PowerPoint::Point** out) override
    {
        // out is checked and cleared before the index is looked at, so a bad index leaves the
        // client a null pointer and not a stray one.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::size_t at = 0;
        if (const HRESULT hr = CollectionIndex(index, m_ref.node->points.size(), at); FAILED(hr))
            return hr;
        // The Ref is narrowed to the address of an element inside the points vector, so that
        // vector must not be resized while a PointObject is in use.
        return GetObject<PointObject>(m_ref.node, L"Points", L"Item", out, m_ref.To(&m_ref.node->points[at]));
    }

private:
    Ref<SeriesData> m_ref;
};

class SeriesObject : public Dual<PowerPoint::Series> {
public:
    SeriesObject(IUnknown* outer, Ref<SeriesData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override
    {
        return GetText(m_ref.node, L"Series", L"Name", out, m_ref.node->name);
    }
    HRESULT STDMETHODCALLTYPE get_Points(PowerPoint::Points** out) override
    {
        return GetObject<PointsObject>(m_ref.node, L"Series", L"Points", out, m_ref);
    }

private:
    Ref<SeriesData> m_ref;
};

class SeriesCollectionObject : public Dual<SeriesCollection> {
public:
    SeriesCollectionObject(IUnknown* outer, Ref<ChartData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override
    {
        return GetValue<LONG>(m_ref.node, L"SeriesCollection", L"Count", out,
                              static_cast<LONG>(m_ref.node->series.size()));
    }
    HRESULT STDMETHODCALLTYPE Item(VARIANT index, PowerPoint::Series** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::size_t at = 0;
        // The index is a VARIANT here and a plain LONG in Points; either way CollectionIndex
        // yields the zero-based position in at.
        if (const HRESULT hr = CollectionIndex(index, m_ref.node->series.size(), at); FAILED(hr))
            return hr;
        return GetObject<SeriesObject>(m_ref.node, L"SeriesCollection", L"Item", out,
                                       m_ref.To(&m_ref.node->series[at]));
    }

private:
    Ref<ChartData> m_ref;
};

class ChartObject : public Dual<PowerPoint::Chart> {
public:
    ChartObject(IUnknown* outer, Ref<ChartData> ref) : Dual(outer), m_ref(std::move(ref)) {}
    HRESULT STDMETHODCALLTYPE get_HasTitle(VARIANT_BOOL* out) override
    {
        return GetValue<VARIANT_BOOL>(m_ref.node, L"Chart", L"HasTitle", out, Bool(m_ref.node->title.has));
    }
    HRESULT STDMETHODCALLTYPE get_ChartTitle(PowerPoint::ChartTitle** out) override
    {
        // Same order as in LabelObject: the error for a chart without a title is given only when
        // no fault is set for ChartTitle.
        if (out && !m_ref.node->title.has && !FindFault(m_ref.node, L"Chart", L"ChartTitle")) {
            *out = nullptr;
            return E_FAIL;
        }
        return GetObject<LabelTextObject<PowerPoint::ChartTitle>>(m_ref.node, L"Chart", L"ChartTitle", out,
                                                                  m_ref.To(&m_ref.node->title), L"ChartTitle");
    }
    HRESULT STDMETHODCALLTYPE get_SeriesCollection(PowerPoint::SeriesCollection** out) override
    {
        return GetObject<SeriesCollectionObject>(m_ref.node, L"Chart", L"SeriesCollection", out, m_ref);
    }
    HRESULT STDMETHODCALLTYPE Axes(LONG type, PowerPoint::Axis** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::size_t at = 0;
        // The axis type serves as an index into the two axes, so the bound of 2 must match the
        // size of axes in ChartData.
        if (const HRESULT hr = CollectionIndex(type, 2, at); FAILED(hr))
            return hr;
        return GetObject<AxisObject>(m_ref.node, L"Chart", L"Axes", out, m_ref.To(&m_ref.node->axes[at]));
    }

private:
    Ref<ChartData> m_ref;
};

} // namespace

// The way in to all the objects above: the others are reached from the one made here. The Ref goes
// to ChartObject's constructor, and CreateInstance supplies the outer argument before it.
HRESULT CreateChartObject(const Ref<ChartData>& chart, PowerPoint::Chart** object)
{
    return Com::CreateInstance<ChartObject>(object, chart);
}

} // namespace PowerPointHost
