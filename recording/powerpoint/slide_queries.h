#pragma once
// What the presentation program shows in its slide show, and the texts of
// that slide: its title, the text of its shapes ("Body") and of its notes
// page, and whether it enters with a transition. Every call goes through the
// object model's dual interfaces; nothing here writes to the program, shows
// a message or logs. All run on the thread that receives the program's
// events, which alone reads and writes the values below.

#include "platform/com/comptr.h"
#include "platform/outside/powerpoint/powerpoint.h"
#include "platform/win32/cstring.h"

// The program's version and build ("%lf" of Application.Version and Build)
// and the slide size in points, as GetCurrentSlide last read them; 0 at first.
struct PowerPointValues {
    double version = 0;
    double build = 0;
    float slideWidth = 0;
    float slideHeight = 0;
};
PowerPointValues GetPowerPointValues();
void SetPowerPointValues(const PowerPointValues& values);

// The showing slide's position in the running show, or -1 (no show, a
// failing call, or the end screen past Slides.Count).
int GetSlideShowPosition(PowerPoint::_Application* application);
// Refreshes the values above, then hands out the showing slide. E_FAIL
// without an active presentation, a show or a slide.
HRESULT GetCurrentSlide(PowerPoint::_Application* application, CComPtr<PowerPoint::_Slide>& slide);
// Shapes.Title's text on one line; E_FAIL (title unchanged) when a call fails,
// S_OK with the title unchanged when a call hands out no object.
HRESULT GetSlideTitle(PowerPoint::_Slide* slide, CString& title);
// The notes page's shapes' texts; E_FAIL when the notes page cannot be read.
HRESULT GetSlideNotesText(PowerPoint::_Slide* slide, CString& text);
// Each shape's text followed by a space; E_FAIL when a shape's text fails.
HRESULT GetSlideBodyText(PowerPoint::_Slide* slide, CString& text);
// 1 when the slide enters with a transition effect, else 0.
int SlideHasTransition(PowerPoint::_Slide* slide);
// The text of one shape (tables, text frame, chart, group members,
// hyperlinks, alternative text); empty for a shape off the slide that is not
// animated. A failure reading its position, size, table or text frame is
// returned; the other parts' failures only drop that part.
HRESULT GetShapeText(PowerPoint::Shape* shape, CString& text);
// Tab, line feed, vertical tab and carriage return become spaces.
void CleanControlChars(CString& text);

// One table-of-contents entry's texts of the showing slide.
struct ShowingSlide {
    CString title;
    CString notes;
    CString body;
    bool transition = false;
};
// The queries in the table of contents' order: the current slide, its title
// ("Slide %d" with position when it fails), notes and body (empty when they
// fail) and its transition. False when the current slide cannot be read.
bool ReadShowingSlide(PowerPoint::_Application* application, int position, ShowingSlide& slide);
