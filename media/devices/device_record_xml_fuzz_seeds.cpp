// Seeds of media_device_record_xml_fuzz: device records as WriteXml writes
// them, wrapped in the element the target reads (the golden card with its
// two-level crossbar chain and escaped names, a microphone, a record with
// every number -1, a chain too deep to read, a crossbar on its own), whole
// and cut short.

#include "media/devices/system_device.h"

#include "platform/win32/text.h"
#include "testing/fuzz_seeds.h"

#include <string>

namespace {

using namespace DunveyDsUtils;

CCrossbar Bar(const wchar_t* path, std::int32_t input, std::int32_t audio)
{
    CCrossbar bar;
    bar.m_strFriendlyName = L"Crossbar";
    bar.m_strDevicePath = path;
    bar.m_lXBarVidIn = input;
    bar.m_lXBarVidOut = 0;
    bar.m_lXBarVidType = 2;
    if (audio >= 0) {
        bar.m_lXBarAudIn = audio;
        bar.m_lXBarAudOut = 1;
        bar.m_lXBarAudType = 0x1001;
    }
    return bar;
}

std::string Wrapped(CDeviceBase& record, bool wrap)
{
    CString body;
    if (!record.WriteXml(body))
        return {};
    if (wrap)
        body = CString(L"<Device>\n") + body + L"</Device>\n";
    return Win32::ToUtf8(body.GetString());
}

} // namespace

int main(int argc, char** argv)
{
    using Vorlane::Testing::CutsOf;
    using Vorlane::Testing::WriteCutCopies;
    using Vorlane::Testing::WriteSeed;
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;

    CSystemDevice card(L"R&D <cam>", L"", L"\\\\?\\pci#ven_f0f2&dev_0001#7&867c2a32&0&0000#{x}\\global", nullptr,
                       kDeviceVideoPath);
    card.m_lAnalogVideoDecodeType = 0x10;
    CCrossbar chain = Bar(L"\\\\?\\pci#bar0", 0, 2);
    chain.m_pUpstream = new CCrossbar(Bar(L"\\\\?\\pci#bar1", 1, -1));
    card.SetCrossbar(chain);

    CSystemDevice mic(L"Microphone (Test Camera)", L"USB Audio \"Pro\"", L"", L"Mic", kDeviceAudio | kDeviceUnusable);
    CSystemDevice negative(L"Cam", L"", L"p", nullptr, 0xFFFFFFFFu);
    negative.m_lAnalogVideoDecodeType = -1;

    // A chain one deeper than a record may hold.
    CSystemDevice deep(L"Card", L"", L"\\\\?\\pci#card", nullptr, kDeviceVideoPath);
    CCrossbar deepChain = Bar(L"\\\\?\\pci#bar0", 0, 2);
    CCrossbar* last = &deepChain;
    for (int i = 1; i < 17; ++i)
        last = last->m_pUpstream = new CCrossbar(Bar(L"\\\\?\\pci#bar", i, -1));
    deep.SetCrossbar(deepChain);

    const std::pair<const char*, std::string> seeds[] = {
        {"card", Wrapped(card, true)},
        {"microphone", Wrapped(mic, true)},
        {"all-ones", Wrapped(negative, true)},
        {"crossbar", Wrapped(chain, false)},
        {"deep-chain", Wrapped(deep, true)},
    };
    bool ok = true;
    for (const auto& [name, text] : seeds) {
        ok &= !text.empty() && WriteSeed(folder, name, text);
        ok &= WriteCutCopies(folder / name, CutsOf(text.size()));
    }
    return ok ? 0 : 1;
}
