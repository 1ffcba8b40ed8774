// How fast zaf uploads, beside a plain copy of the same data to the spool's disk, in one run.
//
//   build-bench/bin/bench_zaf_upload [--rounds N] [--big-mib N] [--files N] [--keep]
//
// Starts the real daemon in a sandbox (tests/support; log level 1 as in production) on loopback,
// makes a 1 GiB file and 5,000 files of 4 to 64 KiB in the sandbox's file system (the spool's disk),
// and measures, N rounds each (median reported):
// - the upload phase of "zaf burn" (from its "uploaded" event; the job itself is then left: the
//   kit's writer has no medium, so it waits, and zaf is interrupted, which cancels it);
// - "zaf image --no-placeholders" (upload, image build and download) and "zaf image" (large files as
//   placeholders: not uploaded, put into the image by zaf), whole runs;
// - the references: "cp -r" of the same data into the same file system, and for the images "cp -r"
//   followed by genisoimage of the copy to a file there (what the server does without the network).
// Prints a table of medians and ratios. Run by hand on an optimised build; it is not a test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void writeRandom(const std::string& path, long long size, std::mt19937_64& random) {
    std::ofstream out(path, std::ios::binary);
    std::vector<unsigned long long> block(1 << 17);  // 1 MiB
    for (long long done = 0; done < size;) {
        for (auto& w : block) w = random();
        long long n = std::min<long long>(size - done, static_cast<long long>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), n);
        done += n;
    }
}

double timedShell(const std::string& command) {
    auto start = Clock::now();
    zaftest::ChildResult r = zaftest::runChild({"sh", "-c", command});
    if (r.exitCode != 0) std::fprintf(stderr, "bench: \"%s\" failed: %s\n", command.c_str(), r.err.c_str());
    return seconds(start);
}

// The "seconds" of zaf's "uploaded" event in a --json line.
double uploadedSeconds(const std::string& line) {
    size_t at = line.find("\"seconds\":");
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + 10);
}

struct Row {
    std::string measure;
    double zaf, reference;
    std::string referenceName;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3, files = 5000;
    long long bigMiB = 1024;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (a == "--big-mib" && i + 1 < argc)
            bigMiB = std::atoll(argv[++i]);
        else if (a == "--files" && i + 1 < argc)
            files = std::atoi(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--big-mib N] [--files N] [--keep]\n", argv[0]);
            return 2;
        }
    }
    zaftest::DaemonSandbox sandbox;
    sandbox.addConfig("logLevel=1");
    sandbox.addConfig("debug=");
    sandbox.addConfig("maxMBytesPerSession=" + std::to_string(bigMiB + 1024));
    sandbox.addConfig("transferLimitMB=" + std::to_string(bigMiB + 1024));
    sandbox.addConfig("maxMBytesInSpoolDir=" + std::to_string(4 * bigMiB + 4096));
    sandbox.start();
    sandbox.kit({"take", "sr0"});
    sandbox.kit({"take", "sr1"});
    std::string root = sandbox.path("bench");
    fs::create_directories(root + "/data");
    std::string home = root + "/home";
    fs::create_directories(home);

    std::fprintf(stderr, "bench: making %d small files and a %lld MiB file in %s\n", files, bigMiB,
                 root.c_str());
    std::mt19937_64 random(12411);
    std::string small = root + "/data/small", big = root + "/data/big";
    long long smallBytes = 0;
    for (int i = 0; i < files; ++i) {
        std::string dir = small + "/d" + std::to_string(i % 50);
        fs::create_directories(dir);
        long long size = 4096 + static_cast<long long>(random() % (60 * 1024 + 1));
        writeRandom(dir + "/f" + std::to_string(i), size, random);
        smallBytes += size;
    }
    fs::create_directories(big);
    writeRandom(big + "/big.bin", bigMiB << 20, random);

    std::string server = "127.0.0.1:" + std::to_string(sandbox.port());
    std::string zaf = zaftest::binary("zaf");
    std::vector<std::string> env = zaftest::zafEnvironment(home);
    std::string genisoimage =
        "genisoimage -quiet -follow-links -full-iso9660-filenames -rational-rock -joliet";

    auto burnUpload = [&](const std::string& data) {
        zaftest::ZafProcess p({zaf, "--server", server, "--json", "burn", data}, env);
        std::string line = p.waitForLine("\"event\":\"uploaded\"", 600000);
        p.signal(SIGINT);
        p.wait(60000);
        return uploadedSeconds(line);
    };
    auto zafImage = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {zaf, "--server", server, "--quiet", "image"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("-o");
        argv.push_back(root + "/out.iso");
        auto start = Clock::now();
        zaftest::ChildResult r = zaftest::runChild(argv, {.environment = env});
        double t = seconds(start);
        if (r.exitCode != 0) std::fprintf(stderr, "bench: zaf image failed: %s\n", r.err.c_str());
        fs::remove(root + "/out.iso");
        return t;
    };
    auto plainCopy = [&](const std::string& data) {
        // Into the page cache, as the server's writes go (neither side syncs).
        double t = timedShell("cp -r '" + data + "' '" + root + "/copy'");
        fs::remove_all(root + "/copy");
        return t;
    };
    auto copyAndImage = [&](const std::string& data) {
        double t = timedShell("cp -r '" + data + "' '" + root + "/copy' && " + genisoimage + " -o '" + root +
                              "/ref.iso' '" + root + "/copy'");
        fs::remove_all(root + "/copy");
        fs::remove(root + "/ref.iso");
        return t;
    };

    std::vector<Row> rows;
    struct Set {
        std::string name, path;
    };
    char smallName[64], bigName[64];
    std::snprintf(smallName, sizeof smallName, "%d files of 4-64 KiB (%lld MiB)", files, smallBytes >> 20);
    std::snprintf(bigName, sizeof bigName, "one file of %lld MiB", bigMiB);
    for (const Set& set : {Set{smallName, small}, Set{bigName, big}}) {
        std::vector<double> upload, copy, imageFull, imagePlaceholders, reference;
        for (int r = 0; r < rounds; ++r) {
            std::fprintf(stderr, "bench: %s, round %d\n", set.name.c_str(), r + 1);
            copy.push_back(plainCopy(set.path));
            upload.push_back(burnUpload(set.path));
            reference.push_back(copyAndImage(set.path));
            imageFull.push_back(zafImage({"--no-placeholders", set.path}));
            imagePlaceholders.push_back(zafImage({set.path}));
        }
        rows.push_back({set.name + ": zaf burn, upload", median(upload), median(copy), "cp -r"});
        rows.push_back({set.name + ": zaf image --no-placeholders", median(imageFull), median(reference),
                        "cp -r + genisoimage"});
        rows.push_back(
            {set.name + ": zaf image", median(imagePlaceholders), median(reference), "cp -r + genisoimage"});
    }
    std::printf("zaf upload benchmark: medians of %d rounds, loopback, spool and copies on the same disk\n\n",
                rounds);
    std::printf("%-64s %9s %9s  %-20s %6s\n", "measure", "zaf", "reference", "", "ratio");
    for (const Row& r : rows)
        std::printf("%-64s %8.3fs %8.3fs  %-20s %6.2f\n", r.measure.c_str(), r.zaf, r.reference,
                    r.referenceName.c_str(), r.reference > 0 ? r.zaf / r.reference : 0);
    if (!keep) fs::remove_all(root);
    return 0;
}
