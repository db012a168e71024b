#pragma once
// Where the frame gets its pages: one creation function per page number,
// installed at start-up (tests install their own). A page without one is
// not made.

class RecorderPageViewBase;

using RecorderPageCreator = RecorderPageViewBase* (*)();

// Pages 0, 1 and 2; null removes the function. Other numbers are ignored.
void SetRecorderPageCreator(int page, RecorderPageCreator creator);
RecorderPageCreator GetRecorderPageCreator(int page);
// A new page object (its window not made yet), or null.
RecorderPageViewBase* CreateRecorderPage(int page);
