// The identity listing: every name the machine reports, device by device.

#include "platform/devices/listing.h"

#include "platform/devices/devices.h"
#include "platform/devices/identities.h"
#include "platform/win32/text.h"

#include <sstream>

namespace Devices {

// Walks the devices in file order and asks the identity functions for each name, so the listing
// follows their rules without repeating them. The running indexes span all devices and thus depend
// on file order.
std::string IdentityListing()
{
    const Machine& machine = CurrentMachine();
    std::ostringstream out;
    // An empty value prints nothing. The identity functions return empty text where a name does
    // not apply, which spares most callers a test of the kind.
    auto line = [&](const char* label, const std::wstring& value) {
        if (!value.empty())
            out << "  " << label << ": " << Win32::ToUtf8(value) << "\n";
    };
    // classKey counts video functions that have a device path, whether present or not, while
    // waveIn and mixer count only present ones. With two microphones of which the first is absent,
    // the second gets wave-in index 0.
    int classKey = 0;
    int waveIn = 0;
    int mixer = 0;
    for (const Device& d : machine.devices) {
        const bool present = IsPresent(d.id);
        out << d.id << " (" << KindName(d.kind) << ", " << (present ? "present" : "absent") << ")";
        if (!d.name.empty())
            out << " \"" << Win32::ToUtf8(d.name) << "\"";
        out << "\n";
        if (d.kind == Kind::Usb) {
            line("usb parent", UsbParentInstanceId(d));
            line("usb interface", UsbParentInterface(d));
        }
        for (const Function& f : d.functions) {
            const bool video = f.medium == Medium::Video;
            out << " " << (video ? "video" : "audio") << " mi " << f.mi << " \"" << Win32::ToUtf8(f.name) << "\""
                << (IsFunctionPresent(d, f) ? "" : " (absent)") << "\n";
            line("bus", BusPath(d, f));
            line("instance", InstanceId(d, f));
            line("class", GuidText(SetupClass(f)));
            line("device path", DevicePath(d, f));
            if (video) {
                line("mf link", MediaFoundationLink(d, f));
                // Filter and vfw devices have no device path, so they take no number and leave no
                // gap in the sequence.
                if (!DevicePath(d, f).empty()) {
                    wchar_t number[8];
                    // At least four digits are written, so the first key is "0000". The buffer
                    // holds seven characters and the terminator.
                    std::swprintf(number, 8, L"%04d", classKey++);
                    line("class key", number);
                }
            } else {
                line("wave-in interface", WaveInInterface(d, f));
                line("endpoint", EndpointId(d, f));
                line("wave-in name", WaveInName(f));
                if (IsFunctionPresent(d, f))
                    line("wave-in index", std::to_wstring(waveIn++));
            }
        }
        if (d.kind == Kind::Analog)
            line("crossbar", CrossbarPath(d));
        // An index of -1 means that the file gave none.
        if (d.kind == Kind::Vfw && d.vfwIndex >= 0)
            line("vfw index", std::to_wstring(d.vfwIndex));
        // Card ids are limited to ASCII letters, digits, '_' and '-' by the reader, so widening
        // them character by character is enough.
        if (d.kind == Kind::Loopback)
            line("card", std::wstring(d.card.begin(), d.card.end()));
        if (d.kind == Kind::Monitor)
            line("rect", std::to_wstring(d.rect.left) + L" " + std::to_wstring(d.rect.top) + L" " +
                             std::to_wstring(d.rect.right) + L" " + std::to_wstring(d.rect.bottom) + L", dpi " +
                             std::to_wstring(d.dpi) + L", adapter " + std::to_wstring(d.adapter) +
                             (d.primary ? L", primary" : L""));
        if (d.kind == Kind::Card) {
            line("mixer name", MixerName(d));
            // DirectSound shows the card's full name, whereas the mixer name above is cut to 31
            // units.
            line("directsound", L"{" + GuidText(DirectSoundGuid(d)) + L"} " + d.name);
            if (present)
                line("mixer index", std::to_wstring(mixer++));
        }
    }
    return out.str();
}

} // namespace Devices
