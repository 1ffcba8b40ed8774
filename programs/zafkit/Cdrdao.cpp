// cdrdao: the on-the-fly copy of the first session of one drive's CD onto the blank medium of another, with
// its table of contents and progress lines; everything goes to stderr, failures end with exit code 1.
#include <cstdio>
#include <cstdlib>

#include "Kit.h"
#include "Scsi.h"

namespace zafkit {

namespace {

// Printed when parse() refuses the arguments. parse() decides what is accepted, and it takes a few
// more options than are listed here, such as --fast-toc and --overburn, so a new option has to be
// added in both places.
const char* kUsage =
    "Usage: cdrdao <command> [options] [toc-file]\n"
    "command:\n  copy         - copies CD\n"
    "options for 'copy': [--device device] [--source-device device] [--driver id] [--source-driver id]\n"
    "  [--speed #] [--simulate] [--on-the-fly] [-n] [--eject] [-v #] [--buffers #]\n";

// The defaults serve a plain "cdrdao copy". A speed of 0 stands for the recorder's own top speed,
// and the two driver strings are merely searched for "raw", which changes some of the printed
// lines.
struct DaoOptions {
    std::string command, device = "/dev/cdrecorder", source = "/dev/cdrom", driver, sourceDriver;
    bool simulate = false, onTheFly = false, noPause = false, eject = false;
    int speed = 0;
};

// Fills o from left to right and returns false for anything that should bring up the usage text.
// The first word without a dash becomes the command; a second such word, an empty argument or an
// unknown option is refused.
bool parse(const std::vector<std::string>& args, DaoOptions& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the following argument as the option's value and moves i past it, so the loop does
        // not see it again: with "--speed 8" at index 0, i becomes 1 here and 2 in the loop
        // header. At the end of the list it returns false and leaves the target unchanged. The
        // next word is taken even if it starts with a dash.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string ignored;
        bool ok = true;
        if (a == "--device")
            ok = value(o.device);
        else if (a == "--source-device")
            ok = value(o.source);
        else if (a == "--driver")
            ok = value(o.driver);
        else if (a == "--source-driver")
            ok = value(o.sourceDriver);
        else if (a == "--speed") {
            ok = value(ignored);
            // Text without a leading number becomes 0, which later selects the full speed just as
            // if the option had not been given. A negative number ends up the same way.
            o.speed = atoi(ignored.c_str());
        } else if (a == "-v" || a == "--buffers" || a == "--paranoia-mode" || a == "--datafile")
            ok = value(ignored);
        else if (a == "--simulate")
            o.simulate = true;
        else if (a == "--on-the-fly")
            o.onTheFly = true;
        else if (a == "-n")
            o.noPause = true;
        else if (a == "--eject")
            o.eject = true;
        else if (a == "--fast-toc" || a == "--keepimage" || a == "--overburn" || a == "--force" ||
                 a == "--with-cddb") {
        } else if (!a.empty() && a[0] != '-' && o.command.empty())
            o.command = a;
        else
            return false;
        // An option that lacks its value is refused here, after the chain, so the branches need no
        // check of their own.
        if (!ok) return false;
    }
    return o.command == "copy";
}

// Resolves a cdrdao device argument; prints cdrdao's refusal when there is no such drive.
std::string openDevice(const std::string& spec) {
    std::string name = resolveDevice(spec);
    bool gone = false;
    // fire() is called inside withDrive because it works on the stored drive. The callback's
    // result tells whether the drive was changed, so a fault that fired counts as a change.
    if (!name.empty()) withDrive(name, [&](Drive& d) { return gone = d.fire("no-device"); });
    if (name.empty() || gone) {
        // A name that resolves to nothing and a drive whose "no-device" fault fired differ in the
        // reason printed, but both end in the empty string that cdrdaoMain tests for.
        fprintf(stderr, "ERROR: Cannot open SCSI device '%s': %s\nERROR: Cannot setup device %s.\n",
                spec.c_str(), gone ? "No such device or address" : "No such file or directory", spec.c_str());
        return "";
    }
    return name;
}

// Returns the exit code so that callers can print the reason and leave in one statement.
int fail(const char* why) {
    fprintf(stderr, "ERROR: %s\nERROR: On-the-fly CD copying failed.\n", why);
    return 1;
}

}  // namespace

