/*
 * Gives the factory table, DllGetFilterGUID and the tests one set of compile-time constants. The
 * tables store the addresses of the identifiers, which inline variables with static storage allow.
 * Names are compared character by character, so changing one breaks callers that look a filter up
 * by its old text.
 */
#pragma once
// The filters of the Velmora module: class identifiers and names.

#include "platform/win32/guid.h"

inline constexpr CLSID CLSID_ImageSource = Win32::MakeGuid("2BF6455B-9E08-434A-B57A-C0601BEBAF51");
inline constexpr CLSID CLSID_SmoothScaleFilter = Win32::MakeGuid("B27F8FB0-79AB-4A73-9BFA-8B13D108FC89");
inline constexpr CLSID CLSID_ColorSource = Win32::MakeGuid("A5777E8C-101D-44F8-9620-AC5D8888347E");
inline constexpr CLSID CLSID_AsyncFilter = Win32::MakeGuid("4FCCDBD3-F19C-4215-B553-A7F6E5DA63AB");
inline constexpr CLSID CLSID_SilentSoundSource = Win32::MakeGuid("19120A27-673E-4823-9BCE-E8F0BF963159");

inline constexpr const wchar_t* kImageSourceName = L"Vorlane Encoder Image Source";
inline constexpr const wchar_t* kSmoothScaleName = L"Vorlane Encoder Smooth Scale Source";
inline constexpr const wchar_t* kColorSourceName = L"Vorlane Encoder Color Source";
inline constexpr const wchar_t* kAsyncFilterName = L"Vorlane Encoder AVI File Source";
inline constexpr const wchar_t* kSilentSoundSourceName = L"Vorlane Encoder Silent Sound Source";
