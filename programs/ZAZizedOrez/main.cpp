// ZAZizedOrez, the root gate: the few privileged things the server cannot do after giving up root rights.
//
// Installed set-user-id root, so it accepts exactly three calls and checks every word of them:
//   ZAZizedOrez -pam                                  name and password on standard input
//   ZAZizedOrez -prepareDevice dev=PATH uid=N         give a CD/DVD drive node to the caller
//   ZAZizedOrez -scsi                                 rescan the SCSI hosts
// Anything else is refused with exit status 2.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "DevicePreparation.h"
#include "Elevation.h"
#include "PamCheck.h"
#include "ScsiRescan.h"

#ifndef ZAF_PAM_SERVICE
#error "ZAF_PAM_SERVICE must name the PAM service"
#endif

namespace {

bool hasPrefix(const char* word, const char* prefix) {
    return std::strncmp(word, prefix, std::strlen(prefix)) == 0;
}

int refuseCall() {
    std::fputs("ZAZizedOrez: refused: the calls are -pam, -prepareDevice dev=PATH uid=N and -scsi\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    zafaux::keepStandardDescriptorsOpen();
    // Without elevated rights the caller could do all of this itself, so its environment may stay (that
    // is also what lets a test point PAM at a test module).
    bool elevated = zafaux::isElevated();
    if (elevated) zafaux::clearEnvironment();
    umask(077);

    if (argc == 2 && std::strcmp(argv[1], "-pam") == 0)
        return zafaux::checkPamLogin(ZAF_PAM_SERVICE, elevated);
    if (argc == 4 && std::strcmp(argv[1], "-prepareDevice") == 0 && hasPrefix(argv[2], "dev=") &&
        hasPrefix(argv[3], "uid="))
        return zafaux::prepareDevice(argv[2] + 4, argv[3] + 4);
    if (argc == 2 && std::strcmp(argv[1], "-scsi") == 0) return zafaux::rescanScsiHosts();
    return refuseCall();
}
