#include "KitRunner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace kittest {

Kit::Kit() {
    char tmpl[] = "/tmp/zafkit-test-XXXXXX";
    char* d = mkdtemp(tmpl);
    if (!d) throw std::runtime_error("mkdtemp failed");
    dir_ = d;
}

Kit::~Kit() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

Result Kit::run(const std::string& tool, const std::vector<std::string>& args, const std::string& stdinFile,
                const std::vector<std::string>& env) const {
    std::string program = std::string(ZAFKIT_LINKS) + "/" + tool;
    if (tool == "zafkit") program = ZAFKIT_PROGRAM;
    static std::atomic<int> counter{0};
    std::string base = dir_ + "/.run" + std::to_string(++counter);
    std::string outPath = base + ".out", errPath = base + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("ZAFKIT_STATE", dir_.c_str(), 1);
        for (auto& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Result r;
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return r;
}

Result Kit::control(const std::vector<std::string>& args) const {
    Result r = run("zafkit", args);
    EXPECT_EQ(r.rc, 0) << "zafkit failed: " << r.err;
    return r;
}

std::string Kit::status(const std::string& drive, const std::string& key) const {
    Result r = run("zafkit", {"status", drive, "--machine"});
    std::istringstream in(r.out);
    std::string line, want = drive + "." + key + "=";
    while (std::getline(in, line))
        if (line.compare(0, want.size(), want) == 0) return line.substr(want.size());
    return "";
}

std::vector<std::string> serverLines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    size_t len = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            out.push_back(line.substr(0, len));
            line.clear();
            len = 0;
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\b') {
            out.push_back(line.substr(0, len));
            while (i < text.size() && text[i] == '\b') {
                if (len > 0) --len;
                ++i;
            }
            --i;
        } else {
            if (line.size() > len) line.resize(len);
            line += c;
            ++len;
        }
    }
    if (len > 0) out.push_back(line.substr(0, len));
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

std::string fixtures() {
    return ZAFKIT_FIXTURES;
}

std::string makeIso(const Kit& kit, const std::string& name, const std::vector<std::string>& extra,
                    const std::string& tree) {
    std::string out = kit.path(name);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> args = {"genisoimage", "-quiet", "-R"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("-o");
        args.push_back(out);
        args.push_back(tree);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("genisoimage", argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "genisoimage failed for " << name;
    return out;
}

std::string blocks(const std::string& path, long lba, long count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(lba * 2048);
    std::string b(size_t(count) * 2048, '\0');
    in.read(b.data(), std::streamsize(b.size()));
    b.resize(size_t(in.gcount()));
    return b;
}

std::vector<std::string> isoRootNames(const std::string& device, long pvdLba) {
    std::string pvd = blocks(device, pvdLba, 1);
    std::vector<std::string> names;
    if (pvd.size() < 2048 || pvd.compare(1, 5, "CD001") != 0) return names;
    auto le32 = [](const std::string& s, size_t at) {
        return long(static_cast<unsigned char>(s[at])) | long(static_cast<unsigned char>(s[at + 1])) << 8 |
               long(static_cast<unsigned char>(s[at + 2])) << 16 |
               long(static_cast<unsigned char>(s[at + 3])) << 24;
    };
    long extent = le32(pvd, 156 + 2), length = le32(pvd, 156 + 10);
    std::string dir = blocks(device, extent, (length + 2047) / 2048);
    for (size_t i = 0; i < dir.size();) {
        unsigned len = static_cast<unsigned char>(dir[i]);
        if (len == 0) break;
        unsigned nameLen = static_cast<unsigned char>(dir[i + 32]);
        std::string n = dir.substr(i + 33, nameLen);
        if (n != std::string(1, '\0') && n != std::string(1, '\1')) names.push_back(n.substr(0, n.find(';')));
        i += len;
    }
    return names;
}

}  // namespace kittest
