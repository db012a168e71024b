#pragma once
// scripts/run-demo run from a test against a fresh state folder, and what the
// test server stored for the presentation it published, read back with
// ffprobe and ffmpeg.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace RecorderDemoTest {

struct DemoRun {
    int exitCode = -1;
    std::vector<std::string> lines;
    std::string output;
    std::filesystem::path state;
};

// Runs scripts/run-demo with the settings (NAME=VALUE) added to this
// environment, its state in <test root>/demo; while it runs, during is called
// at least every 200 ms.
DemoRun RunDemo(const std::vector<std::string>& settings, const std::function<void()>& during = {});

std::string ReadAll(const std::filesystem::path& path);

// The first pattern no line matches, each after the one before; empty when
// every one does.
std::string FirstStepMissing(const std::vector<std::string>& lines, const std::vector<std::string>& patterns);

struct Published {
    long long presentationId = 0;
    std::string title;
    std::string profileId;
    std::filesystem::path screen;      // the AVI the server stored
    std::filesystem::path systemSound; // the system-sound WAV it stored
};

// The run's steps in order, and the files the server stored read back; the
// AVI's frame size is width x height.
Published ExpectPublishedRecording(const DemoRun& run, int width, int height);

} // namespace RecorderDemoTest
