/*
 * Times the daemon against a reference doing comparable work, or reads its memory against a fixed
 * limit. A comparing measure prepares its data and sessions untimed, then runs project and
 * reference in turn within each round, so that both lists of its Figure grow together and a slow
 * spell of the machine touches both sides. The image measures also catch the command line of the
 * daemon's own mkisofs in their first round, and the reference repeats that command. A failed
 * reply or a result that is too small throws, so a broken run never ends up as a good time.
 */
#include "Measures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "References.h"
#include "UploadPipeline.h"
#include "ZafRun.h"
#include "paths.h"

namespace zafbench {

namespace {

namespace fs = std::filesystem;

// Pins the calling thread and every thread of the given processes to the CPU the caller runs on, and
// gives them back their CPUs when it goes. Threads the processes start meanwhile inherit the pin.
// A round trip between two processes on different CPUs costs what the scheduler makes of it: here
// between 25 and 210 us for the same code, depending on where each side happens to be woken.
class OneCPU {
  public:
    // Linux keeps the CPU mask per thread, not per process, so each entry below /proc/<pid>/task
    // is pinned by itself. Task 0 stands for the calling thread, which means the object must also
    // be destroyed on the thread that made it.
    explicit OneCPU(const std::vector<pid_t>& processes) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pin(0, one);
        for (pid_t process : processes) {
            std::string tasks = "/proc/" + std::to_string(process) + "/task";
            for (const auto& entry : fs::directory_iterator(tasks))
                pin(std::stoi(entry.path().filename()), one);
        }
    }
    ~OneCPU() {
        // A thread that has ended since makes its call fail, which is ignored: there is nothing
        // left to restore.
        for (auto& [task, mask] : before) sched_setaffinity(task, sizeof mask, &mask);
    }
    // A copy would restore the same masks a second time, perhaps after somebody else had changed
    // them.
    OneCPU(const OneCPU&) = delete;
    OneCPU& operator=(const OneCPU&) = delete;

  private:
    // Remembers the old mask only if the new one took effect, so the destructor touches just the
    // threads changed here. A thread that ends between the directory listing and this call is
    // passed over.
    void pin(pid_t task, const cpu_set_t& one) {
        cpu_set_t mask;
        if (sched_getaffinity(task, sizeof mask, &mask) != 0) return;
        if (sched_setaffinity(task, sizeof one, &one) == 0) before.emplace_back(task, mask);
    }
    std::vector<std::pair<pid_t, cpu_set_t>> before;
};

void require(const ZAFClient::Reply& reply, const std::string& what) {
    if (!reply.ok()) throw std::runtime_error(what + ": " + reply.last());
}

// The same seed gives the same bytes in every run, so runs stay comparable. Whole groups of 8 are
// filled and a remainder stays zero: with size 20, bytes 0 to 15 are random and 16 to 19 are zero.
std::vector<char> randomBytes(size_t size, unsigned seed) {
    std::vector<char> bytes(size);
    std::mt19937_64 random(seed);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t v = random();
        memcpy(&bytes[i], &v, 8);
    }
    return bytes;
}

void writeFile(const std::string& path, const char* data, size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whole file into buffer (grown as needed) with plain reads, as tar reads it; its size.
size_t readInto(const std::string& path, std::vector<char>& buffer) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    struct stat info {};
    fstat(fd, &info);
    auto size = static_cast<size_t>(info.st_size);
    // The buffer grows but never shrinks, so after a large file it is longer than the next small
    // one. Callers must take the length from the return value, not from buffer.size().
    if (buffer.size() < size) buffer.resize(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, buffer.data() + done, size - done);
        // A read cut short by a signal is repeated. End of file or another error leaves the loop
        // with done below size, which throws once the descriptor is closed.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (done < size) throw std::runtime_error("short read of " + path);
    return size;
}

// A path that does not exist yet is fine: remove_all then has nothing to do.
void freshDirectory(const std::string& path) {
    fs::remove_all(path);
    fs::create_directories(path);
}

// The arguments and working directory of the daemon's mkisofs child, read from /proc while it runs.
struct ChildCommand {
    std::vector<std::string> argv;
    std::string cwd;
};

