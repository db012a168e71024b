#pragma once
// The audio side's resources: the type names of the inputs, the name of no
// input, the loudness warning, and the "Select Audio Device" dialog. The
// pictures of the system-sound indicator are embedded by each module that
// shows them (audio_resources.cmake).

#include "platform/win32/types.h"

// The input types' names, by eAudioDev.
enum : UINT {
    IDS_AUDIO_TYPE_ANALOG = 20062,
    IDS_AUDIO_TYPE_AUX = 20063,
    IDS_AUDIO_TYPE_COMPACT_DISC = 20064,
    IDS_AUDIO_TYPE_DIGITAL = 20065,
    IDS_AUDIO_TYPE_LINE_IN = 20066,
    IDS_AUDIO_TYPE_MICROPHONE = 20067,
    IDS_AUDIO_TYPE_MICROPHONE_OUTPUT = 20068,
    IDS_AUDIO_TYPE_PC_SPEAKER = 20069,
    IDS_AUDIO_TYPE_STEREO_MIX = 20070,
    IDS_AUDIO_TYPE_SYNTH = 20071,
    IDS_AUDIO_TYPE_TELEPHONE = 20072,
    IDS_AUDIO_TYPE_UNKNOWN = 20073,
    IDS_AUDIO_TYPE_WAVE = 20074,
    IDS_AUDIO_TYPE_WAVE_OUT = 20075,
    IDS_AUDIO_NO_DEVICE = 20079,
    IDS_AUDIO_TOO_LOUD_TITLE = 26144,
    IDS_AUDIO_TOO_LOUD_AUTO_ADJUST = 26145,
    IDS_AUDIO_TOO_LOUD = 26146,
};

// The "Select Audio Device" dialog and its controls.
enum : UINT {
    IDD_AUDIO_AT_A_GLANCE = 669,
    IDC_AUDIO_DEVICE_LIST = 20124,
    IDC_RECORD_SYSTEM_AUDIO = 2110,
    IDC_SYSTEM_AUDIO_MONITOR = 2111,
};

// The system-sound indicator's pictures (PNG, 26 x 15): no sound, then rising.
enum : UINT {
    IDB_SYSTEM_AUDIO_SILENT = 671,
    IDB_SYSTEM_AUDIO_LEVEL_1 = 672,
    IDB_SYSTEM_AUDIO_LEVEL_2 = 673,
    IDB_SYSTEM_AUDIO_LEVEL_3 = 674,
    IDB_SYSTEM_AUDIO_LEVEL_4 = 675,
    IDB_SYSTEM_AUDIO_LEVEL_5 = 676,
};

// Registers the strings and the dialog template once; every user calls it.
void RegisterAudioResources();
