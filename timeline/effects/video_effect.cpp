/*
 * Turns one XML element into an effect and answers what a renderer needs to know about it: whether
 * it is active, which style applies, what a copy holds. CreateVideoEffect picks the class by
 * element name and calls SetParameters. The box kinds share one attribute loop there, pass unknown
 * names to OtherAttribute and let Finish accept or refuse the element, while the cursor effect
 * reads its own attributes. Clone builds a fresh object, takes the common fields through CopyTo
 * and adds what its own class holds.
 */
#include "timeline/effects/video_effect.h"

#include "timeline/cursor/cursor_data.h"

#include "foundation/xml/xml_scanner.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/win32/text.h"
#include "platform/win32/wide_integers.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

log4cxx::LoggerPtr VideoEffectLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("VideoEffect");
    return logger;
}

// Whole numbers only: _wtoi stops at the first character that is not a digit, so "12abc" gives 12
// and "7.9" gives 7; text without a leading number gives 0.
float ToFloat(const CString& value)
{
    return static_cast<float>(_wtoi(value.GetString()));
}

} // namespace

// --- CVideoEffect -------------------------------------------------------------

CVideoEffect::~CVideoEffect() = default;

void CVideoEffect::Draw(const CObjectStyleMap&, const VIDEOINFOHEADER*, Gdiplus::Graphics*, REFERENCE_TIME,
                        REFERENCE_TIME)
{
}

void CVideoEffect::DrawRaw(const CObjectStyleMap&, const VIDEOINFOHEADER*, BYTE*, REFERENCE_TIME, REFERENCE_TIME) {}

BOOL CVideoEffect::IsActiveAt(REFERENCE_TIME t) const
{
    return m_start <= t && t <= m_stop ? TRUE : FALSE;
}

// The result refers into the map or into this effect, so it must not outlive either of them or the
// map entry.
const CObjectStyle& CVideoEffect::StyleIn(const CObjectStyleMap& styles) const
{
    if (!m_styleName.IsEmpty()) {
        const auto found = styles.find(m_styleName);
        if (found != styles.end())
            return found->second;
    }
    return m_ownStyle;
}

// m_ownStyle is left out because it stays at its defaults. A new common field has to be added
// here, or clones fall back to its initial value.
void CVideoEffect::CopyTo(CVideoEffect& clone) const
{
    clone.m_start = m_start;
    clone.m_duration = m_duration;
    clone.m_stop = m_stop;
    clone.m_styleName = m_styleName;
    clone.m_scale = m_scale;
}

// --- CBoxEffect ---------------------------------------------------------------

BOOL CBoxEffect::SetParameters(const CString& element, int& track, REFERENCE_TIME start, REFERENCE_TIME stop)
{
    // The caller's times go in first, so a start or stop attribute replaces them and a missing one
    // leaves them.
    m_start = start;
    m_stop = stop;
    float& x = m_rect[0];
    float& y = m_rect[1];
    float& width = m_rect[2];
    float& height = m_rect[3];
    QVXUtl::ForEachXmlAttribute(element, [&](const CString& name, const CString& value) {
        // The far edges stay where they were when the near ones move.
        if (name == L"left") {
            const float left = ToFloat(value);
            // With right=110 already read, x is 0 and width 110, so left=10 gives 0 + 110 - 10 =
            // 100. A left beyond the far edge would go negative and is held at 0. Width must be
            // computed before x changes.
            width = std::max(0.0f, x + width - left);
            x = left;
        } else if (name == L"right") {
            // Measured from the x known so far and not held at 0: left=60 followed by right=50
            // gives -10.
            width = ToFloat(value) - x;
        } else if (name == L"top") {
            const float top = ToFloat(value);
            height = std::max(0.0f, y + height - top);
            y = top;
        } else if (name == L"bottom") {
            height = ToFloat(value) - y;
        } else if (name == L"start") {
            m_start = _wtoi64(value.GetString());
        } else if (name == L"stop") {
            m_stop = _wtoi64(value.GetString());
        } else if (name == L"duration") {
            // Only stored; m_stop is not derived from it.
            m_duration = _wtoi64(value.GetString());
        } else if (name == L"track") {
            // Written only when the attribute is present, so the caller's value survives
            // otherwise.
            track = _wtoi(value.GetString());
        } else if (name == L"style") {
            m_styleName = value;
        } else {
            OtherAttribute(name, value);
        }
    });
    // The kind decides last, when rectangle, times and extra attributes are in place.
    return Finish(element);
}

void CBoxEffect::OtherAttribute(const CString&, const CString&) {}

void CBoxEffect::ScaledRect(float& x, float& y, float& width, float& height) const
{
    const double s = m_scale;
    x = static_cast<float>(m_rect[0] * s);
    y = static_cast<float>(m_rect[1] * s);
    width = static_cast<float>(m_rect[2] * s);
    height = static_cast<float>(m_rect[3] * s);
}

// --- the kinds ----------------------------------------------------------------

BOOL CTextBox::Finish(const CString& element)
{
    CString text;
    if (!QVXUtl::GetXmlInnerText(element, text))
        return FALSE;
    m_text = text;
    return TRUE;
}

CVideoEffect* CTextBox::Clone() const
{
    auto* clone = new (std::nothrow) CTextBox;
    if (clone == nullptr)
        return nullptr;
    CopyTo(*clone);
    std::copy(std::begin(m_rect), std::end(m_rect), clone->m_rect);
    clone->m_text = m_text;
    return clone;
}

