#pragma once
// The machine's devices as devices.xml describes them: cameras and capture
// cards with their functions, sound cards, system sound and monitors, in file
// order. Values only; which of them are present is run state (devices.h).

#include "platform/gdi/gdi_types.h"
#include "platform/win32/errors.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Devices {

enum class Kind { Usb, Dv, Hdv, Analog, Filter, Vfw, Card, Loopback, Monitor };
enum class Medium { Video, Audio };

const char* KindName(Kind kind);

// What a source plays: silence, a tone, noise, a level sequence or a script;
// Pulse: what a PulseAudio source records.
struct Signal {
    enum class Type { Silence, Tone, Noise, Level, Script, Pulse };
    Type type = Type::Silence;
    double hz = 0;
    double db = 0;
    std::vector<int> levels;
    std::string file;
    std::string source;          // Pulse: the source's name, "@DEFAULT_SOURCE@" or "@DEFAULT_MONITOR@"
};

// What a camera or monitor shows; a monitor without one shows the desktop colour.
// V4l2: what the capture node at device records.
struct Picture {
    enum class Type { Grid, Solid, Image, X11, Desktop, V4l2 };
    Type type = Type::Grid;
    std::uint32_t rgb = 0;
    std::string file;
    std::string device;          // V4l2: "/dev/videoN"
};

struct VideoFormat {
    std::string subtype;   // "YUY2", "NV12", ...
    int width = 0;
    int height = 0;
    std::vector<int> fps;  // in file order
};

struct AudioFormat {
    DWORD rate = 0;
    WORD channels = 0;
    WORD bits = 0;
};

struct WhiteBalance {
    bool present = false;
    int value = 0;
    int min = 0;
    int max = 0;
    bool automatic = false;
};

// One function of a device: its camera or its microphone.
struct Function {
    Medium medium = Medium::Video;
    std::string mi = "00";       // two hex digits
    std::wstring name;
    std::wstring className;      // the class registry's name, when it differs
    std::vector<VideoFormat> videoFormats;
    std::vector<AudioFormat> audioFormats;
    std::string card;            // audio: the sound card it records through
    Signal signal;
    Picture picture;
    WhiteBalance whiteBalance;
    bool listed = true;          // present="0" on the function
};

struct CrossbarInput {
    std::string type;            // "composite", "svideo", "tuner"
    std::string audio;           // "line", ... or empty
};

struct CardLine {
    std::string dst;             // "wavein", "speakers"
    std::string type;            // "microphone", "stereomix", ...
    std::wstring name;
    std::string device;          // "id:mi" of the function it carries, or empty
    std::string sink;            // playback: the PulseAudio sink it plays to, or empty (simulated)
    bool selected = false;
    std::wstring shortName;      // short="..."; empty when not given
    int channels = 2;
    // volume="min max step value"; hasVolume false when not given.
    bool hasVolume = false;
    long volumeMin = 0, volumeMax = 0, volumeStep = 0, volumeValue = 0;
};

struct Device {
    Kind kind = Kind::Usb;
    std::string id;
    std::string vid;             // four hex digits, lower case; empty when not given
    std::string pid;
    std::string serial;
    std::string inst;
    std::wstring name;
    std::wstring product;        // card: the mixer's product name
    bool listed = true;          // present="0|1" in the file: present at start
    std::vector<Function> functions; // mi order for usb; one video function otherwise
    std::vector<CrossbarInput> inputs;
    std::vector<CardLine> lines;
    std::string card;            // loopback
    Signal signal;               // loopback
    RECT rect{};                 // monitor
    bool primary = false;
    int dpi = 96;
    int adapter = 0;
    Picture picture;             // monitor
    int vfwIndex = -1;           // vfw
};

struct Machine {
    std::vector<Device> devices;
    std::string sha256;          // of the devices.xml text it was read from

    const Device* Find(const std::string& id) const;
};

// Limits of devices.xml.
constexpr std::size_t kMaxFileBytes = 1u << 20;
constexpr std::size_t kMaxDevices = 256;
constexpr std::size_t kMaxNameUnits = 256;

// Reads a devices.xml text. false and "line N: reason" on bad input.
bool ParseMachine(const std::string& text, Machine& machine, std::string& error);
// The machine used when <root>/devices.xml is missing or refused.
const std::string& DefaultMachineXml();
Machine DefaultMachine();

std::string Sha256Hex(const std::string& bytes);

} // namespace Devices
