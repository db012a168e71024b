#pragma once
// IPowerPointEvent: one operation per application event of the presentation
// program, each doing nothing until an implementer overrides it. Object
// arguments are the program's own objects, valid during the call only;
// cancel flags come by value, so a listener cannot cancel the program's action.

#include "platform/com/dispatch.h"

class IPowerPointEvent {
public:
    virtual void OnWindowSelectionChange(IDispatch* /*selection*/) {}
    virtual void OnWindowBeforeRightClick(IDispatch* /*selection*/, BOOL /*cancel*/) {}
    virtual void OnWindowBeforeDoubleClick(IDispatch* /*selection*/, BOOL /*cancel*/) {}
    virtual void OnPresentationClose(IDispatch* /*presentation*/) {}
    virtual void OnPresentationSave(IDispatch* /*presentation*/) {}
    virtual void OnPresentationOpen(IDispatch* /*presentation*/) {}
    virtual void OnNewPresentation(IDispatch* /*presentation*/) {}
    virtual void OnPresentationNewSlide(IDispatch* /*slide*/) {}
    virtual void OnWindowActivate(IDispatch* /*presentation*/, IDispatch* /*window*/) {}
    virtual void OnWindowDeactivate(IDispatch* /*presentation*/, IDispatch* /*window*/) {}
    virtual void OnSlideShowBegin(IDispatch* /*window*/) {}
    virtual void OnSlideShowNextSlide(IDispatch* /*window*/) {}
    // Always null: it comes after the program's event call has returned.
    virtual void OnSlideShowEnd(IDispatch* /*presentation*/) {}
    virtual void OnSlideSelectionChanged(IDispatch* /*slideRange*/) {}
    virtual void OnColorSchemeChanged(IDispatch* /*slideRange*/) {}
    virtual void OnPresentationBeforeSave(IDispatch* /*presentation*/, BOOL /*cancel*/) {}
    virtual void OnSlideShowNextClick(IDispatch* /*window*/, IDispatch* /*effect*/) {}
    virtual void OnPresentationPrint(IDispatch* /*presentation*/) {}

protected:
    // Listeners are never deleted through this interface.
    ~IPowerPointEvent() = default;
};
