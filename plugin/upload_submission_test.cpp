#include "plugin/upload_submission.h"

#include "foundation/xml/qvx_xml_string.h"

#include "platform/mf/file/media_test_support.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

RecordMetaData SampleMetaData()
{
    RecordMetaData m;
    m.userName = L"ann";
    m.displayName = L"Ann & Bob <QA>";
    m.email = L"ann+qa@example.com";
    m.title = L"R&amp;D &lt;1&gt;";
    m.description = L"First line &quot;quoted&quot;";
    m.creationDate = L"2026-12-15 23:59:01 +0100";
    return m;
}

CStringArray Files(std::initializer_list<CString> paths)
{
    CStringArray files;
    for (const CString& p : paths)
        files.Add(p);
    return files;
}

// Produced files movie.mp4 (720x576 at a pixel aspect of 4:3, 90.9 s),
// notes.XML and meta.xmp, probed for real, give the golden job text.
TEST(UploadSubmission, TheJobOfAProbedProductionEqualsTheGoldenText)
{
    const fs::path folder = fs::path(std::getenv("VORLANE_ROOT")) / "R&D <1>";
    fs::create_directories(folder);
    const fs::path movie = folder / "movie.mp4";
    ASSERT_EQ(MediaTesting::RunProgram({VORLANE_FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "color=c=gray:size=720x576:rate=10:duration=90.9", "-vf", "setsar=4/3",
                                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                        movie.string()}),
              0);
    auto probed = MediaTesting::Probe(movie);
    ASSERT_EQ(probed["streams.stream.0.width"], "720");
    ASSERT_EQ(probed["streams.stream.0.sample_aspect_ratio"], "4:3");
    ASSERT_NEAR(std::stod(probed["format.duration"]), 90.9, 0.01);
    std::ofstream(folder / "notes.XML") << "<notes/>";
    std::ofstream(folder / "meta.xmp") << "<x:xmpmeta/>";

    const CString root = Win32::FromUtf8(folder.string());
    const CRecordFileArray items =
        BuildRecordFileArray(Files({root + L"/movie.mp4", root + L"/notes.XML", root + L"/meta.xmp"}));
    const CString job = BuildUploadJobText(L"code&1", L"", L"42", items, SampleMetaData(),
                                           L"OS: Linux &amp; X11", L"Tue Dec 15 23:59:30 2026");

    std::string expected = ReadFile(fs::path(VORLANE_PLUGIN_TESTDATA) / "upload_job.golden");
    CString escapedRoot = root;
    QVXXmlString::Escape(escapedRoot);
    for (std::size_t at; (at = expected.find("{folder}")) != std::string::npos;)
        expected.replace(at, 8, Win32::ToUtf8(escapedRoot));
    EXPECT_EQ(Win32::ToUtf8(job), expected);
}