// Looks through /proc once and writes found only when both the arguments and the directory could
// be read. On false, found is as it was, so the caller can simply try again.
bool findMkisofsChild(pid_t daemon, ChildCommand& found) {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (proc == nullptr) return false;
    bool got = false;
    while (dirent* e = readdir(proc.get())) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string base = std::string("/proc/") + e->d_name;
        std::ifstream stat(base + "/stat");
        std::string pid, comm, state;
        long parent = 0;
        // The line starts with pid, name in parentheses, state and parent pid. A name with a blank
        // in it would shift these fields, but it then equals neither of the two names below.
        stat >> pid >> comm >> state >> parent;
        // The name matters as well as the parent: a forked child carries the daemon's name and
        // arguments until it executes the new program.
        if (parent != daemon || (comm != "(mkisofs)" && comm != "(genisoimage)")) continue;
        // Through rdbuf: a child that ends mid-read fails the read (ESRCH), which must not throw.
        std::ifstream cmdline(base + "/cmdline", std::ios::binary);
        std::ostringstream text;
        text << cmdline.rdbuf();
        std::string all = text.str();
        std::vector<std::string> argv;
        // Each argument in cmdline ends with a zero byte, and empty ones must survive: "a", 0, 0,
        // "b", 0 gives "a", "" and "b". Stepping to end + 1 keeps the final zero from adding an
        // empty argument.
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\0', at);
            if (end == std::string::npos) end = all.size();
            argv.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        std::error_code error;
        fs::path cwd = fs::read_symlink(base + "/cwd", error);
        // A child that has just ended shows an empty command line or no readable directory. It is
        // skipped rather than half recorded.
        if (argv.empty() || error) continue;
        found = {argv, cwd.string()};
        got = true;
        break;
    }
    return got;
}

// Reads a "createImage" stream as the unbatched protocol defines it, up to its closing line; the
// count of sectors received.
long long readImageStream(ZAFClient& client) {
    long long sectors = 0;
    std::string line, sector;
    for (;;) {
        if (!client.readLine(line)) throw std::runtime_error("createImage: stream ended");
        // The 2048 bytes after this line are binary and may contain line ends, so they are read by
        // count and never as lines. Lines that start with none of the three prefixes are passed
        // over.
        if (line.rfind("701 ", 0) == 0) {
            sector.clear();
            if (!client.readBytes(sector, 2048)) throw std::runtime_error("createImage: short sector");
            sectors++;
        } else if (line.rfind("OK", 0) == 0) {
            return sectors;
        } else if (line.rfind("ERR", 0) == 0) {
            throw std::runtime_error("createImage: " + line);
        }
    }
}

// The tree of a file set in the scratch directory (made once per set): 100 files to a directory,
// "dNNN/fNNNNNN.dat", sizes evenly spread between the set's bounds.
std::string makeFileSet(const BenchDaemon& daemon, const FileSet& set) {
    // The directory name carries the count and both bounds, so measures asking for the same
    // numbers share one tree, whatever their title or goal.
    std::string source = daemon.scratch("files-" + std::to_string(set.files) + "-" +
                                        std::to_string(set.minBytes) + "-" + std::to_string(set.maxBytes));
    if (fs::exists(source)) return source;
    // The tree grows under another name and is renamed when complete. A directory with the final
    // name is therefore whole, and remains of a broken attempt are cleared before the next.
    std::string making = source + ".making";
    freshDirectory(making);
    std::mt19937 random(16);
    std::uniform_int_distribution<size_t> sizes(set.minBytes, set.maxBytes);
    // The pool has room for the largest file at the furthest offset: i % 16 is at most 15, so a
    // file starts at 61,440 at the latest, and maxBytes more still ends before maxBytes + 65,536.
    std::vector<char> pool = randomBytes(set.maxBytes + 4096 * 16, 7);
    for (int i = 0; i < set.files; i++) {
        char name[64];
        // File 1234 becomes "d012/f001234.dat". measureSmallFiles builds the same names on its
        // own, so the two formats must change together.
        snprintf(name, sizeof name, "d%03d/f%06d.dat", i / 100, i);
        writeFile(making + "/" + name, pool.data() + (i % 16) * 4096, sizes(random));
    }
    fs::rename(making, source);
    return source;
}

// connections protocol connections ("ZAFP", read to the greeting) to port, one after another, kept
// open in clients. Every 10,000 go to the next loopback address (127.0.0.2, ...): one address pair
// has no more local ports than the ephemeral range, and connections just closed hold theirs a while.
void openConnections(int port, int connections, std::vector<ZAFClient>& clients) {
    // Reserved up front, so that growing the vector does not move the open clients about within
    // the timed span.
    clients.reserve(static_cast<size_t>(connections));
    for (int i = 0; i < connections; i++) {
        ZAFClient client;
        client.connect("127.0.0." + std::to_string(1 + i / 10000), port, ZAFClient::Mode::Plain);
        clients.push_back(std::move(client));
    }
}

