// A console reporter that ends the run with our time over the peer's for
// each pair of benchmark functions given, argument by argument: CPU time per
// iteration, or the manual time where a benchmark sets it (a peer measured
// as a separate process). Above 1 means we are slower.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Pairs of (our function, the peer's function).
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
        : benchmark::ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None), m_pairs(std::move(pairs))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations <= 0)
                continue;
            bool manual = r.run_name.time_type.find("manual") != std::string::npos;
            double t = (manual ? r.real_accumulated_time : r.cpu_accumulated_time) / double(r.iterations);
            m_seconds[r.run_name.function_name][r.run_name.args] = t;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& pair : m_pairs) {
            auto ours = m_seconds.find(pair.first);
            auto peer = m_seconds.find(pair.second);
            if (ours == m_seconds.end() || peer == m_seconds.end())
                continue;
            for (const auto& run : ours->second) {
                auto match = peer->second.find(run.first);
                if (match == peer->second.end() || match->second <= 0)
                    continue;
                char line[256];
                snprintf(line, sizeof(line), "ratio %s/%s over %s: %.2fx\n", pair.first.c_str(), run.first.c_str(),
                         pair.second.c_str(), run.second / match->second);
                GetOutputStream() << line;
            }
        }
        GetOutputStream().flush();
    }

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
    std::map<std::string, std::map<std::string, double>> m_seconds;  // function, arguments: seconds
};

// main() of a benchmark binary that prints the ratios of the given pairs.
inline int RunWithRatios(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
