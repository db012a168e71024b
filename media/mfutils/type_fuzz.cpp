// Attribute stores and wave formats from bytes through the media-type dump,
// the wave format conversion and the type builders.

#include "media/mfutils/fake_attributes.h"
#include "media/mfutils/media_type_dump.h"
#include "media/mfutils/mf_utils.h"
#include "media/mfutils/type_fuzz_input.h"
#include "platform/com/comptr.h"
#include "platform/mf/mfapi.h"

#include <algorithm>
#include <iterator>
#include <memory>

using namespace Vorlane::MFUtils;
using namespace Vorlane::MFUtils::FuzzInput;

namespace {

// Reads a length and that many bytes, converts them as a wave format and dumps the type. The bytes
// are consumed even if the format is rejected below, so the builder arguments that follow keep
// their place.
void DumpWave(Reader& in)
{
    const std::uint16_t size = in.Get<std::uint16_t>();
    // Capped at what is left, so a large length in a short input cannot make the Take below fail.
    std::vector<std::uint8_t> bytes(std::min<size_t>(size, in.Left()));
    in.Take(bytes.data(), bytes.size());
    if (bytes.size() < sizeof(WAVEFORMATEX))
        return;
    WAVEFORMATEX head;
    std::memcpy(&head, bytes.data(), sizeof head);
    // Exactly what the format may be read from, so that a read past it shows.
    const size_t needed = sizeof(WAVEFORMATEX) + (head.wFormatTag == WAVE_FORMAT_PCM ? 0 : head.cbSize);
    // An IMA ADPCM header with cbSize 2 needs 18 + 2 = 20 bytes; with 19 it is dropped, because
    // the converter may read as far as cbSize says.
    if (needed > bytes.size())
        return;
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[needed]);
    std::memcpy(exact.get(), bytes.data(), needed);
    CComPtr<IMFMediaType> type;
    if (SUCCEEDED(CreateMediaTypeFromWaveFormat(reinterpret_cast<const WAVEFORMATEX*>(exact.get()), &type)))
        DumpMediaType(type);
}

// The reads must keep the order of Writer::Build, 15 bytes in total. If the input runs out, Get
// returns zeros and the builders still run with those.
void DumpBuilt(Reader& in)
{
    Builders b;
    b.width = in.Get<std::uint16_t>();
    b.height = in.Get<std::uint16_t>();
    b.numerator = in.Get<std::uint16_t>();
    b.denominator = in.Get<std::uint16_t>();
    b.videoSubtype = in.Get<UINT8>();
    b.bytesPerFrame = in.Get<std::uint16_t>();
    b.channels = in.Get<UINT8>();
    b.rate = in.Get<std::uint16_t>();
    b.audioSubtype = in.Get<UINT8>();
    CComPtr<IMFMediaType> video, audio;
    // The remainder maps any byte to a table entry: 6 % 4 = 2 picks YUY2.
    if (SUCCEEDED(CreateVideoMediaType(b.width, b.height, b.numerator, b.denominator,
                                       kVideoSubtypes[b.videoSubtype % std::size(kVideoSubtypes)], &video)))
        DumpMediaType(video);
    if (SUCCEEDED(CreateAudioMediaType(b.bytesPerFrame, b.channels, b.rate,
                                       kAudioSubtypes[b.audioSubtype % std::size(kAudioSubtypes)], &audio)))
        DumpMediaType(audio);
    // The results do not matter; the calls are there to run. A pointer is still null here if its
    // builder failed, which covers the null case.
    IsUncompressedVideoSubtype(video);
    GetSubtype(audio);
}

// Adds one item to the store, or returns false when the input cannot hold another. A true result
// has consumed at least 3 bytes, so the caller's loop ends.
bool ReadItem(Reader& in, Testing::FakeAttributes& store)
{
    if (in.Left() < 3)
        return false;
    GUID key{};
    const UINT8 index = in.Get<UINT8>();
    // Indexes 0 to 13 pick a known key; from 14 up, 16 bytes of GUID follow.
    if (index < std::size(kKeys))
        key = kKeys[index];
    else if (!in.Take(&key, sizeof key))
        return false;
    PROPVARIANT value{};
    value.vt = in.Get<std::uint16_t>();
    switch (value.vt) {
    case VT_UI4:
        value.ulVal = in.Get<UINT32>();
        break;
    case VT_UI8:
        value.uhVal.QuadPart = in.Get<UINT64>();
        break;
    case VT_R8:
        value.dblVal = in.Get<double>();
        break;
    case VT_CLSID:
        // Taken from CoTaskMemAlloc because PropVariantClear frees such pointers with
        // CoTaskMemFree.
        value.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        *value.puuid = in.Get<GUID>();
        break;
    case VT_LPWSTR: {
        const std::uint16_t count = in.Get<std::uint16_t>();
        // The sum is unsigned int, so a count of 65535 still leaves room for the terminator.
        value.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc((count + 1u) * sizeof(wchar_t)));
        // Read one 16-bit unit at a time, since wchar_t may be wider. Units beyond the end of the
        // input become zero.
        for (std::uint16_t i = 0; i < count; ++i)
            value.pwszVal[i] = in.Get<char16_t>();
        value.pwszVal[count] = 0;
        break;
    }
    case VT_VECTOR | VT_UI1: {
        const std::uint16_t count = static_cast<std::uint16_t>(std::min<size_t>(in.Get<std::uint16_t>(), in.Left()));
        value.caub.cElems = count;
        value.caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(count ? count : 1));
        in.Take(value.caub.pElems, count);
        break;
    }
    case VT_UNKNOWN: {
        CComPtr<IMFMediaType> object;
        MFCreateMediaType(&object);
        // Detach passes the reference to the variant; otherwise object would release it at the end
        // of this block.
        value.punkVal = object.Detach();
        break;
    }
    default:
        break; // only the type
    }
    store.Add(key, value);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    Reader in(data, size);
    DumpWave(in);
    DumpBuilt(in);

    CComPtr<IMFAttributes> fake;
    Testing::FakeAttributes* store = Testing::FakeAttributes::Create();
    // Attach adds no reference, so fake takes over the one from Create and store remains a
    // borrowed pointer for adding items.
    fake.Attach(store);
    while (ReadItem(in, *store)) {
    }
    DumpMediaType(fake);

    // The same values in a real store, as far as it takes them.
    CComPtr<IMFAttributes> real;
    UINT32 count = 0;
    if (SUCCEEDED(MFCreateAttributes(&real, 8)) && SUCCEEDED(fake->GetCount(&count))) {
        for (UINT32 i = 0; i < count; ++i) {
            GUID key{};
            PROPVARIANT value;
            // Initialised first so that PropVariantClear below is valid even when GetItemByIndex
            // fails.
            PropVariantInit(&value);
            // The result is ignored: a variant type the real store refuses is simply missing from
            // the second dump. SetItem copies the value, so clearing ours afterwards does not
            // affect the store.
            if (SUCCEEDED(fake->GetItemByIndex(i, &key, &value)))
                real->SetItem(key, value);
            PropVariantClear(&value);
        }
        DumpMediaType(real);
    }
    return 0;
}
