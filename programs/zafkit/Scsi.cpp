// The SCSI tools' shared report and trace lines.
#include "Scsi.h"

#include <cstdio>

namespace zafkit {

// Composes the text a SCSI recording tool prints about a drive and its commands. Nothing here
// talks to a device: callers decide whether a command worked and pass one of the sense constants
// for a failure, and timings and status are fixed text. The constructor fixes three things for the
// tool's life: the program name, the flavour, which selects the wording in several methods, and
// the trace switch, which adds the command lines.
const Sense kNoMediumTrayClosed{2, 0x3A, 1, "Not Ready", "medium not present - tray closed"};
const Sense kNoMediumTrayOpen{2, 0x3A, 2, "Not Ready", "medium not present - tray open"};
const Sense kBecomingReady{2, 0x04, 1, "Not Ready", "logical unit is in process of becoming ready"};
const Sense kPowerCalibration{3, 0x73, 3, "Medium Error", "power calibration area error"};
const Sense kWriteError{3, 0x0C, 0, "Medium Error", "write error"};
// Entries with key 5 are refusals of the request; commandFailed reports them with errno 0, unlike
// keys 2 and 3 above.
const Sense kIncompatibleMedium{5, 0x30, 6, "Illegal Request", "cannot format medium - incompatible medium"};
const Sense kRemovalPrevented{5, 0x53, 2, "Illegal Request", "medium removal prevented"};
const Sense kLbaOutOfRange{5, 0x21, 0, "Illegal Request", "lba out of range"};
const Sense kIllegalModeForTrack{5, 0x64, 0, "Illegal Request", "illegal mode for this track"};

// Must run before anything is printed, since setvbuf is only valid ahead of other operations on
// the stream.
void unbufferOutput() {
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
}

// Needs a bus of three comma-separated parts, which parse and createDrive enforce; the parts are
// indexed unchecked.
std::string busText(const Drive& d) {
    auto p = split(d.bus, ',');
    return "Bus " + p[0] + " Target " + p[1] + ", Lun " + p[2];
}

ScsiTool::ScsiTool(std::string prog, const Settings& s, bool traceCommands)
    : prog_(std::move(prog)), original_(s.flavour == "cdrecord"), trace_(traceCommands) {}

void ScsiTool::error(const std::string& text) const {
    fprintf(stderr, "%s: %s\n", prog_.c_str(), text.c_str());
}

void ScsiTool::commandOk(const Drive& d, const std::string& name, const std::string& cdb) const {
    if (!trace_) return;
    fprintf(stderr,
            "\nExecuting '%s' command on %s timeout 40s\nCDB:  %s\ncmd finished after 0.000s timeout 40s\n",
            name.c_str(), busText(d).c_str(), cdb.c_str());
}

// With the trace on, the CDB appears twice: once in the "Executing" lines and again in the report.
void ScsiTool::commandFailed(const Drive& d, const std::string& name, const std::string& cdb,
                             const Sense& s) const {
    if (trace_)
        fprintf(stderr, "\nExecuting '%s' command on %s timeout 40s\nCDB:  %s\n", name.c_str(),
                busText(d).c_str(), cdb.c_str());
    // Errno 5 with a sense key of a medium or hardware error, 0 otherwise, as the drives answer.
    int err = s.key == 3 || s.key == 4 ? 5 : (s.key == 2 ? 5 : 0);
    // Keys 2, 3 and 4 arrive here as 5. Key 5, as in kLbaOutOfRange, gives 0, so that failure is
    // headed "Success".
    const char* errText = err ? "Input/output error" : "Success";
    if (original_)
        fprintf(stderr, "%s: %s. %s: scsi sendcmd: no error\n", prog_.c_str(), errText, name.c_str());
    else
        fprintf(stderr, "Errno: %d (%s), %s scsi sendcmd: no error\n", err, errText, name.c_str());
    // The sense bytes follow the fixed format: key in byte 2, code and qualifier in bytes 12 and
    // 13. kLbaOutOfRange shows 05 there, then 21 00. The arguments repeat key, code and qualifier
    // for the readable lines, so their order must follow the format string.
    fprintf(stderr,
            "CDB:  %s\nstatus: 0x2 (CHECK CONDITION)\n"
            "Sense Bytes: 70 00 %02X 00 00 00 00 0A 00 00 00 00 %02X %02X 00 00\n"
            "Sense Key: 0x%X %s, Segment 0\n"
            "Sense Code: 0x%02X Qual 0x%02X (%s) Fru 0x0\n"
            "Sense flags: Blk 0 (not valid) \n"
            "cmd finished after 0.001s timeout 40s\n",
            cdb.c_str(), s.key, s.code, s.qual, s.key, s.keyText, s.code, s.qual, s.text);
}

void ScsiTool::cannotOpen(const std::string& errnoText) const {
    // Both wordings take the same six arguments: the program name everywhere except second place,
    // which holds the errno text.
    if (original_) {
        fprintf(stderr,
                "%s: %s. Cannot open SCSI driver.\n"
                "%s: For possible targets try '%s -scanbus'. Make sure you are root.\n"
                "%s: For possible transport specifiers try '%s dev=help'.\n",
                prog_.c_str(), errnoText.c_str(), prog_.c_str(), prog_.c_str(), prog_.c_str(), prog_.c_str());
    } else {
        fprintf(stderr,
                "%s: %s. \nCannot open SCSI driver!\n"
                "For possible targets try '%s --devices' or '%s -scanbus'.\n"
                "For possible transport specifiers try '%s dev=help'.\n"
                "For IDE/ATAPI devices configuration, see the file README.ATAPI.setup from\n"
                "the %s documentation.\n",
                prog_.c_str(), errnoText.c_str(), prog_.c_str(), prog_.c_str(), prog_.c_str(), prog_.c_str());
    }
}

void ScsiTool::verboseHeader(const Drive& d, const std::string& devSpec) const {
    // A slash marks a device path, for which -2 stands in place of each address part.
    bool path = devSpec.find('/') != std::string::npos;
    printf("scsidev: '%s'\n", devSpec.c_str());
    if (path) {
        printf("devname: '%s'\nscsibus: -2 target: -2 lun: -2\n", devSpec.c_str());
    } else {
        // Taken from the drive and not from the given text, which may be a short form such as
        // "1,0".
        auto p = split(d.bus, ',');
        printf("scsibus: %s target: %s lun: %s\n", p[0].c_str(), p[1].c_str(), p[2].c_str());
    }
    printf("Linux sg driver version: 3.5.27\n");
    if (original_)
        printf("Using libscg version 'schily-0.8'.\nSCSI buffer size: 64512\natapi: 1\n");
    else
        printf("Wodim version: 1.1.11\nSCSI buffer size: 64512\n");
}

void ScsiTool::inquiryBlock(const Drive& d) const {
    // Two independent facts pick the text: whether the drive reads DVDs and whether it writes
    // anything.
    std::string kind = d.readsDvd()
                           ? (d.writes.empty() ? "Generic mmc2 DVD-ROM." : "Generic mmc2 DVD-R/DVD-RW.")
                           : (d.writes.empty() ? "Generic mmc CD-ROM." : "Generic mmc CD-RW.");
    // Vendor, product and revision are padded to 8, 16 and 4 characters, the widths of the SCSI
    // inquiry fields.
    printf(
        "Device type    : Removable CD-ROM\nVersion        : 5\nResponse Format: 2\nCapabilities   : \n"
        "Vendor_info    : '%s'\n%s : '%s'\nRevision       : '%s'\nDevice seems to be: %s\n",
        padRight(d.vendor, 8).c_str(), original_ ? "Identifikation" : "Identification",
        padRight(d.product, 16).c_str(), padRight(d.revision, 4).c_str(), kind.c_str());
}

void ScsiTool::driverLines(const Drive& d) const {
    // An empty write list means a read-only drive, which gets the CD-ROM driver and no write
    // modes.
    if (d.writes.empty())
        printf(
            "Using generic SCSI-3/mmc   CD-ROM driver (mmc_cd).\nDriver flags   : SWABAUDIO \n"
            "Supported modes: \n");
    else
        printf(
            "Using generic SCSI-3/mmc   CD-R/CD-RW driver (mmc_cdr).\nDriver flags   : MMC-3 SWABAUDIO "
            "BURNFREE \n"
            "Supported modes: TAO PACKET SAO SAO/R96P SAO/R96R RAW/R96R\n");
}

}  // namespace zafkit
