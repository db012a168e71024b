#pragma once
// String resources of the trim control.

#define IDS_CALCULATING_LENGTH 604

// Adds these strings to the program's string table. Runs once by itself when
// the program starts; calling it again does nothing.
void RegisterTimelineStrings();
