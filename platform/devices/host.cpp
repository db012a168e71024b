/*
 * Asks the sound server, the V4L2 kernel interface and the X display in turn what they have, and
 * writes the answers as elements of one XML text. The three steps share a set of ids and a device
 * count, so no id is written twice and sound sources have first claim on the kMaxDevices limit.
 * Ids, product numbers and serials are cut from SHA-256 hashes of identifying text, never from
 * list positions. Only a missing sound server makes the whole call fail; cameras and monitors that
 * cannot be read are left out.
 */
#include "platform/devices/host.h"

#include "platform/devices/model.h"
#include "platform/devices/pulse.h"
#include "platform/devices/v4l2_camera.h"
#include "platform/devices/x11/x11_monitors.h"

#include <set>
#include <sstream>

namespace Devices {
namespace {

// Text fit for an attribute: control characters as spaces, markup escaped,
// at most 200 characters (never cut inside a UTF-8 sequence).
std::string Attribute(const std::string& text, const char* fallback = "Sound")
{
    // Characters are counted by their lead bytes and before escaping, so an ampersand counts once
    // although it becomes five bytes. The loop stops at the 201st lead byte, after the 200th
    // character's last byte has been copied.
    std::string out;
    std::size_t characters = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool lead = (u & 0xC0) != 0x80;
        if (lead && ++characters > 200)
            break;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += u < 0x20 || u == 0x7F ? ' ' : c; break;
        }
    }
    return out.empty() ? fallback : out;
}

// A kernel's or X server's text, whose encoding nobody promises: ASCII kept, other bytes as '?'.
std::string Ascii(const std::string& text)
{
    // Replaces byte by byte, so a two-byte UTF-8 letter becomes two question marks.
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    return out;
}

// Each capture node a camera of its own: a usb device with one video function.
void AddCameras(std::ostringstream& out, std::set<std::string>& ids, std::size_t& count)
{
    const std::shared_ptr<V4l2::Kernel> kernel = V4l2::CurrentKernel();
    for (const std::string& node : kernel->VideoNodes()) {
        V4l2::Capabilities caps;
        if (!V4l2::ValidNodePath(node) || FAILED(V4l2::Probe(*kernel, node, caps)) || count + 1 > kMaxDevices)
            continue;
        // A node without bus info is known by its driver, name and path.
        const std::string key = caps.busInfo.empty() ? "node:" + caps.driver + "\n" + caps.card + "\n" + node
                                                     : "bus:" + caps.busInfo + "\n" + caps.card;
        // One hash serves three fields: digits 0 to 11 make the id, 12 to 15 the pid and 16 to 31
        // the serial.
        std::string hash = Sha256Hex(key);
        if (ids.count("cam" + hash.substr(0, 12)))
            hash = Sha256Hex(key + "\n" + node);   // two capture nodes of one device
        // Worked out again because the hash may have changed above. With bus info, the first
        // node's id does not depend on its path; that of a second node on the same device does.
        const std::string id = "cam" + hash.substr(0, 12);
        if (!ids.insert(id).second)
            continue;
        ++count;
        out << "  <usb id=\"" << id << "\" vid=\"f0f2\" pid=\"" << hash.substr(12, 4) << "\" serial=\"" << hash.substr(16, 16)
            << "\">\n    <video mi=\"00\" name=\"" << Attribute(Ascii(caps.card), "Camera") << "\"><picture type=\"v4l2\" device=\""
            << Attribute(node) << "\"/></video>\n  </usb>\n";
    }
}

// The X display's monitors, known by their RandR names.
void AddMonitors(std::ostringstream& out, std::set<std::string>& ids, std::size_t& count)
{
    std::vector<X11::MonitorInfo> monitors;
    if (!X11::ListMonitors(monitors))
        return;
    for (const X11::MonitorInfo& m : monitors) {
        const std::string id = "mon" + Sha256Hex("randr:" + m.name).substr(0, 12);
        // The insert stands last so that a monitor refused for its size or position does not use
        // up an id. The limits keep all four edges within 16 signed bits.
        if (count + 1 > kMaxDevices || m.width < 48 || m.height < 32 || m.x < -32768 || m.y < -32768 ||
            m.x + m.width > 32767 || m.y + m.height > 32767 || !ids.insert(id).second)
            continue;
        ++count;
        out << "  <monitor id=\"" << id << "\" rect=\"" << m.x << " " << m.y << " " << m.x + m.width << " " << m.y + m.height
            << "\" primary=\"" << (m.primary ? 1 : 0) << "\" picture=\"x11\" name=\"" << Attribute(Ascii(m.name), "Monitor")
            << "\"/>\n";
    }
}

} // namespace

