#pragma once
// The upload lists' part of the recorder's string table.

#define IDS_NO_UPLOADER_PRESENT 20115
#define IDS_PORTABLE_COPY_FAILED 20131

// Adds these strings to the program's string table; runs once by itself at
// start-up, further calls do nothing.
void RegisterUploadListStrings();
