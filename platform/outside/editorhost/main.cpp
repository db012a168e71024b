// editorhost --plugin <absolute path> --production <file> [--report-windows <folder>]
// Runs one production through an upload plug-in and prints each event.
// --report-windows (test mode): the windows the process shows are written to
// the folder every 100 ms (window_report.h).
// Exit code: 0 the production ran, 1 the user did not submit, 2 the plug-in
// or the production could not be loaded.

#include "platform/outside/editorhost/editor_host.h"
#include "platform/outside/editorhost/window_report.h"

#include "platform/com/apartment.h"
#include "platform/win32/text.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: editorhost --plugin <absolute path> --production <file> [--report-windows <folder>]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const char* plugin = nullptr;
    const char* productionFile = nullptr;
    const char* reportFolder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "--plugin") == 0)
            plugin = argv[++i];
        else if (i + 1 < argc && std::strcmp(argv[i], "--production") == 0)
            productionFile = argv[++i];
        else if (i + 1 < argc && std::strcmp(argv[i], "--report-windows") == 0)
            reportFolder = argv[++i];
        else
            return Usage();
    }
    if (!plugin || !productionFile)
        return Usage();

    EditorHost::Production production;
    CString error;
    if (!EditorHost::ReadProductionFile(Win32::FromUtf8(productionFile), production, error)) {
        std::fprintf(stderr, "editorhost: %s\n", Win32::ToUtf8(error).c_str());
        return 2;
    }

    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = 2;
    {
        EditorHost::CEditorHost host(std::move(production));
        host.SetEventSink([](const EditorHost::Event& event) {
            std::printf("%s\n", Win32::ToUtf8(event.Text()).c_str());
            std::fflush(stdout);
        });
        std::unique_ptr<EditorHost::WindowReport> report;
        if (reportFolder) {
            report = std::make_unique<EditorHost::WindowReport>(reportFolder, host.MainWindow());
            if (!report->Start(100))
                std::fprintf(stderr, "editorhost: the window report could not start\n");
        }
        if (!host.LoadPlugin(Win32::FromUtf8(plugin), error))
            std::fprintf(stderr, "editorhost: %s\n", Win32::ToUtf8(error).c_str());
        else
            code = static_cast<int>(host.RunProduction());
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return code;
}
