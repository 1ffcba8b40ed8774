// What the SCSI tools (cdrecord, readcd) print about the drive and its commands, in the flavour the kit is
// set to: wodim's (Debian's cdrkit) or the original cdrecord's. Reports go to stdout, errors and command
// traces to stderr, as the real tools do; both streams are unbuffered so their order in a merged pipe holds.
#pragma once

#include <string>
#include <vector>

#include "Kit.h"

namespace zafkit {

struct Sense {
    int key;
    int code;
    int qual;
    const char* keyText;
    const char* text;
};

extern const Sense kNoMediumTrayClosed, kNoMediumTrayOpen, kBecomingReady, kPowerCalibration, kWriteError,
    kIncompatibleMedium, kRemovalPrevented, kLbaOutOfRange, kIllegalModeForTrack;

class ScsiTool {
  public:
    ScsiTool(std::string prog, const Settings& s, bool traceCommands);

    bool original() const { return original_; }
    const std::string& prog() const { return prog_; }
    // "wodim: text" / "cdrecord: text" on stderr.
    void error(const std::string& text) const;
    // The command trace of -V: one command that finished without sense data.
    void commandOk(const Drive& d, const std::string& name, const std::string& cdb) const;
    // A failed command: always printed (the real tools print sense data of failures without -V).
    void commandFailed(const Drive& d, const std::string& name, const std::string& cdb, const Sense& s) const;
    // The message when dev= names nothing usable; `errnoText` is the strerror of the open.
    void cannotOpen(const std::string& errnoText) const;
    // -v lines before the inquiry: scsidev, scsibus, versions.
    void verboseHeader(const Drive& d, const std::string& devSpec) const;
    void inquiryBlock(const Drive& d) const;
    void driverLines(const Drive& d) const;

  private:
    std::string prog_;
    bool original_;
    bool trace_;
};

std::string busText(const Drive& d);  // "Bus 0 Target 1, Lun 0"
void unbufferOutput();

}  // namespace zafkit
