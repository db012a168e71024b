#pragma once
// Everything of the multimedia identifiers and structures.

#include "platform/mmtypes/device_guids.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/fourcc.h"
#include "platform/mmtypes/identifiers.h"
#include "platform/mmtypes/media_errors.h"
#include "platform/mmtypes/media_type.h"
#include "platform/mmtypes/mf_guids.h"
#include "platform/mmtypes/mmresult.h"
#include "platform/mmtypes/system_classes.h"
#include "platform/mmtypes/times.h"
#include "platform/mmtypes/video_info.h"
#include "platform/mmtypes/wave_format.h"
