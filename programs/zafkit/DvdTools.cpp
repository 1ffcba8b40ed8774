// dvd+rw-mediainfo (the medium report on stdout) and dvd+rw-format (formatting on stderr), and the device
// opening the dvd+rw-tools share.
#include <cstdio>

#include "Dvd.h"
#include "Scsi.h"

namespace zafkit {

// Prints a report on the DVD in a modelled drive, or plays out formatting it with timed progress
// text. Both commands first turn the device path into a drive name, then take a copy of the
// drive's state and decide and print from that copy. The opening has to come first, because it
// closes the tray and may load the medium that the copy is meant to show. Formatting makes its
// changes in later withDrive callbacks, after the progress has run. A KitError ends either command
// with exit code 1.
std::string openDvdDrive(const std::string& dev, bool growisofs, int& rc) {
    std::string name = resolveDevice(dev);
    // An empty name means the path matched no drive. Callers take an empty result as a refusal and
    // return `rc` unchanged, so each refusal must set it; here ENOENT (2) gives 130.
    if (name.empty()) {
        fprintf(stderr, ":-( unable to open64(\"%s\",O_RDONLY): No such file or directory\n", dev.c_str());
        rc = 128 + 2;
        return "";
    }
    const char* why = nullptr;
    Settings s = loadSettings();
    // The callback just records the reason in `why`; the message is printed once withDrive has
    // returned. ENODEV gives 128 + 19 = 147 and EBUSY 128 + 16 = 144.
    withDrive(name, [&](Drive& d) {
        if (d.fire("no-device")) {
            why = "No such device";
            rc = 128 + 19;
        } else if (growisofs && d.fire("unable-to-open")) {
            why = "Device or resource busy";
            rc = 128 + 16;
        } else {
            // Reached when neither fault fired, so a refused open leaves the tray as it was. A
            // medium already in the drive is kept; the autoloader is for an empty one.
            d.trayOpen = false;
            if (!d.medium.present()) autoload(d, s);
        }
        return true;
    });
    if (why) {
        fprintf(stderr, ":-( unable to open64(\"%s\",O_RDONLY): %s\n", dev.c_str(), why);
        return "";
    }
    hangIfArmed(name, "start");
    return name;
}

// Hands back a copy taken inside the callback, which callers can read without holding the drive.
// It does not follow later changes, so code that alters the medium must go through withDrive
// again.
Drive loadDvdDrive(const std::string& name, bool& present) {
    Drive out;
    withDrive(name, [&](Drive& d) {
        bool gone = d.fire("no-medium");
        // A medium hidden by the fault is still in the copied `out`, so callers must go by
        // `present` and not ask out.medium themselves.
        present = d.medium.present() && !gone;
        out = d;
        return gone;
    });
    return out;
}

int mediainfoMain(const std::vector<std::string>& args) {
    unbufferOutput();
    try {
        // Takes exactly one argument, the device; anything starting with "-" gets the usage text,
        // since there are no options.
        if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
            fprintf(stderr, "usage: dvd+rw-mediainfo /dev/dvd\n");
            return 1;
        }
        int rc = 0;
        std::string name = openDvdDrive(args[0], false, rc);
        if (name.empty()) return rc;
        bool present = false;
        Drive d = loadDvdDrive(name, present);
        // Printed before the medium is checked, so an empty drive still identifies itself on
        // stdout before the refusal on stderr.
        printf("INQUIRY:                [%s][%s][%s]\n", padRight(d.vendor, 8).c_str(),
               padRight(d.product, 16).c_str(), padRight(d.revision, 4).c_str());
        if (!present) {
            fprintf(stderr, ":-( no media mounted, exiting...\n");
            return kExitNoMedium;
        }
        const Medium& m = d.medium;
        const MediumKind& k = m.kind();
        // A DVD in a drive that cannot read DVDs is refused with the same message as a CD.
        if (!k.dvd || !d.readsDvd()) {
            fprintf(stderr, ":-( non-DVD media mounted, exiting...\n");
            return kExitWrongMedium;
        }
        std::string profile = k.profileText;
        // DVD-RW has two modes under one type name. A formatted disc is reported as Restricted
        // Overwrite with profile 13h, any other with the text and number of its kind.
        if (m.type == "DVD-RW" && m.formatted) profile = "DVD-RW Restricted Overwrite";
        // A drive that cannot write this type has no positive speed, so 1 stands in and the report
        // never shows 0.0x. At speed 4 the lines below read 4.0x1385=5540KB/s.
        int ws = d.writeSpeed(m.type) > 0 ? d.writeSpeed(m.type) : 1;
        printf("GET [CURRENT] CONFIGURATION:\n Mounted Media:         %02Xh, %s\n",
               m.type == "DVD-RW" && m.formatted ? 0x13 : k.profile, profile.c_str());
        printf(" Media ID:              ZAFKIT/%03d\n", m.atip < 0 ? 0 : m.atip);
        printf(" Current Write Speed:   %.1fx1385=%dKB/s\n Write Speed #0:        %.1fx1385=%dKB/s\n",
               double(ws), ws * 1385, double(ws), ws * 1385);
        printf("GET [CURRENT] PERFORMANCE:\n Write Performance:     %.1fx1385=%dKB/s@[0 -> %ld]\n",
               double(ws), ws * 1385, m.capacity);
        printf(
            "READ DVD STRUCTURE[#0h]:\n Media Book Type:       00h, DVD-ROM book [revision 0]\n"
            " Legacy lead-out at:    %ld*2KB=%lld\n",
            m.capacity, (long long)m.capacity * 2048);
        bool blank = m.tracks.empty();
        // Overwritable media with data count as complete whatever their state says, because they
        // have no open session waiting at the end. A blank one is not closed, so it still gets the
        // trailing track entry below.
        bool closed = m.state == "closed" || (k.overwritable && !blank);
        // An appendable disc has an empty session after the recorded ones, so two recorded
        // sessions are shown as three, the last one "empty". A blank disc shows one empty session.
        printf(
            "READ DISC INFORMATION:\n Disc status:           %s\n Number of Sessions:    %d\n"
            " State of Last Session: %s\n",
            blank ? "blank" : (closed ? "complete" : "appendable"),
            blank ? 1 : m.sessions() + (closed ? 0 : 1), blank ? "empty" : (closed ? "complete" : "empty"));
        if (!closed) printf(" \"Next\" Track:          %zu\n", m.tracks.size() + 1);
        // Counts the open track that follows the recorded ones unless the disc is closed: three
        // recorded tracks on an appendable disc give 4, a blank disc gives 1.
        printf(" Number of Tracks:      %zu\n", m.tracks.size() + (closed ? 0 : 1));
        if (m.type == "DVD+RW" && m.formatted) printf(" BG Format Status:      complete\n");
        if (m.type == "DVD+RW" || m.type == "DVD-RAM" || (m.type == "DVD-RW" && m.formatted))
            printf("READ FORMAT CAPACITIES:\n %s:\t\t%ld*2048=%lld\n 26h(0):\t\t%ld*2048=%lld\n",
                   m.formatted ? "formatted" : "unformatted", m.capacity, (long long)m.capacity * 2048,
                   m.capacity, (long long)m.capacity * 2048);
        int n = 1;
        for (auto& t : m.tracks)
            printf(
                "READ TRACK INFORMATION[#%d]:\n Track State:           complete\n Track Start Address:   "
                "%ld*2KB\n"
                " Free Blocks:           0*2KB\n Track Size:            %ld*2KB\n",
                n++, t.start, t.length);
        // The open track takes the number `n` was left at by the loop above, one past the last
        // recorded track. It runs from the next writable block to the capacity, so its free blocks
        // and its size are the same number.
        if (!closed) {
            long next = blank ? 0 : m.nextWritable();
            printf(
                "READ TRACK INFORMATION[#%d]:\n Track State:           %s\n Track Start Address:   %ld*2KB\n"
                " Next Writable Address: %ld*2KB\n Free Blocks:           %ld*2KB\n Track Size:            "
                "%ld*2KB\n",
                n, blank ? "blank" : "invisible incremental", next, next, m.capacity - next,
                m.capacity - next);
        }
        if (!blank) {
            printf("FABRICATED TOC:\n");
            // Numbering restarts because the loop above and the open track have already used `n`.
            // The open track is not listed here.
            n = 1;
            for (auto& t : m.tracks) printf(" Track#%-3d:             14@%ld\n", n++, t.start);
            printf(" Track#AA :             14@%ld\n Multi-session Info:    #%d@%ld\n", m.leadOut(),
                   m.sessions(), m.lastSessionStart());
        }
        printf("READ CAPACITY:          %ld*2048=%lld\n", m.leadOut(), (long long)m.leadOut() * 2048);
        return 0;
    } catch (const KitError& e) {
        fprintf(stderr, ":-( zafkit: %s\n", e.what());
        return 1;
    }
}

