// Times the XML facade against hand-written TinyXML navigation over the same
// documents, in the thread's CPU time. The raw side parses with the facade's
// settings (tab size 0: no row or column tracking). Prints per case
// raw/facade time (higher is better) and facade/raw time (lower is better).
// Exits 1 when the facade takes more than the limit times raw TinyXML's time
// in any case (1.5 unless VORLANE_XML_BENCH_LIMIT says otherwise).

#include "foundation/xml/xml_parser.h"
#include "platform/win32/text.h"

#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The calling thread's CPU time in nanoseconds. On a shared machine a wall
// clock also counts the time other programs held the core: the two-segment
// manifest's parse read 9-27 us from run to run, in CPU time 14.0-14.3 us.
double ThreadCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

using XmlParsing::CXmlParser;

volatile std::size_t g_sink; // keeps results alive

// ---- Documents -------------------------------------------------------------------

std::string Manifest(int files)
{
    // The title, the uniqueId and the Version attribute written here are what the small manifest's
    // lookups read back, so changing them changes the lengths compared.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><presentation Version=\"1.0\">\n"
                      "    <profileId>3</profileId>\n    <title>Lecture 12: Fourier series</title>\n"
                      "    <description>Week four</description>\n    <creationdate>2024-05-02 10:15:00</creationdate>\n"
                      "    <duration>5400000</duration>\n    <maxresolution>1920x1080</maxresolution>\n"
                      "    <diagnostics></diagnostics>\n    <batchSourceFile></batchSourceFile>\n"
                      "    <trimstart>0</trimstart>\n    <trimend>5400000</trimend>\n"
                      "    <isVideoUploadedByUser>0</isVideoUploadedByUser>\n    <uniqueId>7c1f</uniqueId>\n"
                      "    <folderHash>ab12</folderHash>\n    <transcriptionOption>1</transcriptionOption>\n"
                      "    <files>\n";
    // Counts from 1, so a file's order equals its 1-based position. File 2 gets type 13 and
    // fileDuration 2000; file 250 gets 250000, the value the indexed lookup has to find.
    for (int i = 1; i <= files; ++i) {
        xml += "        <file type=\"" + std::to_string(i % 2 ? 0 : 13) + "\" order=\"" + std::to_string(i)
               + "\" fileDuration=\"" + std::to_string(1000 * i) + "\" fileWidth=\"1920\" fileHeight=\"1080\" fileId=\""
               + std::to_string(i) + "\">/home/ann/Recordings/Lecture 12/segment" + std::to_string(i) + ".mp4</file>\n";
    }
    return xml + "    </files>\n</presentation>\n";
}

std::string Config(int users)
{
    // With 50 users, the lookup of user37 has to pass 36 users before it matches.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vorlaneRecorder>\n    <users>\n";
    for (int i = 1; i <= users; ++i) {
        const std::string n = std::to_string(i);
        xml += "        <user userName=\"user" + n + "\">\n            <cameraPath>/dev/video" + n
               + "</cameraPath>\n            <audioDevice name=\"Mic " + n
               + "\" gain=\"80\" />\n            <lastProfile>" + n + "</lastProfile>\n        </user>\n";
    }
    return xml + "    </users>\n    <monitorLostAudio>true</monitorLostAudio>\n    <sendUsageData>true</sendUsageData>\n"
                 "</vorlaneRecorder>\n";
}

std::string Reply()
{
    // Replies begin with the declaration, as the server writes them.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rsp stat=\"ok\">\n    <authCode>Zm9vYmFy</authCode>\n    <presentations>\n";
    // The size is tested before each entry, so the text ends up past 1 MiB by less than one entry,
    // plus the closing lines.
    for (int i = 0; xml.size() < 1024 * 1024; ++i) {
        const std::string n = std::to_string(i);
        xml += "        <presentation id=\"" + n + "\" folder=\"f" + n + "\">\n            <title>Recording " + n
               + "</title>\n            <url>https://ovanta.example/p/" + n + "</url>\n            <duration>" + n
               + "</duration>\n        </presentation>\n";
    }
    // This is the only element called name in the reply. It stands after all presentations, so a
    // search for //name has to walk nearly the whole tree.
    return xml + "    </presentations>\n    <summary><name>total</name></summary>\n</rsp>\n";
}

// ---- Raw navigation ------------------------------------------------------------

CString RawText(const TiXmlElement* e)
{
    // A null element gives an empty string, so callers can pass the result of FirstChildElement
    // unchecked. GetText also returns null when the element's first child is not text, as in an
    // empty element.
    const char* text = e ? e->GetText() : nullptr;
    return text ? Win32::FromUtf8(text) : CString();
}

