#pragma once
// The format chooser fuzz target's input: a request and a list of video
// types, read from bytes and written as seeds.
//
//   u8 flags (1 restricted, 2 match frame rate), u32 area, f64 aspect,
//   i64 time per frame, u8 requested subtype (an index into kSubtypes)
//   types to the end, each: u8 parts (1 null entry, 2 major type, 4 video
//   rather than audio, 8 subtype, 16 frame size, 32 frame rate), u8 subtype,
//   u16 width, u16 height, u32 rate numerator, u32 rate denominator

#include "media/capture/format_chooser.h"

#include "platform/mmtypes/mf_guids.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace ChooserFuzz {

inline const GUID kSubtypes[] = {GUID_NULL,          MFVideoFormat_YUY2,   MFVideoFormat_RGB24, MFVideoFormat_RGB32,
                                 MFVideoFormat_ARGB32, MFVideoFormat_NV12, MFVideoFormat_I420,  MFVideoFormat_MJPG,
                                 MFVideoFormat_H264};
constexpr size_t kMaxTypes = 64;

enum : std::uint8_t { kRestricted = 1, kMatchFrameRate = 2 };
enum : std::uint8_t { kNull = 1, kMajor = 2, kVideo = 4, kSubtype = 8, kSize = 16, kRate = 32 };

struct TypeSpec {
    std::uint8_t parts = kMajor | kVideo | kSubtype | kSize | kRate;
    std::uint8_t subtype = 1;
    std::uint16_t width = 640, height = 480;
    std::uint32_t numerator = 30, denominator = 1;
};

struct Input {
    std::uint8_t flags = kMatchFrameRate;
    CameraFormat::Request request;
    std::uint8_t subtype = 0;
    std::vector<TypeSpec> types;
};

inline const GUID& SubtypeAt(std::uint8_t index) { return kSubtypes[index % std::size(kSubtypes)]; }

class Writer {
public:
    explicit Writer(const Input& input)
    {
        Put(input.flags);
        Put(input.request.area);
        Put(input.request.aspect);
        Put(input.request.frameTime);
        Put(input.subtype);
        for (const TypeSpec& t : input.types) {
            Put(t.parts);
            Put(t.subtype);
            Put(t.width);
            Put(t.height);
            Put(t.numerator);
            Put(t.denominator);
        }
    }
    std::vector<std::uint8_t> bytes;

private:
    template <class T>
    void Put(const T& value)
    {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof value);
    }
};

// False when the bytes end inside the request; a cut type is left out.
inline bool Read(const std::uint8_t* data, size_t size, Input& input)
{
    size_t at = 0;
    auto get = [&](auto& value) {
        if (size - at < sizeof value)
            return false;
        std::memcpy(&value, data + at, sizeof value);
        at += sizeof value;
        return true;
    };
    if (!get(input.flags) || !get(input.request.area) || !get(input.request.aspect) ||
        !get(input.request.frameTime) || !get(input.subtype))
        return false;
    input.request.subtype = SubtypeAt(input.subtype);
    while (input.types.size() < kMaxTypes) {
        TypeSpec t;
        if (!get(t.parts) || !get(t.subtype) || !get(t.width) || !get(t.height) || !get(t.numerator) ||
            !get(t.denominator))
            break;
        input.types.push_back(t);
    }
    return true;
}

} // namespace ChooserFuzz