// On failure xml is left as it was and only error is set.
bool HostMachineXml(std::string& xml, std::string& error)
{
    std::vector<Pulse::SourceInfo> sources;
    if (!Pulse::ListSourceInfo(sources)) {
        error = "the PulseAudio server is not there";
        return false;
    }
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices version=\"1\">\n";
    std::set<std::string> ids;
    std::size_t count = 0;
    for (const Pulse::SourceInfo& s : sources) {
        // Attribute would turn these control characters into spaces, and the text would then name
        // a different source. The explicit length is needed because a plain literal would end at
        // the NUL.
        if (s.name.size() > kMaxNameUnits || s.name.find_first_of(std::string("\0", 1) + "\n\r\t") != std::string::npos)
            continue;
        // Two sources of one stable value (a card's inputs) differ by their names.
        const std::string hash = Sha256Hex(s.stableKey + "\n" + s.name);
        const std::string id = (s.monitor ? "sys" : "mic") + hash.substr(0, 12);
        if (!ids.insert(id).second || count + 2 > kMaxDevices)
            continue;
        // Each source writes two devices, a microphone or loopback and its card, so both are
        // counted together and neither appears without the other.
        count += 2;
        const std::string card = "card" + hash.substr(0, 12);
        const std::string name = Attribute(s.description);
        const std::string source = Attribute(s.name);
        if (s.monitor) {
            // The card plays to the sink the monitor listens to.
            static const std::string kMonitor = ".monitor";
            // The strict size comparison leaves at least one character for the sink's name.
            // Without the suffix the card gets neither sink nor volume.
            const bool named = s.name.size() > kMonitor.size() &&
                               s.name.compare(s.name.size() - kMonitor.size(), kMonitor.size(), kMonitor) == 0;
            const std::string sink =
                named ? " sink=\"" + Attribute(s.name.substr(0, s.name.size() - kMonitor.size())) + "\"" : std::string();
            out << "  <card id=\"" << card << "\" name=\"" << name << "\" product=\"" << name << "\">\n"
                << "    <line dst=\"speakers\" type=\"speakers\" name=\"Speakers\"" << sink
                << (named ? " volume=\"0 65535 655 65535\"" : "") << "/>\n  </card>\n"
                << "  <loopback id=\"" << id << "\" card=\"" << card << "\" name=\"" << name << "\"><signal type=\"pulse\" source=\""
                << source << "\"/></loopback>\n";
            continue;
        }
        // The two elements refer to each other: the audio function names the card, and the card's
        // line names the device with :00, the function's mi.
        out << "  <usb id=\"" << id << "\" vid=\"f0f1\" pid=\"" << hash.substr(12, 4) << "\" serial=\"" << hash.substr(16, 16)
            << "\">\n    <audio mi=\"00\" name=\"" << name << "\" card=\"" << card
            << "\" formats=\"48000/2/16 44100/2/16 48000/1/16 44100/1/16\"><signal type=\"pulse\" source=\"" << source
            << "\"/></audio>\n  </usb>\n"
            << "  <card id=\"" << card << "\" name=\"" << name << "\" product=\"" << name << "\">\n"
            << "    <line dst=\"wavein\" type=\"microphone\" name=\"Microphone\" device=\"" << id
            << ":00\" selected=\"1\" volume=\"0 65535 655 65535\"/>\n  </card>\n";
    }
    AddCameras(out, ids, count);
    AddMonitors(out, ids, count);
    out << "</devices>\n";
    xml = out.str();
    return true;
}

} // namespace Devices
