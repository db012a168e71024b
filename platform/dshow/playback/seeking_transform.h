/*
 * The output pin creates its seeking helper at the first query for a seeking interface and keeps
 * it from then on, and the filter's part is just to supply that pin.
 */
#pragma once
// A transform filter whose output pin passes seeking upstream through its
// input, so that a renderer's seek reaches the splitter.

#include "platform/dshow/seeking.h"
#include "platform/dshow/transform.h"

#include <memory>

namespace DShow::Detail {

class SeekingOutputPin : public CTransformOutputPin {
public:
    SeekingOutputPin(CTransformFilter* filter, HRESULT* hr)
        : CTransformOutputPin(L"Transform output pin", filter, hr, L"XForm Out"), m_filter(filter)
    {
    }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IMediaSeeking) || IsEqualIID(iid, IID_IMediaPosition)) {
            if (!m_position) {
                HRESULT hr = S_OK;
                // The pin is passed as the outer object, so references to the helper count on the
                // pin and keep it alive.
                m_position.reset(new (std::nothrow) CPosPassThru(L"Pass-through seeking", static_cast<IPin*>(this),
                                                                 &hr, m_filter->Input()));
                if (!m_position || FAILED(hr)) {
                    // Dropping a half-made helper lets the next query try again.
                    m_position.reset();
                    return E_OUTOFMEMORY;
                }
            }
            // The non-delegating form is needed: the ordinary one would go to the outer pin and
            // come straight back here.
            return m_position->NonDelegatingQueryInterface(iid, object);
        }
        return CTransformOutputPin::NonDelegatingQueryInterface(iid, object);
    }

private:
    CTransformFilter* m_filter;
    std::unique_ptr<CPosPassThru> m_position;
};

// CTransformFilter with the seeking output pin.
class SeekingTransformFilter : public CTransformFilter {
public:
    using CTransformFilter::CTransformFilter;

protected:
    CTransformOutputPin* CreateOutputPin(HRESULT* hr) override { return new (std::nothrow) SeekingOutputPin(this, hr); }
};

} // namespace DShow::Detail