// Until the daemon is back to threads threads (at most 30 s).
void waitForThreads(const BenchDaemon& daemon, int threads) {
    // Running out of time is not an error: the caller goes on with whatever threads are left.
    for (int wait = 0; wait < 600 && daemon.threadCount() > threads; wait++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

Figure measureNoop(const BenchDaemon& daemon, int rounds) {
    // One round trip is too short to time well by itself, so a round times 2,000 and divides. The
    // figures are seconds per call.
    constexpr int kCalls = 2000;
    Figure figure{"\"noop\" round trip", "a plain echo server", {}, {}, 2.0};
    PlainServer echo(PlainServer::Kind::Echo);
    // The pin comes before the login, so that a thread the daemon starts for this connection
    // inherits it. Declared after echo, it is also undone before the echo server goes.
    OneCPU together({daemon.pid(), echo.pid()});
    ZAFClient client = daemon.login();
    ZAFClient plain;
    plain.connectRaw("127.0.0.1", echo.port());
    std::string line;
    for (int round = 0; round < rounds; round++) {
        figure.projectSeconds.push_back(timed([&] {
                                            for (int i = 0; i < kCalls; i++)
                                                require(client.commandLine("noop"), "noop");
                                        }) /
                                        kCalls);
        figure.referenceSeconds.push_back(timed([&] {
                                              for (int i = 0; i < kCalls; i++) {
                                                  plain.sendLine("noop");
                                                  if (!plain.readLine(line))
                                                      throw std::runtime_error("echo ended");
                                              }
                                          }) /
                                          kCalls);
    }
    return figure;
}

Figure measureSmallFiles(const BenchDaemon& daemon, int rounds, const FileSet& set) {
    constexpr int kPerDirectory = 100;
    // Uploads on their way at once: enough to keep the daemon busy through the client's reads.
    constexpr size_t kWindow = 32;
    Figure figure{set.measure, "tar through a loopback pipe", {}, {}, set.goal};
    std::string source = makeFileSet(daemon, set);
    // The names are built ahead of the rounds, which keeps their formatting out of the upload
    // time.
    std::vector<std::string> names;
    for (int i = 0; i < set.files; i++) {
        char name[64];
        snprintf(name, sizeof name, "d%03d/f%06d.dat", i / kPerDirectory, i);
        names.push_back(name);
    }
    std::string target = daemon.scratch("files-target");
    for (int round = 0; round < rounds; round++) {
        ZAFClient client = daemon.session("files");
        figure.projectSeconds.push_back(timed([&] {
            UploadPipeline uploads(client, kWindow);
            // One buffer serves all files, each read overwriting the last. Reading the sources is
            // part of the timed work because tar has to read them too.
            std::vector<char> data;
            for (const std::string& name : names) {
                size_t size = readInto(source + "/" + name, data);
                uploads.send("putFile " + name + " " + std::to_string(size) + " 644 1700000000", data.data(),
                             size);
            }
            // Up to kWindow uploads can still be on their way after the last send, so finish has
            // to be inside the timed span.
            uploads.finish();
        }));
        // The next round's newSession must not find this one still open.
        require(client.commandLine("closeSession"), "closeSession");
        // Emptied before the clock starts, so that tar creates new files in every round and
        // deleting the old ones costs it nothing.
        freshDirectory(target);
        figure.referenceSeconds.push_back(timed([&] { tarThroughLoopback(source, target); }));
    }
    fs::remove_all(target);
    return figure;
}

Figure measureCreateImage(const BenchDaemon& daemon, int rounds) {
    // 25 files of 20 MiB are 524,288,000 bytes, or 256,000 sectors of 2048. They are uploaded
    // once, and later rounds reopen the same session.
    constexpr int kFiles = 25;
    constexpr size_t kFileBytes = 20 << 20;
    Figure figure{"\"createImage\" of a 500 MiB session", "genisoimage into a socket reader", {}, {}, 1.1};
    ZAFClient client = daemon.session("image");
    for (int i = 0; i < kFiles; i++) {
        std::vector<char> data = randomBytes(kFileBytes, 100 + static_cast<unsigned>(i));
        require(client.commandWithData("putFile part" + std::to_string(i) + ".bin " +
                                           std::to_string(data.size()) + " 644 1700000000",
                                       data.data(), data.size()),
                "putFile");
    }
    // Filled in the first round and used in all. While it is empty a watcher thread looks for the
    // child, which can be seen only as long as the image is being made.
    ChildCommand mkisofs;
    for (int round = 0; round < rounds; round++) {
        std::atomic<bool> streaming{true};
        std::thread watcher;
        if (mkisofs.argv.empty())
            watcher = std::thread([&] {
                while (streaming && !findMkisofsChild(daemon.pid(), mkisofs))
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            });
        // An image closes the session.
        if (round > 0) require(client.command("openSession", {"image"}), "openSession");
        long long sectors = 0;
        figure.projectSeconds.push_back(timed([&] {
            client.sendLine("createImage");
            sectors = readImageStream(client);
        }));
        // Cleared before the join, or a watcher that never saw the child would keep polling and
        // the join would not return. The main thread looks at mkisofs again only after the join,
        // so the two never touch it at once.
        streaming = false;
        if (watcher.joinable()) watcher.join();
        // The file contents alone give the lower bound; the file system's own structures come on
        // top, so the exact count is not compared.
        if (sectors * 2048 < static_cast<long long>(kFiles * kFileBytes))
            throw std::runtime_error("createImage: only " + std::to_string(sectors) + " sectors");
        if (mkisofs.argv.empty()) throw std::runtime_error("the daemon's mkisofs was not seen");
        // The captured directory goes along with the arguments, because relative paths among them
        // mean something only from there.
        figure.referenceSeconds.push_back(timed([&] { runIntoSocketReader(mkisofs.argv, mkisofs.cwd); }));
    }
    return figure;
}

Figure measureUpload(const BenchDaemon& daemon, int rounds) {
    // 1 GiB is 64 chunks of 16 MiB. The chunk size must divide it evenly, as the loop sends whole
    // chunks only and would otherwise pass the announced size.
    constexpr long long kSize = 1LL << 30;
    Figure figure{"upload of one 1 GiB file", "a loopback copy read in 128 KiB blocks", {}, {}, 1.1};
    std::vector<char> chunk = randomBytes(16 << 20, 3);
    std::string copy = daemon.scratch("upload.bin");
    for (int round = 0; round < rounds; round++) {
        ZAFClient client = daemon.session("upload");
        figure.projectSeconds.push_back(timed([&] {
            // The first chunk goes out with the command line, so sent starts at 16 MiB and the
            // loop adds the other 63.
            client.sendLineWithData("putFile big.bin " + std::to_string(kSize) + " 644 1700000000",
                                    chunk.data(), chunk.size());
            for (long long sent = static_cast<long long>(chunk.size()); sent < kSize;
                 sent += static_cast<long long>(chunk.size()))
                client.sendRaw(chunk.data(), chunk.size());
            // The reply is awaited within the timed span: without it the time would cover only
            // handing the bytes to the socket.
            require(client.readReply(), "putFile");
        }));
        require(client.commandLine("closeSession"), "closeSession");
        figure.referenceSeconds.push_back(timed([&] { copyThroughLoopback(chunk, kSize, copy); }));
        fs::remove(copy);
    }
    return figure;
}

Figure measureAudio(const BenchDaemon& daemon, int rounds) {
    Figure figure{"MP3 of 5 minutes to a CD audio track", "mpg123 into a new file", {}, {}, 1.1};
    // 1,000 copies of a 0.3-second MP3 (its ID3 tag left out) play for five minutes and more.
    std::vector<char> tone = readFile(zaftest::fixture("audio/stereo44-id3.mp3"));
    // An ID3v2 header is 10 bytes, the last four holding the tag's size with 7 bits in each: 0, 0,
    // 2, 1 means 2 * 128 + 1 = 257, so the sound starts at byte 267. This holds only for a file
    // that begins with such a tag.
    size_t tag =
        10 + ((tone[6] & 0x7F) << 21 | (tone[7] & 0x7F) << 14 | (tone[8] & 0x7F) << 7 | (tone[9] & 0x7F));
    std::vector<char> mp3;
    for (int i = 0; i < 1000; i++) mp3.insert(mp3.end(), tone.begin() + static_cast<long>(tag), tone.end());
    std::string input = daemon.scratch("five-minutes.mp3");
    writeFile(input, mp3.data(), mp3.size());
    std::string output = daemon.scratch("five-minutes.raw");
    for (int round = 0; round < rounds; round++) {
        ZAFClient client = daemon.session("audio");
        // Looked up before the clock starts; the session just opened already has its directory,
        // and the upload becomes its first track.
        std::string track = daemon.sessionDirectory("audio") + "/track001.wav";
        figure.projectSeconds.push_back(timed([&] {
            require(
                client.commandWithData("putTrack mp3 " + std::to_string(mp3.size()), mp3.data(), mp3.size()),
                "putTrack");
            // Closing counts as part of the work, so anything the daemon still has to do for the
            // track by then is timed too. The track's size is read only afterwards.
            require(client.commandLine("closeSession"), "closeSession");
        }));
        // A new file each time, as the daemon's track is.
        fs::remove(output);
        figure.referenceSeconds.push_back(timed([&] {
            runFileToFile({"mpg123", "-q", "-r", "44100", "-s", "--stereo", "-"}, input, output);
        }));
        // mpg123 writes bare samples while the track has a 44-byte WAV header in front. Equal
        // sizes apart from that show that both sides decoded the same length of sound.
        if (fs::file_size(track) != fs::file_size(output) + 44)
            throw std::runtime_error("the track holds " + std::to_string(fs::file_size(track)) +
                                     " bytes, mpg123 made " + std::to_string(fs::file_size(output)));
    }
    return figure;
}

Figure measureIdleConnections(const BenchDaemon& daemon, int rounds, int connections, Limit& memory) {
    Figure figure{"accepting " + std::to_string(connections) + " idle connections",
                  "a thread-per-connection server reading \"ZAFP\" first",
                  {},
                  {},
                  1.3};
    // Replaces whatever the caller passed in; each round then adds one value.
    memory = {"resident memory per idle connection", {}, 64, "KiB"};
    // Taken before the first connection, this is the count the daemon has to come back to after
    // each round.
    int idleThreads = daemon.threadCount();
    for (int round = 0; round < rounds; round++) {
        long before = daemon.residentKB();
        std::vector<ZAFClient> clients;
        figure.projectSeconds.push_back(timed([&] { openConnections(daemon.port(), connections, clients); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // The growth is shared out over the connections: 64,000 KiB more for 1,000 of them is 64
        // KiB each, just at the limit.
        memory.values.push_back(static_cast<double>(daemon.residentKB() - before) / connections);
        // The daemon's connections go before the reference starts, so the two servers do not hold
        // theirs at the same time, and the next round's starting memory is read with the threads
        // gone.
        clients.clear();
        waitForThreads(daemon, idleThreads);

        PlainServer plain(PlainServer::Kind::Greeting);
        // Declared after the server, so the clients are closed first when the round ends.
        std::vector<ZAFClient> plainClients;
        figure.referenceSeconds.push_back(
            timed([&] { openConnections(plain.port(), connections, plainClients); }));
    }
    return figure;
}

Limit measureBurstMemory(const BenchDaemon& daemon, int rounds) {
    constexpr int kWave = 1000;
    constexpr int kWaves = 20;
    // The limit is for the whole process, 32,768 KiB being 32 MiB, and not for the growth as in
    // measureIdleConnections.
    Limit memory{
        "resident memory 2 s after 20,000 connections (waves of 1,000 open at once)", {}, 32768, "KiB"};
    int idleThreads = daemon.threadCount();
    for (int round = 0; round < rounds; round++) {
        for (int wave = 0; wave < kWaves; wave++) {
            std::vector<ZAFClient> clients;
            openConnections(daemon.port(), kWave, clients);
            clients.clear();
            // Waiting between waves keeps them from piling up: 1,000 at once stays below the 2,000
            // connections the daemon is configured for.
            waitForThreads(daemon, idleThreads);
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        memory.values.push_back(static_cast<double>(daemon.residentKB()));
    }
    return memory;
}

Figure measureConcurrentImages(const BenchDaemon& daemon, int rounds, int clients) {
    constexpr int kFiles = 10;
    constexpr size_t kFileBytes = 5 << 20;
    // The goal depends on the load: 10 clients have to stay within 1.2, while 11 or more, such as
    // 50, may take 1.3.
    Figure figure{std::to_string(clients) + " clients at once, \"createImage\" of 50 MiB each",
                  std::to_string(clients) + " genisoimage into socket readers",
                  {},
                  {},
                  clients > 10 ? 1.3 : 1.2};
    // Every file of every session has these same bytes, so the clients have equal work: 10 files
    // of 5 MiB, or at least 25,600 sectors each.
    std::vector<char> data = randomBytes(kFileBytes, 55);
    std::vector<ZAFClient> sessions;
    for (int c = 0; c < clients; c++) {
        sessions.push_back(daemon.session("c" + std::to_string(c)));
        for (int i = 0; i < kFiles; i++)
            require(sessions.back().commandWithData("putFile part" + std::to_string(i) + ".bin " +
                                                        std::to_string(data.size()) + " 644 1700000000",
                                                    data.data(), data.size()),
                    "putFile");
    }
    ChildCommand mkisofs;
    for (int round = 0; round < rounds; round++) {
        std::atomic<bool> streaming{true};
        std::thread watcher;
        if (mkisofs.argv.empty())
            watcher = std::thread([&] {
                // Several children run at once and the first one found is kept. It can stand for
                // the rest because all sessions hold the same files.
                while (streaming && !findMkisofsChild(daemon.pid(), mkisofs))
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            });
        // An image closes the session.
        if (round > 0)
            for (int c = 0; c < clients; c++)
                require(sessions[c].command("openSession", {"c" + std::to_string(c)}), "openSession");
        std::atomic<int> failures{0};
        figure.projectSeconds.push_back(timed([&] {
            std::vector<std::thread> streams;
            for (int c = 0; c < clients; c++)
                streams.emplace_back([&, c] {
                    // An exception that leaves a thread's function ends the whole program, so it
                    // is counted here and reported after the join. Each thread uses only its own
                    // session, and c is captured by value because the loop goes on changing it.
                    try {
                        sessions[c].sendLine("createImage");
                        if (readImageStream(sessions[c]) * 2048 < static_cast<long long>(kFiles * kFileBytes))
                            failures++;
                    } catch (const std::exception&) {
                        failures++;
                    }
                });
            // The joins are inside the timed span, so the figure is the time until the slowest
            // client is done.
            for (std::thread& t : streams) t.join();
        }));
        streaming = false;
        if (watcher.joinable()) watcher.join();
        if (failures > 0)
            throw std::runtime_error("createImage failed for " + std::to_string(failures.load()));
        if (mkisofs.argv.empty()) throw std::runtime_error("the daemon's mkisofs was not seen");
        figure.referenceSeconds.push_back(timed([&] {
            std::vector<std::thread> makers;
            for (int c = 0; c < clients; c++)
                makers.emplace_back([&] { runIntoSocketReader(mkisofs.argv, mkisofs.cwd); });
            for (std::thread& t : makers) t.join();
        }));
    }
    return figure;
}

Figure measureZafImage(const BenchDaemon& daemon, int rounds) {
    // Only the count and bounds matter here, since the set just names and fills the source tree;
    // title and goal stay empty. Equal bounds make every file exactly 1024 bytes.
    FileSet set{"", 5000, 1024, 1024, 0};
    Figure figure{
        "zaf image of 5,000 files of 1 KiB, end to end", "genisoimage into a file, fsync", {}, {}, 1.2};
    std::string source = makeFileSet(daemon, set);
    // A home directory in the scratch area keeps the user's own settings out of the measurement.
    std::string home = daemon.scratch("zaf-home");
    fs::create_directories(home);
    std::string image = daemon.scratch("zaf.iso");
    std::vector<std::string> environment = zaftest::zafEnvironment(home);
    std::vector<std::string> zaf = {zaftest::binary("zaf"),
                                    "--server",
                                    "127.0.0.1:" + std::to_string(daemon.port()),
                                    "--quiet",
                                    "image",
                                    source,
                                    "-o",
                                    image};
    for (int round = 0; round < rounds; round++) {
        zaftest::ChildResult result;
        figure.projectSeconds.push_back(
            timed([&] { result = zaftest::runChild(zaf, {.environment = environment}); }));
        if (result.exitCode != 0) throw std::runtime_error("zaf image failed: " + result.err);
        // Removed between the two runs, so that each side writes a new file instead of replacing
        // the other's.
        fs::remove(image);
        figure.referenceSeconds.push_back(timed([&] {
            runIntoSyncedFile({"genisoimage", "-quiet", "-follow-links", "-full-iso9660-filenames",
                               "-rational-rock", "-joliet", "."},
                              source, image);
        }));
        fs::remove(image);
    }
    return figure;
}

}  // namespace zafbench
