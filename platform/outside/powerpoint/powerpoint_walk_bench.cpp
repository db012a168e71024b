// Walks a 40-shape slide as the recorder's slide queries do (position and
// size, animation, table cells, text frames, charts, groups, hyperlinks,
// alternative texts; then title, notes and transition), once through vtable
// proxies from another process (the host started by COM) and once over the
// same objects made in this process. Prints milliseconds per walk and the
// ratios; the aim is a cross-process walk within 66 ms (a frame at 15 fps).
// VORLANE_BENCH_WALKS sets the number of walks (default 50).

#include "platform/outside/powerpoint/host/model_base.h"
#include "platform/outside/powerpoint/powerpoint.h"

#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"
#include "testing/powerpoint_host_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace PowerPoint;
using Clock = std::chrono::steady_clock;

// The counts add up to 40 top-level shapes: 1 title, 29 text boxes, 4 tables, 2 charts, 2 groups
// and 2 pictures. Table cells, group members and the notes shape come on top of these. A change to
// a loop bound changes the load, and with it the "40-shape" label that main prints.
std::string Deck()
{
    std::string xml = "<presentation name=\"Bench\" width=\"720\" height=\"540\"><slide>"
                      "<shape kind=\"title\" text=\"A slide of forty shapes\"/>";
    // Lefts run from 0 to 560 in steps of 20, so the last box ends at 660, still inside the 720
    // wide slide. Every seventh box (0, 7, 14, 21, 28) carries the animate mark.
    for (int i = 0; i < 29; ++i)
        xml += "<shape text=\"Text box " + std::to_string(i) + "\" left=\"" + std::to_string(i * 20) +
               "\" top=\"100\" width=\"100\" height=\"40\"" + (i % 7 == 0 ? " animate=\"1\"" : "") + "/>";
    for (int i = 0; i < 4; ++i)
        xml += "<shape kind=\"table\" rows=\"2\" columns=\"2\"><cell text=\"a\"/><cell text=\"b\"/>"
               "<cell text=\"c\"/><cell text=\"d\"/></shape>";
    for (int i = 0; i < 2; ++i)
        xml += "<shape kind=\"chart\"><chart title=\"Chart\"><series name=\"S\"><point label=\"1\"/><point/>"
               "</series><axis type=\"1\" title=\"X\"/><axis type=\"2\"/></chart></shape>";
    for (int i = 0; i < 2; ++i)
        xml += "<shape kind=\"group\"><shape text=\"g1\"/><shape text=\"g2\"/><shape text=\"g3\"/></shape>";
    for (int i = 0; i < 2; ++i)
        xml += "<shape kind=\"picture\" alt=\"Picture\" click=\"http://example.org/\"/>";
    xml += "<notes><shape text=\"Notes\"/></notes></slide></presentation>";
    return xml;
}

// Takes ownership of the string: it is copied and then freed, so a caller must not use it again.
// Null gives an empty result, which lets callers pass on a BSTR that a failed getter never set.
// The length comes from the BSTR itself, not from a search for a terminator.
std::wstring Take(BSTR text)
{
    std::wstring value(text ? text : L"", SysStringLen(text));
    SysFreeString(text);
    return value;
}

std::wstring FrameText(Shape* shape)
{
    CComPtr<TextFrame> frame;
    CComPtr<TextRange> range;
    BSTR text = nullptr;
    // Success alone is not enough: a getter may succeed and still hand back null, so each pointer
    // is tested before the next call goes through it. On any break in the chain the text stays
    // null and the result is empty.
    if (SUCCEEDED(shape->get_TextFrame(&frame)) && frame && SUCCEEDED(frame->get_TextRange(&range)) && range)
        range->get_Text(&text);
    return Take(text);
}

std::wstring ShapeText(Shape* shape);

