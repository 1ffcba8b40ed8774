// growisofs: writes an image, a copy of another drive, /dev/zero, or the output of the mkisofs named by
// MKISOFS onto a DVD; -Z starts a medium afresh, -M adds a session (announced only through the "-C a,b" in
// its "Executing" line). Its own report goes to stdout, the device's notices and errors to stderr.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Dvd.h"
#include "Scsi.h"

namespace zafkit {

namespace {

// Writes a file, another drive's content, zeros or the output of an mkisofs child process onto a
// modelled DVD, at the start or after the existing data. The options are parsed first, then the
// drive is opened and copied, and every refusal is made before any data is written. The data then
// passes through one paced loop to the raw device, addressed in 2048-byte blocks from `seek`. The
// loop leaves its result in `done`, `failed` and the child's exit status. A last withDrive
// callback uses these to record the new track and state, so the medium's track list does not
// change until the writing is over.
struct GrowOptions {
    bool merge = false;       // -M
    std::string dev, source;  // source: after "=" of the target
    bool dryRun = false, dvdCompat = false, overburn = false, force = false, noTray = false;
    int speed = 0;
    std::vector<std::string> mkisofsArgs;
};

// Fills `o` and returns false when the usage text is due. Options known here are taken wherever
// they stand; anything else goes to mkisofs in its given order, but only after the target.
bool parse(const std::vector<std::string>& args, GrowOptions& o) {
    bool haveTarget = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only the first -Z or -M is the target. Once it has been found, a later argument of that
        // form falls through to mkisofs, which has a -M of its own.
        if (!haveTarget && (startsWith(a, "-Z") || startsWith(a, "-M"))) {
            o.merge = a[1] == 'M';
            std::string target =
                a.size() > 2 ? a.substr(a[2] == '=' ? 3 : 2) : (i + 1 < args.size() ? args[++i] : "");
            // The first "=" separates device and source: "-Z/dev/dvd=a=b.iso" gives "/dev/dvd" and
            // "a=b.iso". Without "=" the source stays empty, which means that mkisofs supplies the
            // data.
            size_t eq = target.find('=');
            o.dev = target.substr(0, eq);
            if (eq != std::string::npos) o.source = target.substr(eq + 1);
            haveTarget = !o.dev.empty();
            if (!haveTarget) return false;
        } else if (a == "-dry-run") {
            o.dryRun = true;
        } else if (a == "-dvd-compat") {
            o.dvdCompat = true;
        } else if (a == "-overburn") {
            o.overburn = true;
        } else if (startsWith(a, "-speed=")) {
            // Text that is not a number gives 0, which later selects the drive's own speed.
            o.speed = atoi(a.c_str() + 7);
        } else if (startsWith(a, "-use-the-force-luke")) {
            o.force = true;
            o.noTray = o.noTray || a.find("notray") != std::string::npos;
        } else if (a == "-poor-man" || a == "-quiet") {
        } else if (haveTarget) {
            o.mkisofsArgs.push_back(a);
        } else {
            return false;
        }
    }
    // A source and mkisofs arguments exclude each other, since the data can come from just one of
    // them.
    return haveTarget && (o.source.empty() || o.mkisofsArgs.empty());
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

// Runs mkisofs with `args`; its standard output comes back on `outFd`, its messages go to ours. With
// `device` set, that device is open on descriptor 3 for "-M /dev/fd/3".
pid_t spawnMkisofs(const std::string& program, const std::vector<std::string>& args,
                   const std::string& device, int& outFd, bool quietStderr) {
    int p[2];
    if (pipe(p) != 0) throw KitError("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw KitError("fork failed");
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        if (quietStderr) {
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
        }
        if (!device.empty()) {
            int fd = open(device.c_str(), O_RDONLY);
            // If open already returned 3 there is nothing to move, and closing it would take away
            // the very descriptor mkisofs is told to read.
            if (fd >= 0 && fd != 3) {
                dup2(fd, 3);
                close(fd);
            }
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        fprintf(stderr, ":-( unable to execute %s: %s\n", program.c_str(), strerror(errno));
        // Reached only if execvp failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and the parent sees 127 as a failed child.
        _exit(127);
    }
    // The parent must give up its write end, or reading from `outFd` would never reach end of file
    // after the child exits.
    close(p[1]);
    outFd = p[0];
    return pid;
}

// Returns the exit code, or 128 plus the signal number for a killed child (SIGKILL gives 137), so
// any result but 0 is a failure.
int waitChild(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Keeps reading until `n` bytes are there, since a pipe often delivers less per call. A short
// count therefore means end of input or a read error; errors are not told apart, and the result is
// never negative.
long long readSome(int fd, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    return (long long)got;
}

void progressLine(long long done, long long total, double x, double remainingSeconds) {
    double pct = total > 0 ? 100.0 * double(done) / double(total) : 0;
    // A speed of 0 marks the opening line, where no estimate exists yet. Otherwise the seconds are
    // split into minutes and seconds: 125 is shown as 2:05.
    if (x <= 0)
        printf("%11lld/%lld (%4.1f%%) @0x, remaining ??:?? RBU 100.0%% UBU   0.0%%\n", done, total, pct);
    else
        printf("%11lld/%lld (%4.1f%%) @%.1fx, remaining %d:%02d RBU 100.0%% UBU  99.9%%\n", done, total, pct,
               x, int(remainingSeconds) / 60, int(remainingSeconds) % 60);
}

}  // namespace

int growisofsMain(const std::vector<std::string>& args, bool dummyName) {
    unbufferOutput();
    try {
        if (!args.empty() && (args[0] == "-version" || args[0] == "--version")) {
            const char* mk = getenv("MKISOFS");
            printf(
                "* growisofs by <appro@fy.chalmers.se>, version 7.1,\n  front-ending to %s: %s 1.1.11 "
                "(Linux)\n",
                mk ? mk : "mkisofs", "genisoimage");
            return 0;
        }
        GrowOptions o;
        if (!parse(args, o)) {
            fprintf(
                stderr,
                "- usage: growisofs [-dvd-compat] [-overburn] [-speed=1] -[ZM] /dev/dvd <mkisofs options>\n"
                "  for <mkisofs options> see 'mkisofs -help'\n");
            return 128 + 22;
        }
        // Under the dummy name each run is a dry run, which ends after the "Executing" line.
        o.dryRun = o.dryRun || dummyName;
        int rc = 0;
        std::string name = openDvdDrive(o.dev, true, rc);
        if (name.empty()) return rc;
        bool present = false;
        Drive d = loadDvdDrive(name, present);
        const std::string& dev = o.dev;
        if (!present) {
            fprintf(stderr, ":-( unable to open64(\"%s\",O_RDONLY): No medium found\n", dev.c_str());
            return kExitNoMedium;
        }
        Medium& m = d.medium;
        const MediumKind& k = m.kind();
        if (!k.dvd || !d.canWrite(m.type)) {
            fprintf(stderr, ":-( media is not recognized as recordable DVD: %X\n", k.profile);
            return kExitWrongMedium;
        }
        // Where the new data goes, and the -C pair mkisofs gets for a further session.
        long seek = 0;
        std::string msinfo;
        if (o.merge) {
            unsigned char pvd[2048];
            long volume = 0;
            // Appending needs a readable ISO volume. With no tracks nothing is read and `volume`
            // stays 0, so a blank disc is refused below with 128 + 5 (EIO).
            if (!m.tracks.empty()) {
                readBlocks(d, k.overwritable ? 16 : m.lastSessionStart() + 16, pvd, 2048);
                volume = isoVolumeBlocks(pvd);
            }
            if (volume <= 0) {
                fprintf(stderr,
                        ":-( unable to pread64(2) primary volume descriptor: Input/output error\n"
                        "    you most likely want to use -Z option.\n");
                return 128 + 5;
            }
            if (m.state == "closed" && !k.overwritable) {
                fprintf(stderr, ":-( %s: media is not appendable\n", dev.c_str());
                return kExitWrongMedium;
            }
            seek = m.nextWritable();
            // mkisofs finds the previous volume descriptors 16 blocks into the last session; on media that
            // grow in place that session starts at 0.
            msinfo =
                std::to_string((k.overwritable ? 0 : m.lastSessionStart()) + 16) + "," + std::to_string(seek);
        } else if (!m.tracks.empty() && !k.erasable) {
            fprintf(stderr, ":-( %s: media is not blank, use -M to append to it\n", dev.c_str());
            return kExitWrongMedium;
        } else if (!m.tracks.empty() && !o.force) {
            fprintf(stderr, "WARNING: %s already carries isofs!\n", dev.c_str());
        }
        bool crossesBoundary = false;
        withDrive(name, [&](Drive& dr) {
            crossesBoundary = dr.fire("4gb-boundary");
            return crossesBoundary;
        });
        if (crossesBoundary) {
            fprintf(stderr, ":-( next session would cross 4GB boundary, aborting...\n");
            return 128 + 28;
        }
        // An empty MKISOFS counts as unset.
        std::string mkisofs = getenv("MKISOFS") && *getenv("MKISOFS") ? getenv("MKISOFS") : "mkisofs";
        std::vector<std::string> mkArgs;
        if (o.merge) mkArgs = {"-C", msinfo, "-M", "/dev/fd/3"};
        for (auto& a : o.mkisofsArgs) mkArgs.push_back(a);
        bool zero = o.source == "/dev/zero";
        long long total = -1;  // bytes to write; -1 while mkisofs has not told
        int srcFd = -1;
        if (!o.source.empty() && !zero) {
            srcFd = open(o.source.c_str(), O_RDONLY | O_CLOEXEC);
            std::string srcName = resolveDevice(o.source);
            // The medium check applies only when the source path names a drive; for an ordinary
            // file srcName is empty and the open alone decides.
            bool srcEmpty = !srcName.empty() && !loadDrive(srcName).medium.present();
            if (srcFd < 0 || srcEmpty) {
                fprintf(stderr, ":-( unable to open64(\"%s\",O_RDONLY): %s\n", o.source.c_str(),
                        srcEmpty ? "No medium found" : strerror(errno));
                if (srcFd >= 0) close(srcFd);
                return srcEmpty ? kExitNoMedium : 128 + errno;
            }
            struct stat st;
            fstat(srcFd, &st);
            // Rounded up to whole blocks: 5000 bytes become 6144. The write loop pads the last
            // read with zeros to match.
            total = (st.st_size + 2047) / 2048 * 2048;
            printf("Executing 'builtin_dd if=%s of=%s obs=32k seek=%ld'\n", o.source.c_str(), dev.c_str(),
                   seek / 16);
        } else if (zero) {
            // Zeros have no end of their own, so the whole capacity is the amount to write.
            total = (long long)m.capacity * 2048;
            printf("Executing 'builtin_dd if=/dev/zero of=%s obs=32k seek=0'\n", dev.c_str());
        } else {
            // As the real one, ask mkisofs for the size first, so that a medium too small is refused before
            // anything is written.
            std::vector<std::string> sizeArgs = {"-print-size", "-quiet"};
            // The size run gets the same arguments as the real one, so that the printed size fits
            // the data written later.
            sizeArgs.insert(sizeArgs.end(), mkArgs.begin(), mkArgs.end());
            int fd = -1;
            pid_t pid = spawnMkisofs(mkisofs, sizeArgs, o.merge ? d.rawDevice : "", fd, true);
            std::string text;
            char buf[256];
            long long n;
            while ((n = readSome(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
            close(fd);
            int st = waitChild(pid);
            // atol gives 0 for output that is not a number, so such output is refused like a
            // failed run. The count is in blocks.
            long blocks = atol(trim(text).c_str());
            if (st != 0 || blocks <= 0) {
                fprintf(stderr, ":-( %s -print-size failed: %d\n", mkisofs.c_str(), st);
                return 1;
            }
            total = (long long)blocks * 2048;
            printf("Executing '%s %s | builtin_dd of=%s obs=32k seek=%ld'\n", mkisofs.c_str(),
                   joined(mkArgs).c_str(), dev.c_str(), seek / 16);
        }
        // Stops after the size is known and the command line shown, but before the write faults
        // are fired, so a dry run does not use them.
        if (o.dryRun) {
            if (srcFd >= 0) close(srcFd);
            return 0;
        }
        bool tooSmall = false, flip = false;
        long errorPercent = -1;
        bool pca = false;
        withDrive(name, [&](Drive& dr) {
            tooSmall = dr.fire("too-small");
            pca = dr.fire("pca-error");
            auto it = dr.faults.find("write-error");
            if (it != dr.faults.end()) errorPercent = it->second.param;
            if (!dr.fire("write-error")) errorPercent = -1;
            flip = dr.fire("verify-mismatch");
            return true;
        });
        // -overburn allows a fiftieth (2%) beyond the capacity: 2000000 blocks gain 40000.
        long freeBlocks = m.capacity - seek + (o.overburn ? m.capacity / 50 : 0);
        long need = long(total / 2048);
        // Half of what is needed makes the next test fail for any non-empty input, whatever the
        // real capacity is.
        if (tooSmall) freeBlocks = need / 2;
        if (need > freeBlocks) {
            fprintf(stderr, ":-( %s: %ld blocks are free, %ld to be written!\n", dev.c_str(), freeBlocks,
                    need);
            if (srcFd >= 0) close(srcFd);
            return 128 + 28;
        }
        Settings settings = loadSettings();
        // -speed can only slow the drive down; 0, a negative value or one above the drive's
        // maximum gives that maximum.
        int speed = o.speed > 0 && o.speed < d.writeSpeed(m.type) ? o.speed : d.writeSpeed(m.type);
        if (m.type == "DVD+RW" && !m.formatted)
            fprintf(stderr, "%s: pre-formatting blank DVD+RW...\n", dev.c_str());
        fprintf(stderr, "%s: \"Current Write Speed\" is %.1fx1385KBps.\n", dev.c_str(), double(speed));
        if (pca) {
            fprintf(stderr,
                    ":-[ PERFORM OPC failed with SK=3h/POWER CALIBRATION AREA ERROR]: Input/output error\n");
            if (srcFd >= 0) close(srcFd);
            return 128 + 5;
        }
        Pacer pacer(1385000.0 * speed, settings.speed);
        int mkFd = -1;
        pid_t mkPid = -1;
        // Started only after the last refusal, so none of the early returns leaves a child process
        // behind.
        if (o.source.empty()) mkPid = spawnMkisofs(mkisofs, mkArgs, o.merge ? d.rawDevice : "", mkFd, false);
        // -Z drops the old data before the first write; -M must keep it, because the new session
        // refers to it.
        if (!o.merge) truncateDevice(d, 0);
        // Progress comes about every twentieth of the total, rounded up to 32 KiB: 4000000 bytes
        // give 200000, then 229376. The minimum of 32768 keeps the divisor below from being 0.
        long long step = std::max<long long>(32768, (total / 20 + 32767) / 32768 * 32768);
        // The failure point is rounded down to a whole block: 50% of 6144 is 3072, which becomes
        // 2048. -1 means no failure.
        long long done = 0, nextShow = 0, shown = 0,
                  failAt = errorPercent >= 0 ? total * errorPercent / 100 / 2048 * 2048 : -1;
        std::vector<char> buf(32768 * 4);
        bool failed = false, hung = false;
        if (!o.source.empty()) progressLine(0, total, 0, 0);
        while (done < total) {
            long long want = std::min<long long>((long long)buf.size(), total - done);
            // Shortens the chunk so that writing stops exactly at the failure point. With a
            // failure at 0 `want` becomes 0, which is why the end-of-input test below also asks
            // for want > 0.
            if (failAt >= 0 && done + want > failAt) want = failAt - done;
            long long got = 0;
            if (zero) {
                got = want;
            } else {
                got = readSome(srcFd >= 0 ? srcFd : mkFd, buf.data(), size_t(want));
                if (got <= 0 && want > 0) break;
                // The buffer is a multiple of 2048, so only the final short read needs filling up
                // to a whole block.
                if (got % 2048) {
                    memset(buf.data() + got, 0, size_t(2048 - got % 2048));
                    got += 2048 - got % 2048;
                }
                writeBlocks(d, seek + long(done / 2048), buf.data(), size_t(got));
            }
            done += got;
            pacer.advance(got);
            // Passes the hang point once, in the first round that reaches half of the total.
            if (!hung && done * 2 >= total) {
                hung = true;
                hangIfArmed(name, "write");
            }
            if (failAt >= 0 && done >= failAt) {
                failed = true;
                break;
            }
            // With mkisofs as the source no lines are printed here, as its own messages already go
            // to stderr.
            if (!o.source.empty() && done >= nextShow + step) {
                nextShow = done / step * step;
                double el = pacer.elapsed();
                // Shows the measured speed, but a value above 99 is replaced by the nominal one.
                double x = el > 0 ? double(done) / el / 1385000.0 : speed;
                progressLine(done, total, x > 99 ? speed : x,
                             el > 0 ? el * double(total - done) / double(done) : 0);
            }
        }
        if (!o.source.empty() && !failed && done > shown) progressLine(done, total, speed, 0);
        // The zeros need not be written: the raw device reads as zeros wherever it was never written.
        if (zero) truncateDevice(d, done);
        if (srcFd >= 0) close(srcFd);
        int mkStatus = 0;
        if (mkPid > 0) {
            // Drain what mkisofs still has (a failure part-way leaves it writing) before waiting for it.
            while (readSome(mkFd, buf.data(), buf.size()) > 0) {
            }
            close(mkFd);
            mkStatus = waitChild(mkPid);
        }
        if (failed) {
            fprintf(stderr, ":-[ WRITE@LBA=%lxh failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error\n",
                    seek + long(done / 2048));
            fprintf(stderr, ":-( write failed: Input/output error\n");
        } else if (mkStatus != 0) {
            fprintf(stderr, ":-( %s has failed: %d\n", mkisofs.c_str(), mkStatus);
        } else {
            // The average is capped at the nominal speed, so a run paced faster than a real drive
            // does not report an impossible rate.
            double el = pacer.elapsed();
            printf("builtin_dd: %lld*2KB out @ average %.1fx1385KBps\n", done / 2048,
                   el > 0 && double(done) / el / 1385000.0 < speed ? double(done) / el / 1385000.0
                                                                   : double(speed));
            fprintf(stderr, "%s: flushing cache\n", dev.c_str());
            if (k.overwritable || (m.type == "DVD-RW" && m.formatted)) {
                fprintf(stderr, "%s: writing lead-out\n", dev.c_str());
            } else {
                fprintf(stderr, "%s: closing track\n", dev.c_str());
                fprintf(stderr, "%s: closing %s\n", dev.c_str(), o.dvdCompat ? "disc" : "session");
            }
            // Closing is the long part of a fixation, where a drive that hangs stays silent.
            hangIfArmed(name, "fixate");
            pacer.sleepSeconds(3);
            if (!o.noTray) fprintf(stderr, "%s: reloading tray\n", dev.c_str());
        }
        long blocks = long(done / 2048);
        long serial = m.serial;
        withDrive(name, [&](Drive& dr) {
            Medium& md = dr.medium;
            // Records nothing if the disc was removed or exchanged during the write; the serial is
            // that of the medium the run began with.
            if (!md.present() || md.serial != serial) return false;
            if (!o.merge) md.tracks.clear();
            // A track is recorded after a failure too, with the blocks that were written. For -Z
            // the list has just been cleared, so the session number starts again from there.
            if (blocks > 0) md.tracks.push_back(Track{seek, blocks, false, md.sessions() + 1});
            md.written += done;
            if (md.type == "DVD+RW") md.formatted = true;
            bool overwritable = md.kind().overwritable || (md.type == "DVD-RW" && md.formatted);
            // After a failure a medium that cannot be overwritten is closed and takes no further
            // session; an overwritable one keeps its state. On success -dvd-compat closes only the
            // former.
            if (failed || mkStatus != 0)
                md.state = overwritable ? md.state : "closed";
            else
                md.state = overwritable ? "appendable" : (o.dvdCompat ? "closed" : "appendable");
            if (md.tracks.empty()) md.state = overwritable ? "blank" : md.state;
            if (o.merge && overwritable && !failed && mkStatus == 0 && blocks > 16) {
                // The volume descriptors of the grown file system go to the start, where readers look.
                std::vector<char> vd(2048);
                // Copies from block 16 of the new session up to and including the set terminator
                // (type 255), so the terminator test has to follow the write. Without a terminator
                // it stops before block 64, after at most 48 blocks.
                for (long b = 16; b < blocks && b < 64; ++b) {
                    readBlocks(dr, seek + b, vd.data(), 2048);
                    writeBlocks(dr, b, vd.data(), 2048);
                    if (static_cast<unsigned char>(vd[0]) == 255) break;
                }
            }
            // Comes last, so that the descriptors copied above are taken from the data before it
            // is changed.
            if (flip && blocks > 0) flipOneByte(dr, seek, blocks);
            return true;
        });
        // A device failure gives 5 (EIO) and takes precedence over a failure of mkisofs, which
        // gives 1.
        if (failed) return 5;
        return mkStatus != 0 ? 1 : 0;
    } catch (const KitError& e) {
        fprintf(stderr, ":-( zafkit: %s\n", e.what());
        return 1;
    }
}

}  // namespace zafkit
