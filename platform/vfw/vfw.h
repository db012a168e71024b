#pragma once
// Video for Windows as the system's code calls it: the AVIFile calls for
// reading and the video codec manager. Our own writer and reader of AVI
// files are in avi_writer.h and avi_reader.h.

#include "platform/vfw/avi_format.h"
#include "platform/vfw/avifile.h"
#include "platform/vfw/codec_manager.h"
