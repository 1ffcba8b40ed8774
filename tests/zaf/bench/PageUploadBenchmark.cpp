// Uploads through the browser client (/Tessalide/ in headless Chromium, over the WebSocket) beside zaf
// uploading the same data to the same daemon in the same run: 5,000 files of 4 to 64 KiB and one
// 1 GiB file (sizes as options), N rounds each, medians and their ratio (goal: the page within 1.5
// times zaf's time).
//
// Both sides are timed from their first command of the upload to its last reply: zaf by the
// "seconds" of its "uploaded" event, the page by its own record (window.tessalide.state.lastUpload).
// The writers hold no medium, so each job waits after its upload and is then cancelled. Beside them,
// the time the page takes to read the same files without sending them. Run by hand on an optimised
// build; it is not a test.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DaemonSandbox.h"
#include "HeadlessChromium.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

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

double uploadedSeconds(const std::string& line) {
    size_t at = line.find("\"seconds\":");
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + 10);
}

bool waitFor(zaftest::HeadlessChromium& browser, const std::string& expression, int seconds) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < until;) {
        if (browser.evaluate("!!(" + expression + ")") == true) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The seconds the page's thread takes to read every file of its tree alone, 64 reads on their way, a
// file of up to 4 MiB whole and a larger one in 4 MiB pieces as in its upload (which reads in workers):
// the part of the upload's time that is the browser's file reading.
double pageReads(zaftest::HeadlessChromium& browser) {
    json t = browser.evaluate(
        "(async () => { const files = tessalide.state.tree.plan().filter(i => i.file).map(i => i.file);"
        " const start = performance.now(); let next = 0; const piece = 4 << 20;"
        " const worker = async () => { while (next < files.length) { const f = files[next++];"
        " if (f.size <= piece) await f.arrayBuffer();"
        " else for (let at = 0; at < f.size; at += piece) await f.slice(at, at + piece).arrayBuffer(); } };"
        " await Promise.all(Array.from({length: 64}, worker)); return (performance.now() - start) / 1000; "
        "})()");
    return t.is_number() ? t.get<double>() : -1;
}

// One upload of the folder through the page: its seconds, or -1 when it did not complete; reads gets
// the time of reading the files alone.
double pageUpload(zaftest::HeadlessChromium& browser, const std::string& base, const std::string& folder,
                  double& reads) {
    browser.open(base + "/Tessalide/");
    if (!waitFor(browser, "!document.getElementById('anonymous').hidden", 60)) return -1;
    browser.evaluate("document.getElementById('anonymous').click()");
    json root = browser.call("DOM.getDocument");
    int node = browser.call("DOM.querySelector",
                            {{"nodeId", root["root"]["nodeId"]}, {"selector", "#folder"}})["nodeId"];
    browser.call("DOM.setFileInputFiles", {{"nodeId", node}, {"files", {folder}}});
    if (!waitFor(browser, "document.querySelectorAll('#tree li.file').length > 0", 600)) return -1;
    reads = pageReads(browser);
    // A DVD's capacity, so that the 1 GiB file is not asked about.
    browser.evaluate(
        "document.getElementById('medium').value = 'DVD+R';"
        "document.getElementById('burn').click()");
    bool uploaded =
        waitFor(browser, "tessalide.state.lastUpload || document.getElementById('final').textContent", 3600);
    json result = browser.evaluate("tessalide.state.lastUpload");
    browser.evaluate("document.getElementById('cancel').click()");
    waitFor(browser, "document.getElementById('final').textContent", 120);
    if (!uploaded || !result.is_object()) {
        std::fprintf(stderr, "bench: the page's upload did not complete: %s\n",
                     browser.evaluate("document.getElementById('final').textContent").dump().c_str());
        return -1;
    }
    return result["seconds"].get<double>();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3, files = 5000;
    long long bigMiB = 1024;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (a == "--big-mib" && i + 1 < argc)
            bigMiB = std::atoll(argv[++i]);
        else if (a == "--files" && i + 1 < argc)
            files = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--big-mib N] [--files N]\n", argv[0]);
            return 2;
        }
    }
    zaftest::DaemonSandbox sandbox;
    fs::path share = fs::path(zaftest::fixture("")) / ".." / ".." / "share" / "http";
    fs::copy(share, sandbox.path("http"), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    sandbox.addConfig("logLevel=1");
    sandbox.addConfig("debug=");
    sandbox.addConfig("maxMBytesPerSession=" + std::to_string(bigMiB + 1024));
    sandbox.addConfig("transferLimitMB=" + std::to_string(bigMiB + 1024));
    sandbox.addConfig("maxMBytesInSpoolDir=" + std::to_string(4 * bigMiB + 4096));
    sandbox.start();
    for (const char* drive : {"sr0", "sr1", "sr2"}) sandbox.kit({"take", drive});
    std::string root = sandbox.path("bench");
    std::string home = root + "/home";
    fs::create_directories(home);

    std::fprintf(stderr, "bench: making %d small files and a %lld MiB file in %s\n", files, bigMiB,
                 root.c_str());
    std::mt19937_64 random(12411);
    std::string small = root + "/small", big = root + "/big";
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
    std::string base = "http://" + server;
    std::vector<std::string> env = zaftest::zafEnvironment(home);
    auto zafUpload = [&](const std::string& data) {
        // A DVD, as the page's, so that the 1 GiB file is not refused as too large for a CD.
        zaftest::ZafProcess p(
            {zaftest::binary("zaf"), "--server", server, "--json", "burn", "--medium", "DVD+R", data}, env);
        std::string line = p.waitForLine("\"event\":\"uploaded\"", 3600000);
        p.signal(SIGINT);
        p.wait(60000);
        return uploadedSeconds(line);
    };

    zaftest::HeadlessChromium browser;
    struct Row {
        std::string name;
        double page, zaf, reads;
    };
    std::vector<Row> rows;
    char smallName[64], bigName[64];
    std::snprintf(smallName, sizeof smallName, "%d files of 4-64 KiB (%lld MiB)", files, smallBytes >> 20);
    std::snprintf(bigName, sizeof bigName, "one file of %lld MiB", bigMiB);
    for (const auto& [name, path] : {std::pair<std::string, std::string>{smallName, small}, {bigName, big}}) {
        std::vector<double> page, zaf, reads;
        for (int r = 0; r < rounds; ++r) {
            std::fprintf(stderr, "bench: %s, round %d\n", name.c_str(), r + 1);
            zaf.push_back(zafUpload(path));
            double read = -1;
            page.push_back(pageUpload(browser, base, path, read));
            reads.push_back(read);
        }
        rows.push_back({name, median(page), median(zaf), median(reads)});
    }
    std::printf("upload through the browser client beside zaf: medians of %d rounds, loopback\n\n", rounds);
    std::printf("%-44s %9s %9s %6s  %-8s %s\n", "upload", "page", "zaf", "ratio", "goal 1.5",
                "the page's file reads alone");
    for (const Row& r : rows) {
        double ratio = r.zaf > 0 && r.page > 0 ? r.page / r.zaf : 0;
        std::printf("%-44s %8.3fs %8.3fs %6.2f  %-8s %8.3fs\n", r.name.c_str(), r.page, r.zaf, ratio,
                    ratio > 0 && ratio <= 1.5 ? "met" : "missed", r.reads);
    }
    fs::remove_all(root);
    return 0;
}
