// The system device enumerator: the device categories read from the device
// model (and the registry's video input filters) at each call, as monikers
// with read-only property bags that bind to device filters.

#include "platform/dshow/capture/capture_internal.h"

#include "platform/audio/acm_table.h"
#include "platform/com/object.h"
#include "platform/com/property_bag.h"
#include "platform/com/safearray.h"
#include "platform/devices/identities.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <set>

namespace DShow::Capture {
namespace {

// Lists capture devices, audio compressors and crossbars as monikers. CreateClassEnumerator picks
// the builder function for the category, which returns a vector of Entry records, and MakeMoniker
// turns each record into a display name, a read-only property bag and a bind function. Nothing is
// cached between calls, so each enumeration reflects the device model, the ACM table and the
// registry as they are then. Bind functions hold copies of ids or class ids rather than references
// into the device model, because a moniker can outlive the enumeration that made it.
log4cxx::LoggerPtr DeviceEnumLog() { return log4cxx::Logger::getLogger("DShow.Capture.DeviceEnum"); }

MM_GUID(CLSID_CDeviceMoniker, "4315D437-5B8C-11D0-BD3B-00A0C911CE86");
// The value of DirectShow's MERIT_DO_NOT_USE: automatic graph building passes over filters of this
// merit, so they are used only when chosen explicitly.
constexpr DWORD kMeritDoNotUse = 0x200000;

// The braced form is 38 characters plus the terminator, so 40 is enough.
std::wstring BracedGuid(REFGUID guid)
{
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// The bag a device moniker hands out: values set here, read-only to callers.
class ReadOnlyBag : public Com::UnknownImpl, public IPropertyBag {
public:
    static constexpr bool kAggregatable = false;
    // Keeps its own reference to the writable bag. Callers cannot reach that bag, since
    // FindInterface hands out this wrapper's IPropertyBag.
    ReadOnlyBag(IUnknown* outer, IPropertyBag* values) : UnknownImpl(outer), m_values(values) {}

    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) override
    {
        // The inner bag is missing only if the object was created without one; reading then fails
        // instead of dereferencing null.
        return m_values ? m_values->Read(name, value, log) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR, VARIANT*) override { return STG_E_ACCESSDENIED; }

protected:
    void* FindInterface(REFIID iid) override
    {
        // The cast matters because the result travels as void*: it must be the address of the
        // IPropertyBag base, which need not be where the object starts.
        return IsEqualIID(iid, IID_IPropertyBag) ? static_cast<IPropertyBag*>(this) : nullptr;
    }

private:
    CComPtr<IPropertyBag> m_values;
};

// One moniker to be: its bag values and what binding does.
struct Entry {
    std::wstring friendlyName;
    std::wstring description;          // empty: none
    std::wstring devicePath;           // empty: none
    CLSID clsid{};
    std::vector<BYTE> filterData;      // empty: none
    // In this and the next two fields -1 means the value is left out of the bag. Zero cannot mean
    // that, as it is a valid index.
    int vfwIndex = -1;
    int waveInId = -1;
    // Holds a 16-bit format tag widened to int, so a real tag is never negative.
    int acmId = -1;
    // Runs when a client binds the moniker, possibly long after the entry is gone, so it must own
    // whatever it captures.
    Com::MonikerBindFunction bind;
};

// A short REGFILTER2-like blob: version 2, the merit, no pins.
std::vector<BYTE> FilterDataBlob(DWORD merit)
{
    // Gives 16 bytes. On a little-endian machine, merit 0x200000 yields 02 00 00 00, 00 00 20 00
    // and then eight zero bytes.
    const DWORD words[4] = {2, merit, 0, 0};
    std::vector<BYTE> bytes(sizeof words);
    std::memcpy(bytes.data(), words, sizeof words);
    return bytes;
}

// Copies the bytes into a one-dimensional, zero-based byte array. If the array cannot be
// allocated, the result stays VT_EMPTY.
CComVariant ByteArray(const std::vector<BYTE>& bytes)
{
    CComVariant value;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array)
        return value;
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (!bytes.empty())
            std::memcpy(data, bytes.data(), bytes.size());
        // Ends the lock taken by SafeArrayAccessData; an array that is still locked cannot be
        // destroyed.
        SafeArrayUnaccessData(array);
    }
    // From here the variant owns the array and frees it when cleared.
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = array;
    return value;
}

