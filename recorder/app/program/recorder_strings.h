#pragma once
// The program's own texts, registered with its string table.

#define IDS_RECORDER_TITLE 128
#define IDS_SELECT_A_PROFILE_NAME 152
#define IDS_COM_INIT_FAILED 226
#define IDS_AUDIO_NONE 20079

// Registers the texts once; later calls do nothing.
void RegisterRecorderAppStrings();