// A null element and a missing attribute both give an empty string, which the indexed case turns
// into its -1.
CString RawAttribute(const TiXmlElement* e, const char* name)
{
    const char* value = e ? e->Attribute(name) : nullptr;
    return value ? Win32::FromUtf8(value) : CString();
}

// Depth first: a child is compared before its own descendants, and those before its next sibling,
// so the match returned is the first in document order. The element passed in is not compared
// itself and must not be null.
const TiXmlElement* RawFindDescendant(const TiXmlElement* e, const char* name)
{
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (std::strcmp(c->Value(), name) == 0)
            return c;
        if (const TiXmlElement* found = RawFindDescendant(c, name))
            return found;
    }
    return nullptr;
}

// ---- Timing --------------------------------------------------------------------

// Best CPU time per call of each side over batches of about 20 ms, the two
// sides taking turns so that a change in machine load affects both alike.
std::pair<double, double> Time(const std::function<long()>& rawOp, const std::function<long()>& facadeOp)
{
    // Finds how many calls fill a batch by doubling until one batch takes more than 20 ms of CPU
    // time. At 14 us a call, 1024 calls take 14.3 ms and are too few, so the answer is 2048. An
    // operation slower than 20 ms is called once per batch.
    auto calls = [](const std::function<long()>& op) {
        int n = 1;
        for (;;) {
            const double start = ThreadCpuNs();
            for (int i = 0; i < n; ++i)
                g_sink = static_cast<std::size_t>(op());
            if (ThreadCpuNs() - start > 20e6)
                return n;
            n *= 2;
        }
    };
    // The clock is read once around the whole batch, so the cost of reading it is spread over n
    // calls. The result is the mean in nanoseconds.
    auto batch = [](const std::function<long()>& op, int n) {
        const double start = ThreadCpuNs();
        for (int i = 0; i < n; ++i)
            g_sink = static_cast<std::size_t>(op());
        return (ThreadCpuNs() - start) / n;
    };
    const int rawCalls = calls(rawOp);
    const int facadeCalls = calls(facadeOp);
    // At least 7 rounds and a quarter second of each side.
    double raw = 1e30, facade = 1e30;
    const auto start = Clock::now();
    // Goes on until both conditions are met. With two batches of 30 ms a round, 7 rounds take only
    // 420 ms, so the loop stops after the ninth, at 540 ms. Wall time decides only how long to go
    // on; the figures themselves are CPU time.
    for (int round = 0; round < 7 || Clock::now() - start < std::chrono::milliseconds(500); ++round) {
        // The minimum is kept because interference, such as a cold cache, adds time to a batch, so
        // the lowest reading is the least disturbed. The start value 1e30 gives way to the first
        // batch.
        raw = std::min(raw, batch(rawOp, rawCalls));
        facade = std::min(facade, batch(facadeOp, facadeCalls));
    }
    return {raw, facade};
}

// One row of the table, with both times in nanoseconds per call. The name also decides the group:
// a case whose name starts with LoadFile or ParseUtf8 is summed up with the loads, any other with
// the lookups.
struct Result {
    std::string name;
    double raw;
    double facade;
};

std::string WriteTemp(const std::string& dir, const std::string& name, const std::string& bytes)
{
    const std::string path = dir + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

} // namespace