// With `dummyName` set, the checks, faults, progress and exit codes stay the same, but the tracks,
// state and format flag of the medium are left alone.
int dvdFormatMain(const std::vector<std::string>& args, bool dummyName) {
    unbufferOutput();
    try {
        std::string dev;
        bool force = false, blankIt = false, gui = false, leadOut = false, full = false;
        for (auto& a : args) {
            if (a == "-force" || a == "-force=full") {
                force = true;
                full = full || a == "-force=full";
            } else if (a == "-blank" || a == "-blank=full") {
                blankIt = true;
                full = full || a == "-blank=full";
            } else if (a == "-gui") {
                gui = true;
            } else if (a == "-lead-out") {
                leadOut = true;
            } else if (!a.empty() && a[0] != '-' && dev.empty()) {
                dev = a;
            } else {
                // An unknown option or a second device clears `dev`, and the loop must stop there,
                // or a later argument could fill it again. The empty `dev` then leads to the usage
                // text.
                dev.clear();
                break;
            }
        }
        fprintf(stderr, "* BD/DVD\xc2\xb1RW/-RAM format utility by <appro@fy.chalmers.se>, version 7.1.\n");
        if (dev.empty()) {
            fprintf(stderr,
                    "- usage: dvd+rw-format [-force[=full]] [-lead-out|-blank[=full]] [-gui] /dev/dvd\n");
            return 1;
        }
        int rc = 0;
        std::string name = openDvdDrive(dev, false, rc);
        if (name.empty()) return rc;
        bool present = false;
        Drive d = loadDvdDrive(name, present);
        if (!present) {
            fprintf(stderr, ":-( no media mounted, exiting...\n");
            return kExitNoMedium;
        }
        const Medium& m = d.medium;
        if (!m.kind().dvd || !m.erasable || !d.canWrite(m.type)) {
            fprintf(stderr, ":-( mounted media doesn't appear to be DVD\xc2\xb1RW, DVD-RAM or BD-RE\n");
            return kExitWrongMedium;
        }
        if (m.type == "DVD-RW")
            fprintf(stderr, "* 4.7GB DVD-RW media in %s mode detected.\n",
                    m.formatted ? "Restricted Overwrite" : "Sequential");
        else
            fprintf(stderr, "* 4.7GB %s media detected.\n", m.type.c_str());
        // A formatted DVD+RW is left untouched with exit code 0 unless -force or -lead-out is
        // given; -blank alone also ends here. Capacity is in 2048-byte blocks, so 1000 blocks are
        // printed as 2000 KiB.
        if (m.type == "DVD+RW" && m.formatted && !force && !leadOut) {
            fprintf(
                stderr,
                "- media is already formatted, lead-out is currently at\n  %ld KiB which is 100.0%% of total "
                "capacity.\n- you have the option to re-run dvd+rw-format with:\n"
                "  -lead-out  to elicit lead-out relocation for better\n"
                "             DVD-ROM compatibility, data is not affected;\n"
                "  -force     to enforce new format (not recommended)\n             and wipe the data.\n",
                m.capacity * 2);
            return 0;
        }
        long failPercent = -1;
        withDrive(name, [&](Drive& dr) {
            // The percentage is copied out before the fault is fired and dropped again if it does
            // not fire. From here on, -1 means no failure, and 0 is a valid point to fail at.
            auto it = dr.faults.find("format-error");
            if (it != dr.faults.end()) failPercent = it->second.param;
            if (!dr.fire("format-error")) failPercent = -1;
            return failPercent >= 0;
        });
        Settings s = loadSettings();
        Pacer pacer(1, s.speed);
        const char* what = blankIt ? "blanking" : (leadOut ? "relocating lead-out" : "formatting");
        // Without -gui the value is redrawn in place: backspaces over the previous value, as on a terminal.
        std::string shown = ".";
        if (!gui) fprintf(stderr, "* %s %s", what, shown.c_str());
        double seconds = full ? 60 : 15;
        // Eleven steps run from 0.0% to 99.9%, each followed by a tenth of `seconds`: 1.5, or 6
        // for a full format.
        for (int step = 0; step <= 10; ++step) {
            char v[32];
            snprintf(v, sizeof v, "%.1f%%", step * 9.99);
            if (gui) {
                fprintf(stderr, "* %s %s\n", what, v);
            } else {
                // Backspaces cover exactly the previous text: one for the initial ".", four for
                // "0.0%". The values never get shorter, so nothing of the old one stays visible.
                fprintf(stderr, "%s%s", std::string(shown.size(), '\b').c_str(), v);
                shown = v;
            }
            // Tested after printing, so the last value shown is the first at or above the limit:
            // 50 passes 49.95 and stops at 59.94. A limit of 100 is never reached, but the failure
            // is still reported after the loop.
            if (failPercent >= 0 && step * 9.99 >= double(failPercent)) break;
            pacer.sleepSeconds(seconds / 10);
        }
        if (failPercent >= 0) {
            // The sense report follows the progress at once, on the same terminal line without -gui.
            fprintf(stderr, ":-[ FORMAT UNIT failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error\n");
            if (!dummyName) {
                // A failed format loses the data whichever option was given: the medium ends up
                // blank and unformatted. It is looked up afresh, since it may have been removed
                // while the progress ran.
                withDrive(name, [&](Drive& dr) {
                    if (!dr.medium.present()) return false;
                    dr.medium.tracks.clear();
                    dr.medium.state = "blank";
                    dr.medium.formatted = false;
                    truncateDevice(dr, 0);
                    return true;
                });
            }
            return 5;
        }
        if (!gui) fprintf(stderr, "\n");
        if (!dummyName) {
            withDrive(name, [&](Drive& dr) {
                Medium& md = dr.medium;
                if (!md.present()) return false;
                // Relocating the lead-out keeps the tracks and the stored data; formatting and
                // blanking drop both.
                if (!leadOut) {
                    md.tracks.clear();
                    md.state = "blank";
                    truncateDevice(dr, 0);
                }
                // On a DVD-RW this flag selects the mode: formatting gives Restricted Overwrite,
                // -blank returns the disc to Sequential.
                md.formatted = !blankIt;
                return true;
            });
        }
        return 0;
    } catch (const KitError& e) {
        fprintf(stderr, ":-( zafkit: %s\n", e.what());
        return 1;
    }
}

}  // namespace zafkit