CVideoEffect* CRectangle::Clone() const
{
    auto* clone = new (std::nothrow) CRectangle;
    if (clone == nullptr)
        return nullptr;
    CopyTo(*clone);
    std::copy(std::begin(m_rect), std::end(m_rect), clone->m_rect);
    return clone;
}

CImageOverlay::CImageOverlay() = default;
CImageOverlay::~CImageOverlay() = default;

void CImageOverlay::OtherAttribute(const CString& name, const CString& value)
{
    if (name != L"src")
        return;
    // Dropped before loading, so a second src that fails leaves no image instead of the earlier
    // one.
    m_image.reset();
    std::unique_ptr<Gdiplus::Bitmap> image(new (std::nothrow) Gdiplus::Bitmap(value.GetString()));
    // GDI+ constructors report failure through GetLastStatus rather than by exception, so a
    // non-null pointer does not prove that the file loaded.
    if (!image || image->GetLastStatus() != Gdiplus::Ok) {
        LOG4CXX_WARN(VideoEffectLog(), "SetParameters(): the image \"" << Win32::ToUtf8(value) << "\" did not load");
        return;
    }
    m_image = std::move(image);
}

CVideoEffect* CImageOverlay::Clone() const
{
    auto* clone = new (std::nothrow) CImageOverlay;
    if (clone == nullptr)
        return nullptr;
    CopyTo(*clone);
    std::copy(std::begin(m_rect), std::end(m_rect), clone->m_rect);
    if (m_image) {
        const Gdiplus::Rect whole(0, 0, static_cast<INT>(m_image->GetWidth()), static_cast<INT>(m_image->GetHeight()));
        // The clone owns a separate bitmap, because each m_image deletes its own. If the copy
        // fails, the clone is still returned, just without an image.
        clone->m_image.reset(m_image->Clone(whole, m_image->GetPixelFormat()));
        if (!clone->m_image)
            LOG4CXX_WARN(VideoEffectLog(), "Clone(): the image could not be copied");
    }
    // Has to travel with the pixels: a copy of an already rotated image would otherwise be turned
    // a second time.
    clone->m_rotated = m_rotated;
    return clone;
}

CBrsoCursorEffect::CBrsoCursorEffect() = default;
CBrsoCursorEffect::~CBrsoCursorEffect() = default;

BOOL CBrsoCursorEffect::SetParameters(const CString& element, int&, REFERENCE_TIME start, REFERENCE_TIME stop)
{
    m_start = start;
    m_stop = stop;
    QVXUtl::ForEachXmlAttribute(element, [&](const CString& name, const CString& value) {
        if (name == L"src")
            m_dataPath = value;
        else if (name == L"cursordirectory")
            m_cursorFolder = value;
    });
    if (m_dataPath.IsEmpty() || m_cursorFolder.IsEmpty())
        return FALSE;
    try {
        // make_shared throws when memory runs out, unlike the nothrow new used for the effects, so
        // the catch turns that into a refusal.
        m_overlay = std::make_shared<const CursorData::CCursorOverlay>(m_dataPath, m_cursorFolder);
    } catch (const std::bad_alloc&) {
        LOG4CXX_ERROR(VideoEffectLog(), "SetParameters(): out of memory for the cursor data");
        return FALSE;
    }
    return TRUE;
}

CVideoEffect* CBrsoCursorEffect::Clone() const
{
    auto* clone = new (std::nothrow) CBrsoCursorEffect;
    if (clone == nullptr)
        return nullptr;
    CopyTo(*clone);
    clone->m_overlay = m_overlay;
    clone->m_dataPath = m_dataPath;
    clone->m_cursorFolder = m_cursorFolder;
    return clone;
}

void CBrsoCursorEffect::DrawRaw(const CObjectStyleMap&, const VIDEOINFOHEADER* format, BYTE* pixels, REFERENCE_TIME t,
                                REFERENCE_TIME)
{
    if (!m_overlay)
        return;
    REFERENCE_TIME since = 0;
    // The difference can overflow only when t and m_start have opposite signs, so the sign of t
    // tells which end to clamp to: t = 0 with m_start = INT64_MIN gives INT64_MAX.
    if (__builtin_sub_overflow(t, m_start, &since))
        since = t < 0 ? INT64_MIN : INT64_MAX;
    m_overlay->Draw(pixels, format, since);
}

// --- creation -----------------------------------------------------------------

CVideoEffect* CreateVideoEffect(const CString& name, const CString& element, int& track, REFERENCE_TIME start,
                                REFERENCE_TIME stop)
{
    std::unique_ptr<CVideoEffect> effect;
    if (name == L"textbox")
        effect.reset(new (std::nothrow) CTextBox);
    else if (name == L"rectangle")
        effect.reset(new (std::nothrow) CRectangle);
    else if (name == L"imageoverlay")
        effect.reset(new (std::nothrow) CImageOverlay);
    else if (name == L"brsocursor")
        effect.reset(new (std::nothrow) CBrsoCursorEffect);
    else
        return nullptr;
    // On refusal the unique_ptr deletes the half-filled effect; on success release() hands it to
    // the caller, who must delete it.
    if (!effect || !effect->SetParameters(element, track, start, stop))
        return nullptr;
    return effect.release();
}
