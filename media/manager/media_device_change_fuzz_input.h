#pragma once
// The fuzz input of media_device_change_fuzz: one byte of event (odd: an
// arrival, even: a removal), then the notice's bytes.

#include "platform/devices/dbt.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace DeviceChangeFuzz {

// A machine with a camera and its microphone, a second microphone and a DV camera.
inline constexpr const char* kMachine = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<devices version="1">
  <usb id="cam" vid="f0c0" pid="0001" serial="01">
    <video mi="00" name="Group Camera" picture="grid">
      <format subtype="YUY2" size="320x240" fps="15"/>
    </video>
    <audio mi="02" name="Microphone (Group Camera)" formats="44100/2/16" signal="tone 440 -12"/>
  </usb>
  <usb id="mic2" vid="f0c0" pid="0002" serial="02">
    <audio mi="00" name="USB Microphone" formats="44100/2/16" signal="tone 880 -12"/>
  </usb>
  <usb id="generic" vid="f0c0" pid="0003" serial="03" present="0">
    <video mi="00" name="USB Video Device" picture="grid">
      <format subtype="YUY2" size="320x240" fps="15"/>
    </video>
  </usb>
  <dv id="dv1" vid="f0f1" pid="0001" name="DV Camera" present="0"/>
</devices>
)xml";

inline std::string Encode(bool arrived, const DEV_BROADCAST_HDR* header)
{
    std::string bytes(1, arrived ? '\x01' : '\x00');
    bytes.append(reinterpret_cast<const char*>(header), header->dbch_size);
    return bytes;
}

} // namespace DeviceChangeFuzz