// Makes a bind function for devices that are listed but cannot be opened. The name is captured by
// value because the caller's string belongs to an entry that is soon moved away.
Com::MonikerBindFunction NotImplemented(const std::wstring& what)
{
    return [what](REFIID, void** object) {
        // Clears the out pointer so that a caller who ignores the result does not use a stale one.
        if (object)
            *object = nullptr;
        LOG4CXX_INFO(DeviceEnumLog(), "BindToObject(): " << Win32::ToUtf8(what) << " has no filter here");
        return E_NOTIMPL;
    };
}

// Names one function of one device: id "cam" with mi "00" gives "cam:00". The bind functions pass
// this string on to find the device again.
std::string NameOf(const Devices::FunctionRef& ref) { return ref.device->id + ":" + ref.function->mi; }

// Filters registered under the video input category:
//   HKCR\CLSID\{860BB310-...}\Instance\<key>: FriendlyName, CLSID, FilterData (binary).
void AddRegisteredFilters(std::vector<Entry>& entries)
{
    const std::wstring path = L"CLSID\\" + BracedGuid(CLSID_VideoInputDeviceCategory) + L"\\Instance";
    HKEY instances = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &instances) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Reset on every round, because RegEnumKeyExW replaces it with the length of the name it
        // returned.
        DWORD length = 256;
        if (RegEnumKeyExW(instances, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (RegOpenKeyExW(instances, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        // Returns an empty string for a value that is absent, not REG_SZ or longer than 511
        // characters. Registry strings may be stored without a terminator, so the size passed
        // leaves out the last element of the zeroed buffer, which stays zero. The lambda reads
        // through key and must not be called once that is closed.
        auto text = [&](LPCWSTR value) {
            wchar_t buffer[512] = {};
            DWORD type = 0, bytes = sizeof buffer - sizeof(wchar_t);
            if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &bytes) !=
                    ERROR_SUCCESS ||
                type != REG_SZ)
                return std::wstring();
            return std::wstring(buffer);
        };
        Entry entry;
        entry.friendlyName = text(L"FriendlyName");
        const std::wstring clsid = text(L"CLSID");
        if (entry.friendlyName.empty() || FAILED(CLSIDFromString(clsid.c_str(), &entry.clsid))) {
            LOG4CXX_WARN(DeviceEnumLog(), "CreateClassEnumerator(): skipping registered filter "
                                       << Win32::ToUtf8(name) << ": no FriendlyName or a malformed CLSID");
            RegCloseKey(key);
            continue;
        }
        DWORD type = 0, bytes = 0;
        // The first query passes no buffer and only learns type and size. A value that is absent,
        // empty, not binary or over 65536 bytes gets the default blob instead.
        if (RegQueryValueExW(key, L"FilterData", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
            type == REG_BINARY && bytes > 0 && bytes <= 65536) {
            entry.filterData.resize(bytes);
            RegQueryValueExW(key, L"FilterData", nullptr, &type, entry.filterData.data(), &bytes);
            // Trims the vector to the size the second query reported.
            entry.filterData.resize(bytes);
        } else {
            entry.filterData = FilterDataBlob(kMeritDoNotUse);
        }
        RegCloseKey(key);
        // A copy of its own for the lambda, as the entry is moved into the list below.
        const CLSID target = entry.clsid;
        entry.bind = [target](REFIID iid, void** object) {
            return CoCreateInstance(target, nullptr, CLSCTX_INPROC_SERVER, iid, object);
        };
        entries.push_back(std::move(entry));
    }
    RegCloseKey(instances);
}

// Returns USB, DV, HDV and analog devices first, in the model's order, then VfW devices, then
// software filters. Clients that take the first moniker thus get a hardware device when one is
// present.
std::vector<Entry> VideoInputs()
{
    std::vector<Entry> entries, vfw, filters;
    for (const Devices::FunctionRef& ref : Devices::PresentFunctions(Devices::Medium::Video)) {
        const std::string name = NameOf(ref);
        Entry entry;
        entry.friendlyName = ref.function->name;
        switch (ref.device->kind) {
        case Devices::Kind::Usb:
            // The product name the device reports, when it gives one.
            entry.description = ref.device->name;
            // USB differs from the other three only in having a description; path, class and
            // binding are shared.
            [[fallthrough]];
        case Devices::Kind::Dv:
        case Devices::Kind::Hdv:
        case Devices::Kind::Analog:
            entry.devicePath = Devices::DevicePath(*ref.device, *ref.function);
            entry.clsid = CLSID_Proxy;
            entry.bind = [name](REFIID iid, void** object) { return CreateVideoDeviceFilter(name, iid, object); };
            entries.push_back(std::move(entry));
            break;
        case Devices::Kind::Vfw:
            // No device path is set here or for Kind::Filter, so MakeMoniker builds their display
            // names from category and friendly name.
            entry.clsid = CLSID_VfwCapture;
            entry.filterData = FilterDataBlob(kMeritDoNotUse);
            entry.vfwIndex = ref.device->vfwIndex;
            entry.bind = NotImplemented(entry.friendlyName);
            vfw.push_back(std::move(entry));
            break;
        case Devices::Kind::Filter:
            entry.clsid = CLSID_Proxy;
            entry.filterData = FilterDataBlob(kMeritDoNotUse);
            entry.bind = [name](REFIID iid, void** object) { return CreateVideoDeviceFilter(name, iid, object); };
            filters.push_back(std::move(entry));
            break;
        default:
            break;
        }
    }
    // Added after the model's own filters, so registered ones end up last in the whole list.
    AddRegisteredFilters(filters);
    for (auto* list : {&vfw, &filters})
        for (Entry& entry : *list)
            entries.push_back(std::move(entry));
    return entries;
}

std::vector<Entry> AudioInputs()
{
    std::vector<Entry> entries;
    // WaveInId is the position among the audio functions present now, not a lasting id. With a
    // camera microphone and a USB microphone they are 0 and 1; once the camera is unplugged the
    // USB microphone becomes 0.
    int index = 0;
    for (const Devices::FunctionRef& ref : Devices::PresentFunctions(Devices::Medium::Audio)) {
        const std::string name = NameOf(ref);
        Entry entry;
        entry.friendlyName = Devices::WaveInName(*ref.function);
        entry.waveInId = index++;
        entry.clsid = CLSID_AudioRecord;
        entry.bind = [name](REFIID iid, void** object) { return CreateAudioDeviceFilter(name, iid, object); };
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Tags without a fixed name here take the long name of the driver that offers them.
std::wstring TagName(WORD tag, const std::wstring& driver)
{
    switch (tag) {
    case WAVE_FORMAT_PCM: return L"PCM";
    case 0x0002: return L"Microsoft ADPCM";
    case 0x0006: return L"CCITT A-Law";
    case 0x0007: return L"CCITT u-Law";
    case 0x0011: return L"IMA ADPCM";
    case 0x0031: return L"GSM 6.10";
    case 0x0055: return L"MPEG Layer-3";
    default: return driver;
    }
}

std::vector<Entry> AudioCompressors()
{
    std::vector<std::pair<WORD, std::wstring>> tags;
    // Several drivers may offer the same tag. It is listed once, and the first driver in the table
    // supplies the name where TagName falls back on it.
    std::set<WORD> seen;
    for (const Audio::Detail::AcmDriver& driver : Audio::Detail::AcmTable())
        for (WORD tag : driver.tags)
            if (seen.insert(tag).second)
                tags.emplace_back(tag, TagName(tag, driver.longName));
    // Moves PCM to the front and keeps the others in table order: tags 0x11, 1, 0x55 become 1,
    // 0x11, 0x55.
    std::stable_partition(tags.begin(), tags.end(), [](const auto& t) { return t.first == WAVE_FORMAT_PCM; });
    std::vector<Entry> entries;
    for (const auto& [tag, name] : tags) {
        Entry entry;
        entry.friendlyName = name;
        entry.acmId = tag;
        entry.clsid = CLSID_ACMWrapper;
        // Only PCM binds to a filter; the other formats are listed, but binding them gives
        // E_NOTIMPL.
        entry.bind = tag == WAVE_FORMAT_PCM ? Com::MonikerBindFunction([](REFIID iid, void** object) {
            return CoCreateInstance(CLSID_ACMWrapper, nullptr, CLSCTX_INPROC_SERVER, iid, object);
        })
                                            : NotImplemented(name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<Entry> Crossbars()
{
    std::vector<Entry> entries;
    for (const Devices::FunctionRef& ref : Devices::PresentFunctions(Devices::Medium::Video)) {
        if (ref.device->kind != Devices::Kind::Analog)
            continue;
        // The device id alone is enough, without the function's mi, since the crossbar is looked
        // up by card.
        const std::string id = ref.device->id;
        Entry entry;
        entry.friendlyName = ref.device->name;
        entry.devicePath = Devices::CrossbarPath(*ref.device);
        entry.clsid = CLSID_Proxy;
        entry.bind = [id](REFIID iid, void** object) { return CreateCrossbarFilter(id, iid, object); };
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Fills a private writable bag, wraps it read-only and joins it with the display name and the bind
// function. Optional values are written only when the entry has them, so a client finds them
// absent rather than blank.
HRESULT MakeMoniker(REFCLSID category, const Entry& entry, IMoniker** moniker)
{
    CComPtr<IPropertyBag> values;
    HRESULT hr = Com::CreatePropertyBag(&values);
    if (FAILED(hr))
        return hr;
    // Takes the variant by value because Write needs the address of a modifiable one.
    auto set = [&](LPCOLESTR name, CComVariant value) { values->Write(name, &value); };
    set(L"FriendlyName", CComVariant(entry.friendlyName.c_str()));
    if (!entry.description.empty())
        set(L"Description", CComVariant(entry.description.c_str()));
    if (!entry.devicePath.empty())
        set(L"DevicePath", CComVariant(entry.devicePath.c_str()));
    set(L"CLSID", CComVariant(BracedGuid(entry.clsid).c_str()));
    if (!entry.filterData.empty())
        set(L"FilterData", ByteArray(entry.filterData));
    if (entry.vfwIndex >= 0)
        set(L"VFWIndex", CComVariant(static_cast<LONG>(entry.vfwIndex)));
    if (entry.waveInId >= 0)
        set(L"WaveInId", CComVariant(static_cast<LONG>(entry.waveInId)));
    if (entry.acmId >= 0)
        set(L"AcmId", CComVariant(static_cast<LONG>(entry.acmId)));
    // A device with a path is named by it. Otherwise category and friendly name form the name, as
    // in @device:cm:{860BB310-5D01-11D0-BD3B-00A0C911CE86}\Registered Capture.
    const std::wstring display = entry.devicePath.empty()
                                     ? L"@device:cm:" + BracedGuid(category) + L"\\" + entry.friendlyName
                                     : L"@device:pnp:" + entry.devicePath;
    CComPtr<IPropertyBag> bag;
    hr = Com::CreateInstance<ReadOnlyBag>(nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag), values.p);
    if (FAILED(hr))
        return hr;
    return Com::CreateMoniker(display, bag, entry.bind, CLSID_CDeviceMoniker, moniker);
}

class SystemDeviceEnum : public Com::UnknownImpl, public ICreateDevEnum {
public:
    static constexpr bool kAggregatable = false;
    explicit SystemDeviceEnum(IUnknown* outer) : UnknownImpl(outer) {}

    // The flags argument is ignored. S_FALSE with a null enumerator means the category is empty or
    // unknown; SUCCEEDED accepts that too, so callers must compare with S_OK or check the pointer.
    HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD) override
    {
        if (!enumerator)
            return E_POINTER;
        *enumerator = nullptr;
        Devices::Sync();
        std::vector<Entry> entries;
        if (IsEqualGUID(category, CLSID_VideoInputDeviceCategory))
            entries = VideoInputs();
        else if (IsEqualGUID(category, CLSID_AudioInputDeviceCategory))
            entries = AudioInputs();
        else if (IsEqualGUID(category, CLSID_AudioCompressorCategory))
            entries = AudioCompressors();
        else if (IsEqualGUID(category, AM_KSCATEGORY_CROSSBAR))
            entries = Crossbars();
        if (entries.empty())
            return S_FALSE;
        // Raw pointers, each owning the one reference MakeMoniker returned.
        std::vector<IMoniker*> monikers;
        HRESULT hr = S_OK;
        for (const Entry& entry : entries) {
            IMoniker* moniker = nullptr;
            hr = MakeMoniker(category, entry, &moniker);
            // One failure fails the whole call; a partial list is never returned.
            if (FAILED(hr))
                break;
            monikers.push_back(moniker);
        }
        if (SUCCEEDED(hr))
            hr = Com::CreateEnumMoniker(monikers, enumerator);
        // Runs on success and failure alike, so the enumerator needs references of its own to the
        // monikers it keeps.
        for (IMoniker* moniker : monikers)
            moniker->Release();
        return hr;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_ICreateDevEnum) ? static_cast<ICreateDevEnum*>(this) : nullptr;
    }
};

} // namespace

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID iid, void** object)
{
    return Com::CreateInstance<SystemDeviceEnum>(outer, iid, object);
}

} // namespace DShow::Capture
