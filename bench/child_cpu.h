#pragma once
// For benchmarks that run each side in a child process of its own: the
// child's CPU seconds and peak RSS from wait4, its threads sampled from /proc
// while it runs.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace BenchChild {

struct Outcome {
    bool ok = false;
    double cpu = 0; // seconds
    long peakRssKb = 0;
    int peakThreads = 0;
};

inline double CpuSeconds(const rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline int ThreadsOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return 0;
}

// Waits for a child, sampling its threads; its CPU and peak RSS.
inline Outcome Reap(pid_t pid)
{
    Outcome outcome;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return outcome;
        const int threads = ThreadsOf(pid);
        outcome.peakThreads = threads > outcome.peakThreads ? threads : outcome.peakThreads;
        ::usleep(5000);
    }
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.cpu = CpuSeconds(usage);
    outcome.peakRssKb = usage.ru_maxrss;
    return outcome;
}

// The command line run through no shell; its stderr into the file errors
// names, when it names one.
inline Outcome RunProgram(const std::vector<std::string>& arguments, const std::string& errors = {})
{
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        if (!errors.empty()) {
            const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (file < 0 || ::dup2(file, 2) < 0)
                ::_exit(126);
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return Reap(pid);
}

// Runs work in a forked child; its exit status is work's result (0: success),
// named on stderr with the benchmark's name when it is not.
inline Outcome RunChild(const char* bench, const std::function<int()>& work)
{
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        const int result = work();
        if (result != 0)
            std::fprintf(stderr, "%s: our side stopped at step %d\n", bench, result);
        std::fflush(stdout);
        ::_exit(result);
    }
    return Reap(pid);
}

// The marginal CPU of two sides (ours and an outside tool's): each runs a
// short and a long span of work, each in a child of its own, in alternating
// rounds; a round's figure is the CPU between the two runs per second of
// work, so that start-up counts on neither side.
struct MarginalCpu {
    const char* bench = "";    // "pulse_capture_bench"
    const char* anchor = "";   // the tool's name, "parec"
    const char* per = "";      // what a second is of, "captured second"
    int rounds = 3;
    int shortSeconds = 2;
    int longSeconds = 12;
    std::function<Outcome(int seconds)> ours;
    std::function<Outcome(int seconds)> theirs;
    bool theirsMustSucceed = true;   // false for a tool ended by a time-out
};

inline double MedianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Prints each round, the medians, the load and "ratio <theirs/ours> <ratioText>"
// last; 0, or 1 (told on stderr) when a run failed.
inline int RunMarginalCpu(const MarginalCpu& m, const char* ratioText)
{
    std::vector<double> ours, theirs, ratios;
    for (int round = 0; round < m.rounds; ++round) {
        const Outcome oursShort = m.ours(m.shortSeconds);
        const Outcome theirsShort = m.theirs(m.shortSeconds);
        const Outcome oursLong = m.ours(m.longSeconds);
        const Outcome theirsLong = m.theirs(m.longSeconds);
        if (!oursShort.ok || !oursLong.ok || (m.theirsMustSucceed && (!theirsShort.ok || !theirsLong.ok))) {
            std::fprintf(stderr, "%s: a run failed\n", m.bench);
            return 1;
        }
        const double span = m.longSeconds - m.shortSeconds;
        ours.push_back((oursLong.cpu - oursShort.cpu) / span);
        theirs.push_back((theirsLong.cpu - theirsShort.cpu) / span);
        ratios.push_back(theirs.back() / ours.back());
        std::printf("round %d: ours %.2f ms, %s %.2f ms CPU per %s (ours %d threads at most)\n", round + 1,
                    ours.back() * 1000, m.anchor, theirs.back() * 1000, m.per, oursLong.peakThreads);
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("ours  %.2f ms CPU per %s (median, marginal)\n", MedianOf(ours) * 1000, m.per);
    std::printf("%-5s %.2f ms CPU per %s (median, marginal)\n", m.anchor, MedianOf(theirs) * 1000, m.per);
    std::printf("load %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("ratio %.2f %s\n", MedianOf(ratios), ratioText);
    return 0;
}

} // namespace BenchChild
