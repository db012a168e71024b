/*
 * Checks ParseMachine, which turns devices XML into a Machine, from both sides: good documents
 * must give the expected fields, and bad ones must be refused with a useful error. Most tests
 * build their text by putting a fragment inside Wrap, while the every-kind test reads a file from
 * disk. Refusals run as tables of BadCase rows, each parsed into a fresh Machine that has to stay
 * empty. DefaultMachine is checked as well, without any XML.
 */
#include "platform/devices/model.h"
#include "platform/devices/testing/devices_test_api.h"

#include <gtest/gtest.h>


namespace {

using namespace Devices;

std::string Read(const std::string& path) { return Devices::Test::ReadFileText(path); }

std::string Wrap(const std::string& body) { return "<devices version=\"1\">\n" + body + "\n</devices>\n"; }

TEST(MachineXml, ReadsEveryKindInFileOrder)
{
    Machine m;
    std::string error;
    // ASSERT rather than EXPECT, because the checks below index into m.devices, and a refused file
    // leaves that list empty.
    ASSERT_TRUE(ParseMachine(Read(VORLANE_DEVICES_EVERY_KIND), m, error)) << error;
    std::vector<std::string> ids;
    for (const Device& d : m.devices)
        ids.push_back(d.id);
    // The later checks pick devices by position in this list, for example 3 is hdv1, 4 is tv and 6
    // is vfw0. A device added to the middle of the file moves those indexes too.
    EXPECT_EQ(ids, (std::vector<std::string>{"cam", "web2", "dv1", "hdv1", "tv", "filt", "vfw0", "c1", "sys", "m1", "m2"}));
    const Device& cam = m.devices[0];
    ASSERT_EQ(cam.functions.size(), 2u);
    EXPECT_EQ(cam.functions[1].card, "c1");
    EXPECT_EQ(cam.functions[1].signal.type, Signal::Type::Tone);
    EXPECT_DOUBLE_EQ(cam.functions[1].signal.hz, 440);
    EXPECT_TRUE(cam.functions[0].whiteBalance.automatic);
    EXPECT_EQ(cam.functions[0].videoFormats[0].fps, (std::vector<int>{30, 15}));
    // A device marked as not present is still parsed and keeps its place in the list; only its
    // listed flag is cleared.
    EXPECT_FALSE(m.devices[3].listed) << "present=\"0\"";
    EXPECT_EQ(m.devices[4].inputs.size(), 2u);
    EXPECT_EQ(m.devices[6].vfwIndex, 0);
    EXPECT_EQ(m.devices[1].functions[0].picture.rgb, 0x204080u);
    EXPECT_EQ(m.devices[10].picture.type, Picture::Type::X11);
    // A SHA-256 digest has 32 bytes, which makes 64 characters in hex. Only the length is
    // compared, so editing the file doesn't break this check.
    EXPECT_EQ(m.sha256.size(), 64u);
}

// The audio function is written first with mi 02 and the video second with mi 00, yet the video
// must come out at index 0. Functions are therefore ordered by mi, whereas devices keep their file
// order.
TEST(MachineXml, KeepsFunctionsInMiOrder)
{
    Machine m;
    std::string error;
    ASSERT_TRUE(ParseMachine(Wrap(R"(<usb id="a"><audio mi="02" name="Mic"/><video mi="00" name="Cam"/></usb>)"), m,
                             error))
        << error;
    EXPECT_EQ(m.devices[0].functions[0].mi, "00");
    EXPECT_EQ(m.devices[0].functions[1].mi, "02");
}

TEST(MachineXml, DefaultMachineHasCameraMicrophoneCardLoopbackAndMonitor)
{
    const Machine m = DefaultMachine();
    ASSERT_EQ(m.devices.size(), 5u);
    const Device& cam = *m.Find("cam");
    ASSERT_EQ(cam.functions[0].videoFormats.size(), 3u);
    EXPECT_EQ(cam.functions[0].videoFormats[2].subtype, "NV12");
    EXPECT_EQ(m.Find("c1")->lines.size(), 3u);
    EXPECT_EQ(m.Find("sys")->kind, Kind::Loopback);
    EXPECT_EQ(m.Find("m1")->rect.right, 1920);
}

// One refused document: what labels the row in failure output, text is the whole document
// including its root element, and reason is a substring the error must contain, so the full
// wording may change around it.
struct BadCase {
    const char* what;
    std::string text;
    const char* reason;   // part of the error
};

TEST(MachineXml, RefusesBadFilesNamingLineAndReason)
{
    // Some rows turn on small details. The truncated text keeps 22 characters of header and 18 of
    // body, so it ends right after "<video". The size 46x32 is even both ways, so it is refused
    // for being small, under the same message as an odd width. Tabs and newlines are written as
    // &#9; and &#10; because an XML parser turns raw ones in attributes into spaces. The path
    // /dev/../etc/shadow starts with /dev/, so a prefix test alone would accept it. The version
    // row skips Wrap, which always writes version 1.
    const std::vector<BadCase> cases = {
        {"unknown attribute", Wrap(R"(<usb id="a" colour="red"><video mi="00" name="C"/></usb>)"), "line 2: unknown attribute 'colour'"},
        {"unknown element", Wrap(R"(<speaker id="a"/>)"), "unknown element <speaker>"},
        {"duplicate id", Wrap("<filter id=\"a\" name=\"A\"/>\n<filter id=\"a\" name=\"B\"/>"), "line 3: duplicate id 'a'"},
        {"bad vid", Wrap(R"(<usb id="a" vid="f0g0"><video mi="00" name="C"/></usb>)"), "'vid' must be 4 hex digits"},
        {"odd size", Wrap(R"(<dv id="a" name="D"><format subtype="YUY2" size="641x480" fps="30"/></dv>)"), "size must be even"},
        {"too small", Wrap(R"(<dv id="a" name="D"><format subtype="YUY2" size="46x32" fps="30"/></dv>)"), "size must be even"},
        {"fps", Wrap(R"(<dv id="a" name="D"><format subtype="YUY2" size="640x480" fps="241"/></dv>)"), "fps"},
        {"unknown signal", Wrap(R"(<usb id="a"><audio mi="00" name="M" signal="whistle 3"/></usb>)"), "unknown signal"},
        {"id with a path", Wrap(R"(<filter id="a#b" name="A"/>)"), "bad id"},
        {"name with control", Wrap("<filter id=\"a\" name=\"A&#9;B\"/>"), "control character"},
        {"serial with a slash", Wrap(R"(<usb id="a" serial="5a\1"><video mi="00" name="C"/></usb>)"), "serial"},
        {"mi not hex", Wrap(R"(<usb id="a"><video mi="0x" name="C"/></usb>)"), "'mi'"},
        {"card unknown", Wrap(R"(<usb id="a"><audio mi="00" name="M" card="zz"/></usb>)"), "unknown card 'zz'"},
        {"truncated", Wrap(R"(<usb id="a"><video mi="00" name="C"/></usb>)").substr(0, 40), "line"},
        {"version", "<devices version=\"2\"/>", "unknown version"},
        {"signal of another type", Wrap(R"(<usb id="a"><audio mi="00" name="M"><signal type="alsa" source="x"/></audio></usb>)"),
         "signal type must be 'pulse'"},
        {"signal without a source", Wrap(R"(<usb id="a"><audio mi="00" name="M"><signal type="pulse"/></audio></usb>)"),
         "missing attribute 'source'"},
        {"source with a control", Wrap("<usb id=\"a\"><audio mi=\"00\" name=\"M\"><signal type=\"pulse\" source=\"a&#10;b\"/></audio></usb>"),
         "control characters"},
        {"two signals", Wrap(R"(<loopback id="l" card="c"><signal type="pulse" source="a"/><signal type="pulse" source="b"/></loopback>)"),
         "unknown element in <loopback>"},
        {"a sink on a recording line", Wrap(R"(<card id="c" name="C"><line dst="wavein" type="line" name="L" sink="s"/></card>)"),
         "only a playback line may name a sink"},
        {"an empty sink", Wrap(R"(<card id="c" name="C"><line dst="speakers" type="speakers" name="S" sink=""/></card>)"),
         "'sink' must be"},
        {"a sink with a control", Wrap("<card id=\"c\" name=\"C\"><line dst=\"speakers\" type=\"speakers\" name=\"S\" sink=\"a&#10;b\"/></card>"),
         "control characters"},
        {"two MiB", Wrap("<!--" + std::string(2u << 20, 'x') + "-->"), "larger than 1 MiB"},
        {"camera node outside /dev", Wrap(R"(<usb id="a"><video mi="00" name="C"><picture type="v4l2" device="/tmp/video0"/></video></usb>)"),
         "device node under /dev/"},
        {"camera node climbing out of /dev", Wrap(R"(<usb id="a"><video mi="00" name="C"><picture type="v4l2" device="/dev/../etc/shadow"/></video></usb>)"),
         "device node under /dev/"},
        {"camera node of a relative path", Wrap(R"(<usb id="a"><video mi="00" name="C"><picture type="v4l2" device="video0"/></video></usb>)"),
         "device node under /dev/"},
        {"camera picture of another type", Wrap(R"(<usb id="a"><video mi="00" name="C"><picture type="grid" device="/dev/video0"/></video></usb>)"),
         "picture type must be 'v4l2'"},
        {"camera picture without a node", Wrap(R"(<usb id="a"><video mi="00" name="C"><picture type="v4l2"/></video></usb>)"),
         "missing attribute 'device'"},
        {"camera with two pictures", Wrap(R"(<usb id="a"><video mi="00" name="C" picture="grid"><picture type="v4l2" device="/dev/video0"/></video></usb>)"),
         "a camera has one picture"},
        {"camera with two nodes", Wrap(R"(<usb id="a"><video mi="00" name="C"><picture type="v4l2" device="/dev/video0"/><picture type="v4l2" device="/dev/video1"/></video></usb>)"),
         "a camera has one picture"},
        {"node on a microphone", Wrap(R"(<usb id="a"><audio mi="00" name="M"><picture type="v4l2" device="/dev/video0"/></audio></usb>)"),
         "unknown element"},
    };
    for (const BadCase& c : cases) {
        Machine m;
        std::string error;
        // EXPECT lets the remaining rows run after a failure, and the label says which row it was.
        EXPECT_FALSE(ParseMachine(c.text, m, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        // With a start position of 0, rfind can match only at the very beginning, so this means
        // "starts with". Even the size limit has to report a line.
        EXPECT_EQ(error.rfind("line ", 0), 0u) << c.what << ": " << error;
        // A refusal must leave no partial result. In the duplicate id row the first filter is
        // valid, yet it must not appear in the machine.
        EXPECT_TRUE(m.devices.empty()) << c.what;
    }
}

// Source names must be stored exactly as written, including PulseAudio's @DEFAULT_SOURCE@. The
// microphone also names card c before that card is declared, so card references have to be
// resolved after the whole document is read.
TEST(MachineXml, SoundSourcesMayRecordPulseAudioSources)
{
    Machine m;
    std::string error;
    ASSERT_TRUE(ParseMachine(Wrap(R"(<usb id="a"><audio mi="00" name="M" card="c"><signal type="pulse" source="@DEFAULT_SOURCE@"/></audio></usb>
  <card id="c" name="C"/>
  <loopback id="l" card="c"><signal type="pulse" source="alsa_output.pci-0000_00_1f.3.analog-stereo.monitor"/></loopback>)"),
                             m, error))
        << error;
    EXPECT_EQ(m.devices[0].functions[0].signal.type, Signal::Type::Pulse);
    EXPECT_EQ(m.devices[0].functions[0].signal.source, "@DEFAULT_SOURCE@");
    EXPECT_EQ(m.devices[2].signal.type, Signal::Type::Pulse);
    EXPECT_EQ(m.devices[2].signal.source, "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor");
}

// A camera that records a node may leave out its formats, and the list then stays empty instead of
// being filled with defaults. The second camera puts a format before the picture and uses a node
// in a subdirectory of /dev.
TEST(MachineXml, CamerasMayRecordCaptureNodesWithOrWithoutListedFormats)
{
    Machine m;
    std::string error;
    ASSERT_TRUE(ParseMachine(Wrap(R"(<usb id="a"><video mi="00" name="C"><picture type="v4l2" device="/dev/video0"/></video></usb>
  <usb id="b"><video mi="00" name="D"><format subtype="YUY2" size="640x480" fps="30"/><picture type="v4l2" device="/dev/v4l/by-id/usb-cam-video-index0"/></video></usb>)"),
                             m, error))
        << error;
    EXPECT_EQ(m.devices[0].functions[0].picture.type, Picture::Type::V4l2);
    EXPECT_EQ(m.devices[0].functions[0].picture.device, "/dev/video0");
    EXPECT_TRUE(m.devices[0].functions[0].videoFormats.empty());
    EXPECT_EQ(m.devices[1].functions[0].picture.device, "/dev/v4l/by-id/usb-cam-video-index0");
    EXPECT_EQ(m.devices[1].functions[0].videoFormats.size(), 1u);
}

TEST(MachineXml, PlaybackLinesMayPlayToPulseAudioSinks)
{
    Machine m;
    std::string error;
    ASSERT_TRUE(ParseMachine(Wrap(R"(<card id="c" name="C">
    <line dst="speakers" type="speakers" name="Speakers" sink="alsa_output.pci-0000_00_1f.3.analog-stereo"/>
    <line dst="headphones" type="headphones" name="Headphones"/>
  </card>)"),
                             m, error))
        << error;
    EXPECT_EQ(m.devices[0].lines[0].sink, "alsa_output.pci-0000_00_1f.3.analog-stereo");
    // A line without the attribute gets an empty sink. Since a written sink="" is refused, an
    // empty string here can only mean that no sink was named.
    EXPECT_EQ(m.devices[0].lines[1].sink, "");
}

TEST(MachineXml, RefusesMoreThan256Devices)
{
    std::string body;
    // The loop makes f0 to f256, one device over the limit. The ids must differ, or the duplicate
    // id check could refuse the text first.
    for (int i = 0; i < 257; ++i)
        body += "<filter id=\"f" + std::to_string(i) + "\" name=\"F\"/>\n";
    Machine m;
    std::string error;
    EXPECT_FALSE(ParseMachine(Wrap(body), m, error));
    EXPECT_NE(error.find("more than 256"), std::string::npos) << error;
}

// Text cut inside a UTF-8 sequence is refused, read within its bytes
// (platform_devices_xml_fuzz_memcheck replays such a file under
// valgrind); nesting no devices.xml has is refused before it is parsed.
TEST(MachineXml, RefusesTextCutInsideAUtf8SequenceAndNestingTooDeep)
{
    // The text stops inside an open name attribute, so each row's bytes are the last thing the
    // parser sees. The \xC3\xA9 pair is a complete character. A hex escape runs on through every
    // following hex digit, so it matters that the next letter is r; a letter from a to f would
    // need a split literal.
    const std::string head = "<devices version=\"1\">\n  <filter id=\"a\" name=\"Cam\xC3\xA9ra ";
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<x>";
    const std::vector<BadCase> cases = {
        {"two-byte lead", head + "\xC3", "line"},
        {"three-byte sequence cut after two", head + "\xE2\x80", "line"},
        {"four-byte lead in a text", "<devices version=\"1\">\n  <!-- a comment -->\n  \xF0", "line"},
        {"nested 300 deep", Wrap(deep), "line 1: elements nested deeper than 256"},
    };
    for (const BadCase& c : cases) {
        Machine m;
        std::string error;
        EXPECT_FALSE(ParseMachine(c.text, m, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(m.devices.empty()) << c.what;
    }
}

} // namespace