std::wstring ChartText(Shape* shape)
{
    std::wstring text;
    CComPtr<Chart> chart;
    CComPtr<SeriesCollection> all;
    VARIANT_BOOL has = 0;
    LONG count = 0;
    if (FAILED(shape->get_Chart(&chart)) || !chart)
        return text;
    if (SUCCEEDED(chart->get_HasTitle(&has)) && has) {
        CComPtr<ChartTitle> title;
        BSTR value = nullptr;
        if (SUCCEEDED(chart->get_ChartTitle(&title)) && title)
            title->get_Text(&value);
        text += Take(value);
    }
    // Collections count from 1, hence the loops from 1 to count inclusive.
    if (SUCCEEDED(chart->get_SeriesCollection(&all)) && all && SUCCEEDED(all->get_Count(&count)))
        for (LONG s = 1; s <= count; ++s) {
            CComPtr<Series> series;
            CComPtr<Points> points;
            BSTR name = nullptr;
            LONG pointCount = 0;
            // A series that can't be fetched is left out, and the rest are still read.
            if (FAILED(all->Item(CComVariant(s), &series)) || !series)
                continue;
            series->get_Name(&name);
            text += L" " + Take(name);
            if (SUCCEEDED(series->get_Points(&points)) && points && SUCCEEDED(points->get_Count(&pointCount)))
                for (LONG p = 1; p <= pointCount; ++p) {
                    CComPtr<Point> point;
                    VARIANT_BOOL labelled = 0;
                    // An unlabelled point costs two calls (Item and HasDataLabel), a labelled one
                    // four, since the label object and its text are fetched only when the flag is
                    // set.
                    if (SUCCEEDED(points->Item(p, &point)) && point && SUCCEEDED(point->get_HasDataLabel(&labelled)) &&
                        labelled) {
                        CComPtr<DataLabel> label;
                        BSTR value = nullptr;
                        if (SUCCEEDED(point->get_DataLabel(&label)) && label)
                            label->get_Text(&value);
                        text += L" " + Take(value);
                    }
                }
        }
    // Both axes are asked whether they have a title, but the title object is fetched only for one
    // that says yes. In the deck only the axis of type 1 is given a title.
    for (LONG type : {xlValue, xlCategory}) {
        CComPtr<Axis> axis;
        VARIANT_BOOL titled = 0;
        if (SUCCEEDED(chart->Axes(type, &axis)) && axis && SUCCEEDED(axis->get_HasTitle(&titled)) && titled) {
            CComPtr<AxisTitle> title;
            BSTR value = nullptr;
            if (SUCCEEDED(axis->get_AxisTitle(&title)) && title)
                title->get_Text(&value);
            text += L" " + Take(value);
        }
    }
    return text;
}

// Gathers the text of one shape and calls itself for table cells and group members, so each nested
// shape goes through the full set of queries, including the position test. Pieces are joined with
// spaces, and these count in the totals that main compares.
std::wstring ShapeText(Shape* shape)
{
    std::wstring text;
    FLOAT left = 0, top = 0, width = 0, height = 0;
    shape->get_Left(&left);
    shape->get_Top(&top);
    shape->get_Width(&width);
    shape->get_Height(&height);
    // Keeps a shape whose rectangle overlaps the 720 by 540 slide; the size must match the one in
    // Deck. The comparisons are strict: left -100 with width 100 gives 0, which counts as outside.
    // A shape outside is still read if it is animated, since it may move into view. Getters that
    // fail leave zeros, which also count as outside.
    if (!(left + width > 0 && left < 720 && top + height > 0 && top < 540)) {
        CComPtr<AnimationSettings> animation;
        LONG animate = 0;
        if (FAILED(shape->get_AnimationSettings(&animation)) || !animation || FAILED(animation->get_Animate(&animate)) ||
            animate != msoTrue)
            return text;
    }
    LONG has = 0;
    if (SUCCEEDED(shape->get_HasTable(&has)) && has) {
        CComPtr<Table> table;
        CComPtr<Rows> rows;
        CComPtr<Columns> columns;
        LONG r = 0, c = 0;
        if (SUCCEEDED(shape->get_Table(&table)) && table && SUCCEEDED(table->get_Rows(&rows)) &&
            SUCCEEDED(table->get_Columns(&columns)) && SUCCEEDED(rows->get_Count(&r)) && SUCCEEDED(columns->get_Count(&c)))
            for (LONG i = 1; i <= r; ++i)
                for (LONG j = 1; j <= c; ++j) {
                    // Cells are read row by row, and each one holds a shape of its own, so a 2 by
                    // 2 table adds four nested ShapeText calls.
                    CComPtr<Cell> cell;
                    CComPtr<Shape> inside;
                    if (SUCCEEDED(table->Cell(i, j, &cell)) && cell && SUCCEEDED(cell->get_Shape(&inside)) && inside)
                        text += ShapeText(inside) + L" ";
                }
    }
    // Kept apart from the reused flag above because it is needed again at the end, where it
    // decides whether the alternative text is read.
    LONG frame = 0;
    shape->get_HasTextFrame(&frame);
    if (frame) {
        const std::wstring inner = FrameText(shape);
        if (!inner.empty())
            text += L" " + inner;
    }
    if (SUCCEEDED(shape->get_HasChart(&has)) && has)
        text += L" " + ChartText(shape);
    // Every shape is asked for its group items; a failure, a null or a count of 0 means there are
    // no members to visit.
    CComPtr<GroupShapes> group;
    LONG count = 0;
    if (SUCCEEDED(shape->get_GroupItems(&group)) && group && SUCCEEDED(group->get_Count(&count)))
        for (LONG i = 1; i <= count; ++i) {
            CComPtr<Shape> item;
            if (SUCCEEDED(group->Item(CComVariant(i), &item)) && item)
                text += ShapeText(item);
        }
    CComPtr<ActionSettings> actions;
    // Click and hover are separate settings, so each shape is asked for both. The address is
    // fetched only if the action is a hyperlink.
    if (SUCCEEDED(shape->get_ActionSettings(&actions)) && actions)
        for (LONG i : {ppMouseClick, ppMouseOver}) {
            CComPtr<ActionSetting> action;
            LONG kind = 0;
            if (SUCCEEDED(actions->Item(i, &action)) && action && SUCCEEDED(action->get_Action(&kind)) &&
                kind == ppActionHyperlink) {
                CComPtr<Hyperlink> link;
                BSTR address = nullptr;
                if (SUCCEEDED(action->get_Hyperlink(&link)) && link)
                    link->get_Address(&address);
                text += L" " + Take(address);
            }
        }
    // The alternative text stands in for shapes without a text frame, such as pictures. The space
    // is added even when the text is empty, so such a shape adds at least one character.
    if (!frame) {
        BSTR alternative = nullptr;
        shape->get_AlternativeText(&alternative);
        text += L" " + Take(alternative);
    }
    return text;
}