TEST(UploadSubmission, ListsFilesLastFirstTypedByTheirExtension)
{
    const struct {
        const char* name;
        CString path;
        bool probed;  // the probe answers
        double seconds;
        int type, duration, width, height;
    } cases[] = {
        {"xml in any case", L"/p/Notes.Xml", true, 5, kRecordFileXml, 0, 0, 0},
        {"xmp", L"/p/meta.XMP", true, 5, kRecordFileXmp, 0, 0, 0},
        {"cut to whole seconds", L"/p/a.mp4", true, 12.7, kRecordFileMedia, 12000, 320, 240},
        {"under a second", L"/p/b.wmv", true, 0.4, kRecordFileMedia, 0, 320, 240},
        {"probe failed", L"/p/c.avi", false, 9, kRecordFileMedia, 0, 0, 0},
        {"no extension", L"/p.xml/movie", true, 90.9, kRecordFileMedia, 90000, 320, 240},
        {"no number", L"/p/d.mp4", true, std::nan(""), kRecordFileMedia, 0, 320, 240},
        {"beyond 32 bits", L"/p/e.mp4", true, 1e12, kRecordFileMedia, 2147483000, 320, 240},
    };
    CStringArray files;
    for (const auto& c : cases)
        files.Add(c.path);
    std::vector<CString> askedFor;
    const CRecordFileArray items = BuildRecordFileArray(files, [&](const CString& path, int& w, int& h, double& s) {
        askedFor.push_back(path);
        for (const auto& c : cases) {
            if (c.path == path) {
                w = 320;
                h = 240;
                s = c.seconds;
                return c.probed;
            }
        }
        return false;
    });
    ASSERT_EQ(items.GetSize(), static_cast<INT_PTR>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const CRecordFileArrayItem& item = items[static_cast<INT_PTR>(std::size(cases) - 1 - i)];
        EXPECT_EQ(item.path, c.path);
        EXPECT_EQ(item.type, c.type);
        EXPECT_EQ(item.order, 0);
        EXPECT_EQ(item.duration, c.duration);
        EXPECT_EQ(item.width, c.width);
        EXPECT_EQ(item.height, c.height);
    }
    EXPECT_EQ(askedFor.size(), std::size(cases) - 2) << "xml and xmp files are not probed";
}

// The media values come from the first media item; a list without one gives
// 0s, an empty token user name falls back to the escaped display name.
TEST(UploadSubmission, TakesItsMediaValuesFromTheFirstMediaFile)
{
    CRecordFileArray items;
    items.Add({L"/p/meta.xmp", kRecordFileXmp, 0, 0, 0, 0});
    items.Add({L"/p/second.mp4", kRecordFileMedia, 0, 4000, 640, 360});
    items.Add({L"/p/first.mp4", kRecordFileMedia, 0, 90000, 960, 576});
    const struct {
        const char* name;
        CRecordFileArray files;
        CString tokenUser;
        std::vector<std::string> parts;
    } cases[] = {
        {"first media item", items, L"jo",
         {"<userName>jo</userName>", "<duration>4000</duration>", "<maxresolution>640x360</maxresolution>",
          "<trimend>4000</trimend>",
          "<file type=\"12\" order=\"0\" fileDuration=\"4000\" fileWidth=\"640\" fileHeight=\"360\" fileId=\"-1\">"
          "/p/meta.xmp</file>",
          "<presenterName>Ann &amp; Bob &lt;QA&gt;</presenterName>"}},
        {"no media item", [] {
             CRecordFileArray xmlOnly;
             xmlOnly.Add({L"/p/notes.xml", kRecordFileXml, 0, 0, 0, 0});
             return xmlOnly;
         }(), L"",
         {"<userName>Ann &amp; Bob &lt;QA&gt;</userName>", "<duration>0</duration>",
          "<maxresolution>0x0</maxresolution>", "<trimend>0</trimend>",
          "<file type=\"1\" order=\"0\" fileDuration=\"0\" fileWidth=\"0\" fileHeight=\"0\" fileId=\"-1\">"
          "/p/notes.xml</file>"}},
        {"empty list", CRecordFileArray(), L"", {"<duration>0</duration>", "<files>\n</files>\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string job = Win32::ToUtf8(
            BuildUploadJobText(L"code", c.tokenUser, L"-1", c.files, SampleMetaData(), L"", L"date"));
        for (const std::string& part : c.parts)
            EXPECT_NE(job.find(part), std::string::npos) << part << "\n" << job;
    }
}

TEST(UploadSubmission, DatesTheJobInEnglishLocalTime)
{
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    const struct {
        const char* zone;
        const char* date;
    } cases[] = {
        {"UTC", "Tue Dec 15 23:59:01 2026"},
        {"Europe/Berlin", "Wed Dec 16 00:59:01 2026"},
        {"America/New_York", "Tue Dec 15 18:59:01 2026"},
    };
    const std::time_t when = 1797379141; // 2026-12-15 23:59:01 UTC
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(FormatJobDate(when), Win32::FromUtf8(c.date));
    }
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
