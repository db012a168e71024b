#pragma once
// The hand-off's part of the recorder's string table.

#define IDS_UPLOAD_AND_DECIDE_LATER 153
#define IDS_UPLOAD_ERROR 341
#define IDS_NO_QUEUE_FOLDER 342

// Adds these strings to the program's string table; runs once by itself at
// start-up, further calls do nothing.
void RegisterUploadStrings();
