#pragma once
// The byte form of a DirectShow media type that media_type_info_fuzz reads
// and its seed writer writes: for the major type, subtype and format type a
// selector byte, an index into the known GUIDs below, or kRawGuid and 16
// bytes; a flags byte (bit 0 fixed-size samples, bit 1 temporal
// compression); then the format block, exactly the rest of the input.

#include "media/devices/media_type_info.h"

#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/mf_guids.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace MediaTypeFuzz {

inline constexpr std::uint8_t kRawGuid = 0xFF;

inline const std::vector<GUID>& Majors()
{
    static const std::vector<GUID> majors{GUID_NULL, MEDIATYPE_Video, MEDIATYPE_Audio, MEDIATYPE_Interleaved,
                                          MEDIATYPE_Stream};
    return majors;
}

// Every subtype of the format tables.
inline const std::vector<GUID>& Subtypes()
{
    static const std::vector<GUID> subtypes = [] {
        std::vector<GUID> all{GUID_NULL, MEDIASUBTYPE_MPEG2_TRANSPORT, MEDIASUBTYPE_dvsd};
        for (const FormatTable* table :
             {&MfVideoFormatTable(), &MfAudioFormatTable(), &DsVideoFormatTable(), &DsAudioFormatTable()})
            for (const auto& [guid, code] : *table)
                all.push_back(guid);
        return all;
    }();
    return subtypes;
}

inline const std::vector<GUID>& Formats()
{
    static const std::vector<GUID> formats{GUID_NULL,        FORMAT_None,       FORMAT_VideoInfo, FORMAT_VideoInfo2,
                                           FORMAT_MPEGVideo, FORMAT_MPEG2Video, FORMAT_WaveFormatEx};
    return formats;
}

inline GUID TakeGuid(const std::uint8_t*& data, std::size_t& size, const std::vector<GUID>& known)
{
    if (size == 0)
        return GUID_NULL;
    const std::uint8_t selector = *data++;
    --size;
    if (selector < known.size())
        return known[selector];
    GUID raw{};
    if (size >= sizeof raw) {
        std::memcpy(&raw, data, sizeof raw);
        data += sizeof raw;
        size -= sizeof raw;
    }
    return raw;
}

inline void PutGuid(std::string& out, const GUID& guid, const std::vector<GUID>& known)
{
    for (std::size_t i = 0; i < known.size() && i < kRawGuid; ++i)
        if (IsEqualGUID(known[i], guid)) {
            out.push_back(static_cast<char>(i));
            return;
        }
    out.push_back(static_cast<char>(kRawGuid));
    out.append(reinterpret_cast<const char*>(&guid), sizeof guid);
}

inline std::string Encode(const AM_MEDIA_TYPE& type)
{
    std::string out;
    PutGuid(out, type.majortype, Majors());
    PutGuid(out, type.subtype, Subtypes());
    PutGuid(out, type.formattype, Formats());
    out.push_back(static_cast<char>((type.bFixedSizeSamples ? 1 : 0) | (type.bTemporalCompression ? 2 : 0)));
    if (type.pbFormat)
        out.append(reinterpret_cast<const char*>(type.pbFormat), type.cbFormat);
    return out;
}

} // namespace MediaTypeFuzz
