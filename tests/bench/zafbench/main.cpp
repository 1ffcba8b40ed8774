// zafbench: the daemon's speed beside the plain tools, on loopback, in one run.
//
//     zafbench [--rounds N] [--connections N] [noop] [files] [files1k] [files10k] [files100k] [image]
//              [image10] [image50] [upload] [audio] [zaf] [idle] [burst]
//
// Starts the daemon (build/bin/ZAFserver, log level 1) in a sandbox on the writer kit, runs each chosen
// measure (all without names) against the daemon and its reference beside it for N rounds (5 by
// default; 3 for the large ones), and prints a table of medians and ratios with each goal met or not.
// idle opens --connections connections (1,000 by default; beyond 10,000 they spread over 127.0.0.2
// and on). Figures depend on the machine and what else runs on it; they are reported, never asserted.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <string>

#include "BenchDaemon.h"
#include "Measures.h"

int main(int argc, char** argv) {
    int rounds = 0;
    int connections = 1000;
    std::set<std::string> chosen;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (strcmp(argv[i], "--connections") == 0 && i + 1 < argc)
            connections = atoi(argv[++i]);
        else
            chosen.insert(argv[i]);
    }
    auto wanted = [&](const char* name) { return chosen.empty() || chosen.count(name) > 0; };
    auto roundsOr = [&](int standard) { return rounds > 0 ? rounds : standard; };
    // A thousand connections on both ends of the loopback.
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    try {
        zafbench::BenchDaemon daemon;
        std::vector<zafbench::Figure> figures;
        std::vector<zafbench::Limit> limits;
        auto run = [&](const char* name, auto measure) {
            if (!wanted(name)) return;
            fprintf(stderr, "zafbench: %s...\n", name);
            figures.push_back(measure());
        };
        run("noop", [&] { return zafbench::measureNoop(daemon, roundsOr(5)); });
        run("files", [&] {
            return zafbench::measureSmallFiles(daemon, roundsOr(5),
                                               {"5,000 files of 4-64 KiB", 5000, 4096, 65536, 1.5});
        });
        run("files1k", [&] {
            return zafbench::measureSmallFiles(daemon, roundsOr(5),
                                               {"1,000 files of 1 KiB", 1000, 1024, 1024, 1.3});
        });
        run("files10k", [&] {
            return zafbench::measureSmallFiles(daemon, roundsOr(3),
                                               {"10,000 files of 1 KiB", 10000, 1024, 1024, 1.3});
        });
        run("files100k", [&] {
            return zafbench::measureSmallFiles(daemon, roundsOr(3),
                                               {"100,000 files of 1 KiB", 100000, 1024, 1024, 1.3});
        });
        run("image", [&] { return zafbench::measureCreateImage(daemon, roundsOr(3)); });
        run("image10", [&] { return zafbench::measureConcurrentImages(daemon, roundsOr(3), 10); });
        run("image50", [&] { return zafbench::measureConcurrentImages(daemon, roundsOr(3), 50); });
        run("upload", [&] { return zafbench::measureUpload(daemon, roundsOr(3)); });
        run("audio", [&] { return zafbench::measureAudio(daemon, roundsOr(5)); });
        run("zaf", [&] { return zafbench::measureZafImage(daemon, roundsOr(5)); });
        run("idle", [&] {
            zafbench::Limit memory;
            zafbench::Figure accept =
                zafbench::measureIdleConnections(daemon, roundsOr(3), connections, memory);
            limits.push_back(memory);
            return accept;
        });
        if (wanted("burst")) {
            fprintf(stderr, "zafbench: burst...\n");
            limits.push_back(zafbench::measureBurstMemory(daemon, roundsOr(1)));
        }
        zafbench::printTable(figures, limits);
    } catch (const std::exception& e) {
        fprintf(stderr, "zafbench: %s\n", e.what());
        return 1;
    }
    return 0;
}
