// The paths every command, log line and tool output line goes through: the temporary-string chain,
// configuration lookups, command-line splitting and argument decoding, and the child output line reader.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config/Config.h"
#include "core/String.h"
#include "protocol/Server.h"
#include "tools/LineReader.h"

namespace {

void StringChain(benchmark::State& state) {
    for (auto _ : state) {
        String& s = String::tmp + "Connection " + 4711 + " accepted from " + "127.0.0.1";
        benchmark::DoNotOptimize(s.cStr());
        String::free(&s);
    }
}
BENCHMARK(StringChain);

void ConfigLookup(benchmark::State& state) {
    // A fresh configuration in a directory of its own: the lookup cost does not depend on the values.
    static Config config;
    static bool loaded = [] {
        char dir[] = "/tmp/zaf-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr) return false;
        setenv("CONFIGDIR", dir, 1);
        config.load("");
        static std::string made = dir;
        atexit([] { std::filesystem::remove_all(made); });
        return true;
    }();
    if (!loaded) state.SkipWithError("mkdtemp");
    for (auto _ : state) {
        benchmark::DoNotOptimize(config.getActiveInt("maxOpenConnections"));
        benchmark::DoNotOptimize(config.getActiveBoolean("simulation"));
    }
}
BENCHMARK(ConfigLookup);

void CommandDecoding(benchmark::State& state) {
    const char line[] = "putFile /music/some%20album/track%2001.mp3 4711 0 x";
    char work[sizeof line];
    char* words[Server::kMaxWords];
    for (auto _ : state) {
        std::memcpy(work, line, sizeof line);
        int n = Server::splitWords(work, words);
        for (int i = 1; i < n; i++) Server::decodeArgument(words[i], 4, true);
        benchmark::DoNotOptimize(words[1]);
    }
}
BENCHMARK(CommandDecoding);

// cdrecord's progress: a carriage-return redrawn line, as a burn prints it every second.
void ToolOutputLines(benchmark::State& state) {
    std::string chunk;
    for (int i = 0; i < 64; i++)
        chunk += "\rTrack 01:  " + std::to_string(i) + " of 600 MB written (fifo 100%) [buf 99%]  48.0x.";
    chunk += "\n";
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) state.SkipWithError("pipe");
        if (write(fds[1], chunk.data(), chunk.size()) < 0) state.SkipWithError("write");
        close(fds[1]);
        LineReader reader(fds[0]);
        while (char* line = reader.readLine(5)) benchmark::DoNotOptimize(line);
        close(fds[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
}
BENCHMARK(ToolOutputLines);

}  // namespace
