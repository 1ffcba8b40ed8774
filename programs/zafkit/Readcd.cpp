// readcd: reads sectors of the medium to a file or standard output; its messages go to stderr.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Cdrecord.h"

namespace zafkit {

namespace {

// Copies a range of 2048-byte blocks from a drive's medium to a file or standard output. Options
// are parsed first, then the drive is opened, its medium checked and its speeds and capacity
// reported, and only then does the copy loop run. The loop takes up to 64 blocks at a time: it
// checks the chunk, reads it through readBlocks, writes it with writeAll and tells the pacer how
// much was moved. The result is 0, or 255 on bad options, a missing drive, medium or file name, or
// a failed copy.
const char* kUsage =
    "Usage:\treadcd [options]\noptions:\n"
    "\t-version\tprint version information and exit\n"
    "\tdev=target\tSCSI target to use\n"
    "\tf=filename\tName of file to read/write\n"
    "\tsectors=range\tRange of sectors to read/write\n"
    "\tspeed=#\t\tset speed of drive (MMC only)\n"
    "\tretries=#\tset retry count (default is 128)\n"
    "\ttimeout=#\ttimeout for SCSI commands (default is 40)\n"
    "\t-v\t\tincrement general verbose level by one\n"
    "\t-V\t\tincrement SCSI command transport verbose level by one\n"
    "\t-noerror\tdo not abort on error\n"
    "\t-nocorr\t\tdo not apply error correction in drive\n";

// Loops because write may take only part of the data. An interrupted call is repeated; a result of
// 0 counts as failure so the loop cannot spin. errno is left for the caller's message.
bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

int readcdMain(const std::vector<std::string>& args) {
    unbufferOutput();
    try {
        Settings settings = loadSettings();
        std::string prog = settings.flavour == "cdrecord" ? "readcd" : "readom";
        std::string dev, file;
        // A negative `to` means no sectors= was given; it is replaced once the capacity is known.
        long from = 0, to = -1;
        bool verbose = false, trace = false, noerror = false, version = false;
        for (auto& a : args) {
            std::string key = a, val;
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                // One leading dash is dropped, so "-dev=0,1,0" and "dev=0,1,0" both give the key
                // "dev".
                key = a.substr(a[0] == '-' ? 1 : 0, eq - (a[0] == '-' ? 1 : 0));
                val = a.substr(eq + 1);
            }
            bool bad = false;
            if (eq != std::string::npos && key == "dev") {
                dev = val;
            } else if (eq != std::string::npos && key == "f") {
                file = val;
            } else if (eq != std::string::npos && key == "sectors") {
                size_t dash = val.find('-');
                try {
                    // Caught just below, so a missing dash is reported as a bad option like any
                    // other unusable range.
                    if (dash == std::string::npos) throw KitError("range");
                    from = parseLong(val.substr(0, dash), "sectors");
                    to = parseLong(val.substr(dash + 1), "sectors");
                    // The end is exclusive: "0-100" copies blocks 0 to 99, and equal ends copy
                    // nothing.
                    bad = from < 0 || to < from;
                } catch (const KitError&) {
                    bad = true;
                }
            } else if (eq != std::string::npos && (key == "speed" || key == "retries" || key == "timeout" ||
                                                   key == "ts" || key == "debug")) {
            } else if (a == "-v" || a == "-verbose") {
                verbose = true;
            } else if (a == "-V" || a == "-Verbose") {
                trace = true;
            } else if (a == "-noerror") {
                noerror = true;
            } else if (a == "-version") {
                version = true;
            } else if (a != "-nocorr" && a != "-notrunc" && a != "-silent" && a != "-s") {
                bad = true;
            }
            if (bad) {
                fprintf(stderr, "%s: Bad Option: %s.\n%s", prog.c_str(), a.c_str(), kUsage);
                return 255;
            }
        }
        ScsiTool tool(prog, settings, trace);
        // Answered before any drive is opened, so it works without one.
        if (version) {
            printf(
                settings.flavour == "cdrecord"
                    ? "readcd 2.01 (x86_64-unknown-linux-gnu) Copyright (C) 1987, 1995-2004 Joerg Schilling\n"
                    : "readom 1.1.11\n");
            return 0;
        }
        CdOptions o;
        o.dev = dev;
        std::string name = openCdDrive(tool, o);
        if (name.empty()) return 255;
        hangIfArmed(name, "start");
        Drive d;
        if (!loadAndCheckMedium(tool, name, d)) return 255;
        if (verbose) tool.verboseHeader(d, dev);
        const Medium& m = d.medium;
        bool dvd = m.kind().dvd;
        long capacity = m.leadOut();
        // On overwritable media the last track may reach past the lead-out, so the larger end
        // counts.
        if (m.kind().overwritable && !m.tracks.empty())
            capacity = std::max(capacity, m.tracks.back().start + m.tracks.back().length);
        int rs = d.readSpeed(dvd), cdR = d.readSpeed(false), dvdR = d.readsDvd() ? d.readSpeed(true) : 0;
        int cdW = std::max(d.writeSpeed("CD-R"), d.writeSpeed("CD-RW")), dvdW = 0;
        for (auto& [w, sp] : d.writes)
            if (startsWith(w, "DVD")) dvdW = std::max(dvdW, sp);
        // One CD speed step is 176.4 kB/s, kept in tenths and rounded up: 48x gives (84672 + 9) /
        // 10 = 8468.
        fprintf(stderr, "Read  speed: %5d kB/s (CD %3dx, DVD %2dx).\n", (cdR * 1764 + 9) / 10, cdR, dvdR);
        fprintf(stderr, "Write speed: %5d kB/s (CD %3dx, DVD %2dx).\n", (cdW * 1764 + 9) / 10, cdW, dvdW);
        // A block is 2 kB, and prMB counts decimal millions: 360000 blocks print as 720000 kBytes,
        // 703 MBytes and 737 prMB.
        fprintf(stderr, "Capacity: %ld Blocks = %ld kBytes = %ld MBytes = %ld prMB\n", capacity, capacity * 2,
                capacity * 2 / 1024, long((long long)capacity * 2048 / 1000000));
        fprintf(stderr, "Sectorsize: 2048 Bytes\n");
        // Checked this late so that a call without f= still prints the speeds and capacity.
        if (file.empty()) {
            tool.error("No filename given (f=).");
            return 255;
        }
        if (to < 0) to = capacity;
        fprintf(stderr, "Copy from SCSI (%s) disk to file '%s'\n", d.bus.c_str(), file.c_str());
        fprintf(stderr, "end: %9ld\n", to);
        int out = 1;
        if (file != "-") {
            // Opening truncates the file, so it waits until the drive, medium and name have passed
            // their checks.
            out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out < 0) {
                tool.error(std::string(strerror(errno)) + ". Cannot open '" + file + "'.");
                return 255;
            }
        }
        Pacer pacer((dvd ? 1385000.0 : 153600.0) * rs, settings.speed);
        double start = nowSeconds();
        constexpr long kChunk = 64;
        std::vector<char> buf(size_t(kChunk) * 2048), raw(size_t(kChunk) * 2352);
        long addr = from;
        int rc = 0;
        while (addr < to) {
            long cnt = std::min(kChunk, to - addr);
            fprintf(stderr, "addr: %8ld cnt: %ld\r", addr, cnt);
            bool audio = false;
            // Half-open ranges overlap: one audio block inside the chunk is enough to mark all of
            // it.
            for (auto& t : m.tracks)
                if (t.audio && addr < t.start + t.length && addr + cnt > t.start) audio = true;
            if (addr + cnt > capacity || audio) {
                char cdb[64];
                // Names the first block beyond the capacity: with capacity 1000 and a chunk at
                // 960, that is 1000.
                long bad = audio ? addr : std::max(addr, capacity);
                // The address goes out high byte first: block 1000 with count 64 gives "28 00 00
                // 00 03 E8 00 00 40 00".
                snprintf(cdb, sizeof cdb, "28 00 %02lX %02lX %02lX %02lX 00 00 %02lX 00", (bad >> 24) & 0xff,
                         (bad >> 16) & 0xff, (bad >> 8) & 0xff, bad & 0xff, cnt & 0xff);
                tool.commandFailed(d, "read_g1", cdb, audio ? kIllegalModeForTrack : kLbaOutOfRange);
                tool.error("Input/output error. Cannot read source disk");
                // With -noerror the chunk is still read and written, and the exit code stays 0.
                if (!noerror) {
                    rc = 255;
                    break;
                }
            }
            // Only the last block's size is tested, which relies on no wide block coming before a
            // narrow one.
            if (m.blockBytes(addr + cnt - 1) == 2048) {
                readBlocks(d, addr, buf.data(), size_t(cnt) * 2048);
            } else {
                // Block sizes may change within the chunk, so each block is read alone and its
                // first 2048 bytes kept.
                for (long k = 0; k < cnt; ++k) {
                    size_t bytes = size_t(m.blockBytes(addr + k));
                    readBlocks(d, addr + k, raw.data(), bytes);
                    memcpy(buf.data() + k * 2048, raw.data(), 2048);
                }
            }
            // Reached only with -noerror. Blocks past the capacity become zeros, so the output
            // keeps its full length: capacity 1000 and a chunk at 960 clear from k = 40.
            if (addr + cnt > capacity)
                for (long k = std::max(0L, capacity - addr); k < cnt; ++k)
                    memset(buf.data() + k * 2048, 0, 2048);
            if (!writeAll(out, buf.data(), size_t(cnt) * 2048)) {
                tool.error(std::string(strerror(errno)) + ". Cannot write '" + file + "'.");
                rc = 255;
                break;
            }
            pacer.advance((long long)cnt * 2048);
            addr += cnt;
        }
        if (rc == 0) fprintf(stderr, "addr: %8ld\n", addr);
        double t = nowSeconds() - start;
        double kb = double(addr - from) * 2;
        fprintf(stderr, "Time total: %.3fsec\nRead %.2f kB at %.1f kB/sec.\n", t, kb, t > 0 ? kb / t : kb);
        if (out != 1) close(out);
        return rc;
    } catch (const KitError& e) {
        // The name is fixed here because `prog` lives inside the try block, and loading the
        // settings may itself have failed.
        fprintf(stderr, "readcd (zafkit): %s\n", e.what());
        return 255;
    }
}

}  // namespace zafkit
