#pragma once
// The FFmpeg kit of the media layers: owners of FFmpeg's objects, format
// maps, byte sources, demuxing, decoding, encoding, conversion, muxing and
// media times. For platform layers and stand-ins only.

#include "platform/av/codec.h"
#include "platform/av/convert.h"
#include "platform/av/demuxer.h"
#include "platform/av/formats.h"
#include "platform/av/holders.h"
#include "platform/av/io.h"
#include "platform/av/kit.h"
#include "platform/av/muxer.h"
#include "platform/av/timebase.h"
