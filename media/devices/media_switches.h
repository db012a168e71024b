#pragma once
// The three switches that choose the media technology.

enum MediaSwitch { kAllowMfDeviceDiscovery = 0, kAllowMfDeviceRecording = 1, kAllowHwVideoProcessing = 2 };

// Registers the switches with their defaults; once, before any query.
void RegisterMediaSwitches();
// The switch's value, asked anew each time; false for an unknown feature.
bool IsMediaSwitchEnabled(int feature);
