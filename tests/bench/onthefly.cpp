// The image on the fly at full speed: a 600 MB data session burnt to a kit CD writer paced at 52x,
// mkisofs piped into cdrecord as the server runs them, beside mkisofs alone writing the same tree to
// /dev/null. Prints whether cdrecord's fifo ever ran dry and its lowest fill, and both times.
//
//     build/bin/bench_onthefly [megabytes]      (600 by default; figures mean most in a release build)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Files of 10 MB of random bytes below dir, megabytes in all.
void makeTree(const std::string& dir, int megabytes) {
    std::mt19937_64 random(52);
    std::string block(1 << 20, '\0');
    for (int file = 0; file * 10 < megabytes; file++) {
        fs::create_directories(dir + "/d" + std::to_string(file % 7));
        std::ofstream out(dir + "/d" + std::to_string(file % 7) + "/f" + std::to_string(file) + ".bin",
                          std::ios::binary);
        for (int mb = 0; mb < 10 && file * 10 + mb < megabytes; mb++) {
            for (size_t i = 0; i < block.size(); i += 8) {
                unsigned long long v = random();
                block.replace(i, 8, reinterpret_cast<const char*>(&v), 8);
            }
            out << block;
        }
    }
}

// The last line of cdrecord's fifo report in the job's tool output files.
std::string fifoReport(const std::string& logDir) {
    std::string report;
    for (const auto& entry : fs::recursive_directory_iterator(logDir)) {
        if (!entry.is_regular_file()) continue;
        for (const std::string& line : zaftest::lines(zaftest::readFile(entry.path())))
            if (line.find("fifo was ") != std::string::npos) report = line;
    }
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    int megabytes = argc > 1 ? std::atoi(argv[1]) : 600;
    zaftest::BurnSandbox sandbox;
    // A writer that takes CD-R at 52x, paced at that rate.
    sandbox.kit({"create", "sr52", "--kind", "cd-writer", "--bus", "0,5,0", "--writes", "CD-R:52"});
    sandbox.kit({"insert", "sr52", "CD-R"});
    sandbox.kit({"set", "speed", "1"});
    sandbox.addConfig("devices=(" + sandbox.device("sr52") + " " + sandbox.device("sr52") + ")");
    sandbox.addConfig("defaultSpeed=52");  // a job without a speed of its own writes at this one
    sandbox.addConfig("logLevel=10");      // keeps the tool output files, where the fifo report is
    std::string tree = sandbox.path("export/tree");
    std::printf("making a %d MB tree ...\n", megabytes);
    std::fflush(stdout);
    makeTree(tree, megabytes);
    sandbox.start();

    ZAFClient client = sandbox.session("bench");
    client.setTimeout(3600 * 1000);
    client.command("linkFile", {"tree", "tree"});
    Clock::time_point burnStart = Clock::now();
    ZAFClient::Reply burnt = client.command("burnSession");
    double burnSeconds = secondsSince(burnStart);

    Clock::time_point aloneStart = Clock::now();
    zaftest::ChildResult alone = zaftest::runChild(
        {"genisoimage", "-quiet", "-follow-links", "-full-iso9660-filenames", "-o", "/dev/null", tree});
    double aloneSeconds = secondsSince(aloneStart);

    std::string report = fifoReport(sandbox.path("log/alice"));
    std::smatch m;
    bool parsed =
        std::regex_search(report, m, std::regex("fifo was ([0-9]+) times empty.*min fill was ([0-9]+)%"));
    std::printf("burn of %d MB on the fly at 52x: %s in %.1f s (%.1f MB/s)\n", megabytes,
                burnt.last().c_str(), burnSeconds, megabytes / burnSeconds);
    std::printf("  cdrecord: %s\n", report.c_str());
    if (parsed)
        std::printf("  fifo ran dry: %s (%s times), minimum fill %s%%\n", m[1] == "0" ? "no" : "yes",
                    m[1].str().c_str(), m[2].str().c_str());
    std::printf("mkisofs alone to /dev/null: %.1f s (%.1f MB/s), exit %d\n", aloneSeconds,
                megabytes / aloneSeconds, alone.exitCode);
    return burnt.ok() ? 0 : 1;
}
