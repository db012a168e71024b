#pragma once
// Device identifiers: kernel-streaming interface categories, the filter
// categories of the system device enumerator, setup classes and device
// interface classes.

#include "platform/mmtypes/guid_define.h"

// Kernel-streaming categories (device interface classes of capture drivers).
MM_GUID(KSCATEGORY_CAPTURE, "65E8773D-8F56-11D0-A3B9-00A0C9223196");
MM_GUID(KSCATEGORY_VIDEO, "6994AD05-93EF-11D0-A3CC-00A0C9223196");
MM_GUID(KSCATEGORY_AUDIO, "6994AD04-93EF-11D0-A3CC-00A0C9223196");
MM_GUID(KSCATEGORY_VIDEO_CAMERA, "E5323777-F976-4F5B-9B55-B94699C46E44");

// Filter categories the system device enumerator lists.
MM_GUID(CLSID_VideoInputDeviceCategory, "860BB310-5D01-11D0-BD3B-00A0C911CE86");
MM_GUID(CLSID_AudioInputDeviceCategory, "33D9A762-90C8-11D0-BD43-00A0C911CE86");
MM_GUID(CLSID_VideoCompressorCategory, "33D9A760-90C8-11D0-BD43-00A0C911CE86");
MM_GUID(CLSID_AudioCompressorCategory, "33D9A761-90C8-11D0-BD43-00A0C911CE86");
MM_GUID(CLSID_AudioRendererCategory, "E0F158E1-CB04-11D0-BD4E-00A0C911CE86");
MM_GUID(CLSID_LegacyAmFilterCategory, "083863F1-70DE-11D0-BD40-00A0C911CE86");

// Setup classes.
MM_GUID(GUID_DEVCLASS_IMAGE, "6BDD1FC6-810F-11D0-BEC7-08002BE2092F");
MM_GUID(GUID_DEVCLASS_MEDIA, "4D36E96C-E325-11CE-BFC1-08002BE10318");
MM_GUID(GUID_DEVCLASS_CAMERA, "CA3E7AB9-B4C3-4AE6-8251-579EF933890F");

// Device interface classes.
MM_GUID(GUID_DEVINTERFACE_USB_DEVICE, "A5DCBF10-6530-11D2-901F-00C04FB951ED");
// The crossbar category of the system device enumerator.
MM_GUID(AM_KSCATEGORY_CROSSBAR, "A799A801-A46D-11D0-A18C-00A02401DCD4");