int main()
{
    // Fixed thresholds: otherwise glibc trims the heap after each large
    // document or not, depending on the sizes freed before, and that decides
    // a load's time more than the parser does.
    ::mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);

    const char* limitText = std::getenv("VORLANE_XML_BENCH_LIMIT");
    // Text that atof cannot read as a number becomes 0, and with a limit of 0 every case counts as
    // over.
    const double limit = limitText ? std::atof(limitText) : 1.5;

    char dirTemplate[] = "/tmp/vorlane-xml-bench-XXXXXX";
    const std::string dir = ::mkdtemp(dirTemplate) ? dirTemplate : "/tmp";

    struct Doc {
        const char* name;
        std::string bytes;
        std::string path;
    };
    // The code below picks documents by position: 0 and 1 are the manifests, 2 the config, 3 the
    // reply. A new document belongs at the end. The paths stay empty until the files are written.
    std::vector<Doc> docs = {
        {"two-segment manifest", Manifest(2), {}},
        {"500-file manifest", Manifest(500), {}},
        {"50-user Config.xml", Config(50), {}},
        {"1 MB reply", Reply(), {}},
    };
    for (size_t i = 0; i < docs.size(); ++i)
        docs[i].path = WriteTemp(dir, "doc" + std::to_string(i) + ".xml", docs[i].bytes);

    std::vector<Result> results;
    bool same = true;
    // Runs and times the case before it returns, so the lambdas may capture the caller's locals by
    // reference. The comparison also serves as one untimed warm-up call of each side.
    auto add = [&](std::string name, const std::function<long()>& raw, const std::function<long()>& facade) {
        // Both sides must find the same thing before they are compared.
        if (raw() != facade()) {
            std::fprintf(stderr, "%s: raw and facade results differ\n", name.c_str());
            same = false;
        }
        // A case whose results differ is still timed and listed; the cleared flag makes the
        // program exit with 1 at the end.
        const auto [rawNs, facadeNs] = Time(raw, facade);
        results.push_back({std::move(name), rawNs, facadeNs});
    };

    // Loads.
    for (const Doc& doc : docs) {
        // Converted outside the lambda, so the facade is not charged for turning the path into
        // wide characters.
        const CString widePath = Win32::FromUtf8(doc.path);
        // Each call builds and destroys its own document or parser, so allocating and freeing the
        // tree is part of the time on both sides.
        add(std::string("LoadFile, ") + doc.name,
            [&]() -> long {
                TiXmlDocument d;
                d.SetTabSize(0);
                d.LoadFile(doc.path.c_str());
                return d.RootElement() != nullptr;
            },
            [&]() -> long {
                CXmlParser p;
                p.LoadFile(widePath);
                return p.GetRootElement() != nullptr;
            });
        add(std::string("ParseUtf8, ") + doc.name,
            [&]() -> long {
                TiXmlDocument d;
                d.SetTabSize(0);
                d.Parse(doc.bytes.c_str());
                return d.RootElement() != nullptr;
            },
            [&]() -> long {
                CXmlParser p;
                p.ParseUtf8(doc.bytes);
                return p.GetRootElement() != nullptr;
            });
    }
    {
        // LoadFile on one parser, cleared between runs.
        CXmlParser p;
        const CString widePath = Win32::FromUtf8(docs[1].path);
        // Only the facade side reuses its object here; the raw side still builds a new document
        // each time. The parser is declared outside the lambda so that its state carries over from
        // call to call.
        add("LoadFile after Clear, 500-file manifest",
            [&]() -> long {
                TiXmlDocument d;
                d.SetTabSize(0);
                d.LoadFile(docs[1].path.c_str());
                return d.RootElement() != nullptr;
            },
            [&]() -> long {
                // On the first call the parser is still empty; from then on this drops the tree of
                // the run before, and that cost is part of the time.
                p.Clear();
                p.LoadFile(widePath);
                return p.GetRootElement() != nullptr;
            });
    }

    // Lookups.
    CXmlParser small, large, config, reply;
    // These parsers own the trees that the raw pointers below point into, so none of them may be
    // cleared, loaded again or destroyed before the last lookup has run.
    small.ParseUtf8(docs[0].bytes);
    large.ParseUtf8(docs[1].bytes);
    config.ParseUtf8(docs[2].bytes);
    reply.ParseUtf8(docs[3].bytes);
    // The raw lookups walk the facade's own trees: a walk over a large tree
    // is bound by memory, and two copies of a tree lie differently in it.
    const TiXmlElement* rawSmall = small.GetRootElement();
    const TiXmlElement* rawLarge = large.GetRootElement();
    const TiXmlElement* rawConfig = config.GetRootElement();
    const TiXmlElement* rawReply = reply.GetRootElement();

    // Built once here, so that a lookup's time does not include making the path string.
    const CString titlePath = L"/presentation/title";
    const CString versionPath = L"/presentation/@Version";
    const CString uniqueIdPath = L"/presentation/uniqueId/text()";
    const CString userPath = L"/vorlaneRecorder/users/user[@userName='user37']/cameraPath";
    const CString authPath = L"/rsp/authCode/text()";
    const CString namePath = L"//name";

    // The lookups of text return the length of the string found, which is what the two sides are
    // compared by. Here it is 26, for "Lecture 12: Fourier series".
    add("element text, manifest",
        [&]() -> long { return RawText(rawSmall->FirstChildElement("title")).GetLength(); },
        [&]() -> long {
            CString v;
            small.GetValue(titlePath, v);
            return v.GetLength();
        });
    // The root is the presentation element itself, so the raw side reads the attribute without any
    // step down. The value "1.0" gives 3.
    add("@attr, manifest",
        [&]() -> long { return RawAttribute(rawSmall, "Version").GetLength(); },
        [&]() -> long {
            CString v;
            small.GetValue(versionPath, v);
            return v.GetLength();
        });
    add("text(), manifest",
        [&]() -> long { return RawText(rawSmall->FirstChildElement("uniqueId")).GetLength(); },
        [&]() -> long {
            CString v;
            small.GetValue(uniqueIdPath, v);
            return v.GetLength();
        });
    // authCode is the root's first child, so this shows what a short lookup costs in a large
    // document, in contrast to the search for //name.
    add("text(), 1 MB reply",
        [&]() -> long { return RawText(rawReply->FirstChildElement("authCode")).GetLength(); },
        [&]() -> long {
            CString v;
            reply.GetValue(authPath, v);
            return v.GetLength();
        });
    add("GetIndexedIntAttribute [250], 500-file manifest",
        [&]() -> long {
            const TiXmlElement* file = rawLarge->FirstChildElement("files")->FirstChildElement("file");
            // The index is 1-based: starting from the first file, 249 steps lead to number 250.
            // The loop stops early if the siblings run out, and file is then null.
            for (int i = 1; i < 250 && file; ++i)
                file = file->NextSiblingElement("file");
            const CString v = RawAttribute(file, "fileDuration");
            // A missing value gives -1, the same number that is passed to the facade's call. Both
            // sides should return 250000.
            return v.IsEmpty() ? -1 : std::wcstol(v.GetString(), nullptr, 10);
        },
        [&]() -> long {
            int v = 0;
            large.GetIndexedIntAttribute("/presentation/files/file", 250, "fileDuration", -1, v);
            return v;
        });
    add("[@key='K'], 50-user Config.xml",
        [&]() -> long {
            const TiXmlElement* user = rawConfig->FirstChildElement("users")->FirstChildElement("user");
            // Compares user by user, as the predicate in userPath asks, and stops at the 37th.
            // Without a match user ends up null, and RawText makes that an empty string.
            for (; user; user = user->NextSiblingElement("user")) {
                const char* name = user->Attribute("userName");
                if (name && std::strcmp(name, "user37") == 0)
                    break;
            }
            return RawText(user ? user->FirstChildElement("cameraPath") : nullptr).GetLength();
        },
        [&]() -> long {
            CString v;
            config.GetValue(userPath, v);
            return v.GetLength();
        });
    // The raw side visits every presentation and its children before it reaches the summary, where
    // the text "total" gives 5.
    add("//name, 1 MB reply",
        [&]() -> long { return RawText(RawFindDescendant(rawReply, "name")).GetLength(); },
        [&]() -> long {
            CString v;
            reply.GetValue(namePath, v);
            return v.GetLength();
        });

    std::filesystem::remove_all(dir);

    // Starts from the comparison of results, so a mismatch fails the run even when all times are
    // within the limit.
    bool within = same;
    double lowestLoad = 1e30, lowestLookup = 1e30;
    std::printf("%-48s %14s %14s %10s %10s\n", "case", "raw ns", "facade ns", "raw/facade", "facade/raw");
    for (const Result& r : results) {
        const double ratio = r.raw / r.facade;
        // With a limit of 1.5 and 14 us raw, a facade time of 21 us still passes and 22 us does
        // not. The ratio printed for 21 us is 0.67.
        const bool ok = r.facade <= limit * r.raw;
        within = within && ok;
        // rfind with position 0 can match only at the start, so this is a prefix test. "LoadFile
        // after Clear" counts as a load too.
        const bool load = r.name.rfind("LoadFile", 0) == 0 || r.name.rfind("ParseUtf8", 0) == 0;
        // A reference, so the next line updates the minimum of the group the case belongs to.
        double& lowest = load ? lowestLoad : lowestLookup;
        lowest = std::min(lowest, ratio);
        std::printf("%-48s %14.1f %14.1f %10.2f %10.2f%s\n", r.name.c_str(), r.raw, r.facade, ratio, r.facade / r.raw,
                    ok ? "" : "  over");
    }
    std::printf("raw/facade: raw TinyXML time / facade time, higher is better; facade/raw: the facade's time as a "
                "share of raw TinyXML's, lower is better\n");
    std::printf("limit %.2f: %s\n", limit, within ? "all within" : "exceeded");
    std::printf("ratio %.2f raw TinyXML time / facade time, lowest of the lookups (aim 1.00)\n", lowestLookup);
    std::printf("ratio %.2f raw TinyXML time / facade time, lowest of the loads (aim 1.00)\n", lowestLoad);
    return within ? 0 : 1;
}