// One walk: body, title, notes and transition; the characters read.
std::size_t Walk(_Slide* slide)
{
    // The extra 1 for each body shape makes even an empty shape count, so a shape that one side
    // fails to deliver shows up in the total.
    std::size_t read = 0;
    CComPtr<Shapes> shapes;
    LONG count = 0;
    if (SUCCEEDED(slide->get_Shapes(&shapes)) && SUCCEEDED(shapes->get_Count(&count)))
        for (LONG i = 1; i <= count; ++i) {
            CComPtr<Shape> shape;
            if (SUCCEEDED(shapes->Item(CComVariant(i), &shape)) && shape)
                read += ShapeText(shape).size() + 1;
        }
    CComPtr<Shape> title;
    // The title is read again although the loop above has met it as a body shape, so its text
    // counts twice, in both walks alike.
    if (shapes && SUCCEEDED(shapes->get_Title(&title)) && title)
        read += FrameText(title).size();
    CComPtr<SlideRange> notes;
    CComPtr<Shapes> noteShapes;
    if (SUCCEEDED(slide->get_NotesPage(&notes)) && notes && SUCCEEDED(notes->get_Shapes(&noteShapes)) &&
        SUCCEEDED(noteShapes->get_Count(&count)))
        for (LONG i = 1; i <= count; ++i) {
            CComPtr<Shape> note;
            if (SUCCEEDED(noteShapes->Item(CComVariant(i), &note)) && note)
                read += ShapeText(note).size();
        }
    CComPtr<SlideShowTransition> transition;
    // Read for the cost of the call only; the value does not enter the total.
    LONG effect = 0;
    if (SUCCEEDED(slide->get_SlideShowTransition(&transition)) && transition)
        transition->get_EntryEffect(&effect);
    return read;
}

// Returns the mean time of one walk; the walk count must be at least 1, as it is the divisor.
double MillisecondsPerWalk(_Slide* slide, int walks, std::size_t& read)
{
    // The first walk stays outside the timing, so one-time costs don't weigh on the mean. The
    // total is overwritten by each walk, not summed, so it doesn't depend on the number of walks.
    read = Walk(slide); // warm
    const auto start = Clock::now();
    for (int i = 0; i < walks; ++i)
        read = Walk(slide);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / walks;
}

// The processes serving objects from the root: each has a "<pid>.sock" there.
std::vector<int> HostProcesses(const std::filesystem::path& comRun)
{
    std::vector<int> pids;
    // With the error code, a folder that can't be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(comRun, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".sock")
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        // The whole stem must be a number: "1234.sock" gives 1234, while "12a.sock" leaves
        // "a.sock" and is passed over. This process is left out, as waiting for its own end would
        // only run into the timeout.
        if (pid > 0 && pid != ::getpid() && std::string(end) == ".sock")
            pids.push_back(static_cast<int>(pid));
    }
    return pids;
}

