#pragma once
// Overlays drawn on the video for a span of time: a text box, a rectangle
// outline, an image and the recorded cursor. Each is made from one element
// of the production XML and drawn by CVideoEffectsFilter.

#include "timeline/model/timeline_properties.h"

#include "platform/mmtypes/times.h"
#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <map>
#include <memory>

struct VIDEOINFOHEADER;
namespace Gdiplus {
class Bitmap;
class Graphics;
}
namespace CursorData {
class CCursorOverlay;
}

// Named text styles: style name (exact) -> style.
using CObjectStyleMap = std::map<CString, CObjectStyle>;

class CVideoEffect {
public:
    CVideoEffect() = default;
    virtual ~CVideoEffect();
    CVideoEffect(const CVideoEffect&) = delete;
    CVideoEffect& operator=(const CVideoEffect&) = delete;

    // Draws through GDI+ into the frame starting at t; the base draws nothing.
    virtual void Draw(const CObjectStyleMap& styles, const VIDEOINFOHEADER* format, Gdiplus::Graphics* graphics,
                      REFERENCE_TIME t, REFERENCE_TIME stop);
    // Draws into the frame's pixels; the base does nothing.
    virtual void DrawRaw(const CObjectStyleMap& styles, const VIDEOINFOHEADER* format, BYTE* pixels, REFERENCE_TIME t,
                         REFERENCE_TIME stop);
    // A new effect of the same kind and contents; null when out of memory.
    virtual CVideoEffect* Clone() const = 0;
    // Takes start and stop, then the element's attributes; track receives the
    // "track" attribute. FALSE when the element makes no effect.
    virtual BOOL SetParameters(const CString& element, int& track, REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
    // start <= t <= stop.
    virtual BOOL IsActiveAt(REFERENCE_TIME t) const;

    // The named style when the map holds it, else the effect's own default.
    const CObjectStyle& StyleIn(const CObjectStyleMap& styles) const;

    REFERENCE_TIME m_start = -1;
    REFERENCE_TIME m_duration = -1;
    REFERENCE_TIME m_stop = -1;
    CString m_styleName;
    CObjectStyle m_ownStyle; // always the defaults
    double m_scale = 1.0;

protected:
    // Drawing window of the drawn kinds: start <= t < stop.
    bool DrawsAt(REFERENCE_TIME t) const { return m_start <= t && t < m_stop; }
    // The common fields of a clone.
    void CopyTo(CVideoEffect& clone) const;
};

// The kinds placed by a rectangle: text box, rectangle outline, image.
class CBoxEffect : public CVideoEffect {
public:
    BOOL SetParameters(const CString& element, int& track, REFERENCE_TIME start, REFERENCE_TIME stop) override;

    // x, y, width, height before scaling.
    float m_rect[4] = {0, 0, 0, 0};

protected:
    // The rectangle at the effect's scale.
    void ScaledRect(float& x, float& y, float& width, float& height) const;
    // An attribute beyond the rectangle and the common ones.
    virtual void OtherAttribute(const CString& name, const CString& value);
    // The result once every attribute has been read.
    virtual BOOL Finish(const CString& element) = 0;
};

class CTextBox : public CBoxEffect {
public:
    void Draw(const CObjectStyleMap& styles, const VIDEOINFOHEADER* format, Gdiplus::Graphics* graphics,
              REFERENCE_TIME t, REFERENCE_TIME stop) override;
    CVideoEffect* Clone() const override;

    CString m_text;

protected:
    // TRUE when the element has inner text.
    BOOL Finish(const CString& element) override;
};

class CRectangle : public CBoxEffect {
public:
    void Draw(const CObjectStyleMap& styles, const VIDEOINFOHEADER* format, Gdiplus::Graphics* graphics,
              REFERENCE_TIME t, REFERENCE_TIME stop) override;
    CVideoEffect* Clone() const override;

protected:
    BOOL Finish(const CString&) override { return TRUE; }
};

class CImageOverlay : public CBoxEffect {
public:
    CImageOverlay();
    ~CImageOverlay() override;
    // Rotated once by the style's rotation the first time it draws.
    void Draw(const CObjectStyleMap& styles, const VIDEOINFOHEADER* format, Gdiplus::Graphics* graphics,
              REFERENCE_TIME t, REFERENCE_TIME stop) override;
    CVideoEffect* Clone() const override;

    std::unique_ptr<Gdiplus::Bitmap> m_image; // none when "src" did not load
    BOOL m_rotated = FALSE;

protected:
    // "src": the image file, loaded through GDI+.
    void OtherAttribute(const CString& name, const CString& value) override;
    BOOL Finish(const CString&) override { return TRUE; }
};

class CBrsoCursorEffect : public CVideoEffect {
public:
    CBrsoCursorEffect();
    ~CBrsoCursorEffect() override;
    // Paints the recorded cursor of t - start; no time test of its own.
    void DrawRaw(const CObjectStyleMap& styles, const VIDEOINFOHEADER* format, BYTE* pixels, REFERENCE_TIME t,
                 REFERENCE_TIME stop) override;
    CVideoEffect* Clone() const override;
    // Reads "src" and "cursordirectory" only; TRUE, with a new overlay, when both are given.
    BOOL SetParameters(const CString& element, int& track, REFERENCE_TIME start, REFERENCE_TIME stop) override;

    std::shared_ptr<const CursorData::CCursorOverlay> m_overlay; // shared with the clones
    CString m_dataPath;
    CString m_cursorFolder;
};

// "textbox", "rectangle", "imageoverlay" or "brsocursor" (lower case) given
// its parameters; null for another name or when SetParameters refuses.
CVideoEffect* CreateVideoEffect(const CString& name, const CString& element, int& track, REFERENCE_TIME start,
                                REFERENCE_TIME stop);