// Runs one copy: check options and drives, print the table of contents, take the armed faults,
// move the blocks, then record the result on the target. dummyName can turn simulation on but not
// off.
int cdrdaoMain(const std::vector<std::string>& args, bool dummyName) {
    unbufferOutput();
    try {
        fprintf(stderr, "Cdrdao version 1.2.4 - (C) Andreas Mueller <andreas@daneb.de>\n");
        DaoOptions o;
        if (!parse(args, o)) {
            fprintf(stderr, "%s", kUsage);
            return 1;
        }
        o.simulate = o.simulate || dummyName;
        // The recorder is opened before the source, so if both names are bad the user sees the
        // error for the recorder alone.
        std::string target = openDevice(o.device);
        if (target.empty()) return 1;
        std::string source = openDevice(o.source);
        if (source.empty()) return 1;
        // The resolved names are compared, not the arguments, so two spellings that resolve to one
        // drive are caught as well.
        if (source == target) return fail("Source and destination device are the same.");
        hangIfArmed(target, "start");
        Settings settings = loadSettings();
        // Both are snapshots taken inside withDrive. The checks and the copy loop work on them,
        // and the stored target is not updated until the end.
        Drive t, s;
        bool tMissing = false, sMissing = false;
        withDrive(target, [&](Drive& d) {
            d.trayOpen = false;
            // Just the recorder is given a fresh medium when empty. The source below has no such
            // step, so an empty source drive ends in "Unit not ready".
            if (!d.medium.present()) autoload(d, settings);
            tMissing = d.fire("no-medium") || !d.medium.present();
            t = d;
            return true;
        });
        withDrive(source, [&](Drive& d) {
            d.trayOpen = false;
            sMissing = d.fire("no-medium") || !d.medium.present();
            s = d;
            return true;
        });
        auto inquiry = [](const std::string& spec, const Drive& d, bool raw) {
            fprintf(
                stderr,
                "%s: %s %s\tRev: %s\nUsing driver: Generic SCSI-3/MMC%s - Version 2.0 (options 0x0000)\n\n",
                spec.c_str(), d.vendor.c_str(), d.product.c_str(), d.revision.c_str(),
                raw ? " (raw writing)" : "");
        };
        inquiry(o.device, t, o.driver.find("raw") != std::string::npos);
        inquiry(o.source, s, o.sourceDriver.find("raw") != std::string::npos);
        // Reported after both inquiry blocks, which is why the snapshots are taken even when a
        // medium is missing.
        if (sMissing || tMissing) return fail("Unit not ready, giving up.");
        const Medium& sm = s.medium;
        if (sm.kind().dvd) return fail("Source medium is not a CD.");
        if (sm.tracks.empty()) return fail("Cannot read disk toc.");
        if (t.medium.kind().dvd || !t.canWrite(t.medium.type))
            return fail("Cannot write the medium in the recorder.");
        if (!t.medium.tracks.empty()) return fail("Inserted disk is not empty.");
        // Later sessions of the source are left out here, and the lead-out, the sizes and the loop
        // below all follow from this shortened list.
        std::vector<Track> tracks;
        for (auto& tr : sm.tracks)
            if (tr.session == 1) tracks.push_back(tr);
        long lout = tracks.back().start + tracks.back().length;
        // A requested speed counts if it lies above 0 and below the drive's own. With a drive that
        // writes at 48, --speed 16 gives 16, while --speed 52 and no option at all give 48.
        int speed =
            o.speed > 0 && o.speed < t.writeSpeed(t.medium.type) ? o.speed : t.writeSpeed(t.medium.type);
        fprintf(stderr, "Starting on-the-fly CD copy %sat speed %d...\n", o.simulate ? "simulation " : "",
                speed);
        // One-times speed is 75 sectors of 2352 bytes a second, or 176400 bytes. The loop reports
        // 2352 bytes for each block of data tracks too, so a block takes the same time whatever
        // the track type.
        Pacer pacer(75.0 * 2352 * speed, settings.speed);
        if (!o.noPause) {
            fprintf(stderr, "Pausing 10 seconds - hit CTRL-C to abort.\n");
            pacer.sleepSeconds(10);
        }
        fprintf(stderr,
                "\nTrack   Mode    Flags  Start                Length\n"
                "------------------------------------------------------------\n");
        int n = 1;
        // Start is the plain block address, without the 150 blocks that toc() in Cdrecord.cpp
        // adds. The flag is 4 for data and 0 for audio.
        for (auto& tr : tracks)
            fprintf(stderr, "%2d      %s   %x      %s(%6ld)     %s(%6ld)\n", n++,
                    tr.audio ? "AUDIO" : "DATA ", tr.audio ? 0 : 4, msf(tr.start, ':', ':').c_str(), tr.start,
                    msf(tr.length, ':', ':').c_str(), tr.length);
        fprintf(stderr, "Leadout %s   %x      %s(%6ld)\n\n", tracks.back().audio ? "AUDIO" : "DATA ",
                tracks.back().audio ? 0 : 4, msf(lout, ':', ':').c_str(), lout);
        if (!tracks.front().audio)
            fprintf(stderr, "PQ sub-channel reading (data track) is supported, data format is BCD.\n");
        bool pca = false, tooSmall = false, flip = false;
        long errorPercent = -1;
        // Faults are drawn in order of precedence before writing starts. Once pca-error or
        // too-small has fired, fire() is not called for the later ones, so they are not used up by
        // a run that stops early. The percentage is read first and reset to -1, meaning no error,
        // unless write-error really fires.
        withDrive(target, [&](Drive& d) {
            pca = d.fire("pca-error");
            tooSmall = !pca && d.fire("too-small");
            auto it = d.faults.find("write-error");
            if (it != d.faults.end()) errorPercent = it->second.param;
            if (pca || tooSmall || !d.fire("write-error")) errorPercent = -1;
            flip = !pca && !tooSmall && d.fire("verify-mismatch");
            return true;
        });
        // A source that ends exactly at the capacity still fits. Simulation is held to the same
        // limit.
        if (tooSmall || lout > t.medium.capacity)
            return fail("Length of source disk exceeds capacity of medium.");
        fprintf(stderr, "Turning BURN-Proof on\nExecuting power calibration...\n");
        if (pca) return fail("Power calibration failed.");
        fprintf(stderr, "Power calibration successful.\n");
        if (o.driver.find("raw") != std::string::npos) fprintf(stderr, "Writing lead-in and gap...\n");
        // Audio blocks count 2352 bytes and data blocks 2048. doneBytes below must use the same
        // sizes or the halfway test and the megabyte figures drift apart.
        long long totalBytes = 0;
        for (auto& tr : tracks) totalBytes += (long long)tr.length * (tr.audio ? 2352 : 2048);
        long totalMB = long(totalBytes / (1024 * 1024));
        long long doneBytes = 0;
        long lastMB = -1;
        // A private copy to write through, so that wideFrom can be taken from the source without
        // touching t. The stored drive receives the same value after the copy.
        Drive out = t;
        out.medium.wideFrom = sm.wideFrom;
        std::vector<char> buf(size_t(32) * 2352);
        bool failed = false, hung = false;
        long blocks = 0;
        n = 1;
        for (auto& tr : tracks) {
            fprintf(stderr, "Writing track %02d (mode %s)...\n", n++,
                    tr.audio ? "AUDIO/AUDIO " : "MODE1_RAW/MODE1_RAW ");
            // n has already been raised by the line above, so n == 2 means the first track. With
            // 1000 blocks and 25 percent, failAt is 250; -1 means no failure.
            long failAt = errorPercent >= 0 && n == 2 ? tr.length * errorPercent / 100 : -1;
            const size_t ss = size_t(sm.blockBytes(tr.start));
            for (long b = 0; b < tr.length;) {
                long cnt = std::min(32L, tr.length - b);
                // Shortens the chunk to stop exactly at the failure point: with failAt 250 and b
                // at 224, 32 blocks would reach 256, so 26 are copied. A failAt of 0 gives an
                // empty chunk, hence the test below.
                if (failAt >= 0 && b + cnt > failAt) cnt = failAt - b;
                if (cnt > 0) {
                    readBlocks(s, tr.start + b, buf.data(), size_t(cnt) * ss);
                    if (!o.simulate) writeBlocks(out, tr.start + b, buf.data(), size_t(cnt) * ss);
                }
                b += cnt;
                blocks += cnt;
                doneBytes += (long long)cnt * (tr.audio ? 2352 : 2048);
                pacer.advance((long long)cnt * 2352);
                long mb = long(doneBytes / (1024 * 1024));
                // Prints when the whole-megabyte count changes, and nothing before the first one.
                // The carriage return keeps the progress on one line.
                if (mb != lastMB && mb > 0) {
                    fprintf(stderr, "Wrote %ld of %ld MB (Buffers 100%%  %2d%%).\r", mb, totalMB,
                            95 + int(mb % 4));
                    lastMB = mb;
                }
                // The flag makes this happen once, at the first chunk that reaches half of the
                // bytes.
                if (!hung && doneBytes * 2 >= totalBytes) {
                    hung = true;
                    hangIfArmed(target, "write");
                }
                if (failAt >= 0 && b >= failAt) {
                    failed = true;
                    break;
                }
            }
            if (failed) break;
        }
        if (failed) {
            fprintf(stderr, "\nERROR: Write data failed.\nERROR: Writing failed.\n");
        } else {
            fprintf(stderr, "\n");
            fprintf(stderr, "Wrote %ld blocks. Buffer fill min 92%%/max 100%%.\n", blocks);
            if (o.driver.find("raw") != std::string::npos)
                fprintf(stderr, "Writing lead-out...\nWrote 15 of 15 MB.\n");
            fprintf(stderr, "Flushing cache...\n");
            hangIfArmed(target, "fixate");
            pacer.sleepSeconds(150.0 / speed);
            fprintf(stderr, "%s finished successfully.\n", o.simulate ? "Simulation" : "Writing");
        }
        // A simulation reads and paces like a real copy but records nothing on the target.
        if (!o.simulate) {
            long serial = t.medium.serial;
            withDrive(target, [&](Drive& d) {
                Medium& m = d.medium;
                // The drive was not held during the copy, so the medium may have been exchanged
                // meanwhile. The serial taken at the start shows whether it is still the same one;
                // if not, it is left alone.
                if (!m.present() || m.serial != serial) return false;
                m.wideFrom = sm.wideFrom;
                // Hands out the copied blocks to the tracks in order. After a failure at block 250
                // of a 1000-block first track, one track of length 250 is recorded; a failure at
                // block 0 records none.
                long left = blocks;
                for (auto& tr : tracks) {
                    if (left <= 0) break;
                    Track copy = tr;
                    copy.length = std::min(tr.length, left);
                    left -= copy.length;
                    m.tracks.push_back(copy);
                }
                m.written += doneBytes;
                // Also set after a failed write, so a later attempt finds the medium closed.
                m.state = "closed";
                if (flip && !m.tracks.empty())
                    flipOneByte(d, m.tracks.front().start, m.tracks.front().length);
                if (o.eject && !failed) d.trayOpen = true;
                return true;
            });
        }
        // Comes after the update above, so that a broken copy leaves its partial track on the
        // medium before the command reports failure.
        if (failed) {
            fprintf(stderr, "ERROR: On-the-fly CD copying failed.\n");
            return 1;
        }
        fprintf(stderr, "On-the-fly CD copying finished successfully.\n");
        return 0;
    } catch (const KitError& e) {
        fprintf(stderr, "ERROR: zafkit: %s\n", e.what());
        return 1;
    }
}

}  // namespace zafkit