// Waits (up to 10 s each) until the processes have ended.
void WaitForExit(const std::vector<int>& pids)
{
    for (const int pid : pids) {
        // A pidfd becomes readable when its process ends, and it works for processes that are not
        // children of this one, which waitpid can't wait for.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0)
            continue; // gone already
        pollfd ended{fd, POLLIN, 0};
        ::poll(&ended, 1, 10000);
        ::close(fd);
    }
}

} // namespace

int main()
{
    // An array, not a pointer to a literal, because mkdtemp writes the final name into it.
    char folder[] = "/tmp/vorlane-powerpoint-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 2;
    // Set before the registration and the first COM call, so that both happen with the temporary
    // root in place.
    setenv("VORLANE_ROOT", folder, 1);
    const char* walksText = std::getenv("VORLANE_BENCH_WALKS");
    // Unset, zero, negative or non-numeric values all fall back to 50.
    const int walks = walksText && std::atoi(walksText) > 0 ? std::atoi(walksText) : 50;
    if (!Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT)) {
        std::fprintf(stderr, "the host could not be registered\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The exit code is 0 on success, 1 if the two walks read different amounts and 2 if the setup
    // failed. The inner block makes the smart pointers let go of their objects before
    // CoUninitialize.
    int code = 0;
    {
        // In this process: the same objects over the same script.
        auto data = std::make_shared<PowerPointHost::PresentationData>();
        std::string error;
        if (!PowerPointHost::ParseScript(Deck(), *data, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        CComPtr<_Slide> local;
        // Needs a script with at least one slide, which Deck gives. The owning pointer is passed
        // along with the pointer into its data.
        PowerPointHost::CreateSlideObject({data, &data->slides[0]}, 1, &local);
        std::size_t localRead = 0, remoteRead = 0;
        const double inProcess = MillisecondsPerWalk(local, walks, localRead);

        // From another process: the host started by COM.
        CComPtr<_Application> application;
        CComPtr<IPowerPointHostControl> control;
        CComPtr<_Presentation> presentation;
        CComPtr<Slides> slides;
        CComPtr<_Slide> remote;
        // CLSCTX_LOCAL_SERVER asks for a server in a process of its own. The chain stops at the
        // first failure, so no later call uses a pointer that was not obtained. The host gets the
        // same Deck text as the local parse, which makes the two totals comparable.
        if (FAILED(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER, Com::IidOf<_Application>(),
                                    reinterpret_cast<void**>(&application))) ||
            FAILED(application->QueryInterface(Com::IidOf<IPowerPointHostControl>(), reinterpret_cast<void**>(&control))) ||
            FAILED(control->OpenScript(CComBSTR(Win32::WideFromUtf8(Deck()).c_str()), &presentation)) ||
            FAILED(presentation->get_Slides(&slides)) || FAILED(slides->Item(CComVariant(1), &remote))) {
            std::fprintf(stderr, "the host could not be driven\n");
            return 2;
        }
        const double crossProcess = MillisecondsPerWalk(remote, walks, remoteRead);
        // One plain round trip, for scale: a count through the vtable.
        const auto start = Clock::now();
        // Averaged over 1000 calls, as a single one is too short to time well. Dividing the walk
        // by it gives the walk's cost in calls: 40 ms at 0.05 ms each would be 800.
        LONG count = 0;
        for (int i = 0; i < 1000; ++i)
            slides->get_Count(&count);
        const double roundTrip = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 1000;
        std::printf("one round trip %.3f ms\n", roundTrip);
        std::printf("40-shape slide walk, %d walks: in process %.3f ms, cross-process %.3f ms (%.0f round trips' time)\n",
                    walks, inProcess, crossProcess, crossProcess / roundTrip);
        // Above 1 means faster than the aim: 33 ms gives 2.00, 132 ms gives 0.50. Missing the aim
        // does not change the exit code.
        std::printf("ratio %.2f 66 ms / cross-process walk time (aim 1.00)\n", 66 / crossProcess);
        if (localRead != remoteRead) {
            std::fprintf(stderr, "the walks read different texts (%zu, %zu characters)\n", localRead, remoteRead);
            code = 1;
        }
        // References into the host are dropped while it still runs to answer; the application goes
        // last because Quit is called through it.
        remote.Release();
        slides.Release();
        presentation.Release();
        control.Release();
        // The host writes below the root as it ends: wait for it before the root goes.
        const std::vector<int> hosts = HostProcesses(std::filesystem::path(folder) / "run" / "com");
        application->Quit();
        application.Release();
        WaitForExit(hosts);
    }
    CoUninitialize();
    std::error_code ec;
    // With the error code, a failed removal neither throws nor alters the result.
    std::filesystem::remove_all(folder, ec);
    return code;
}
