// "-prepareDevice": hands a CD/DVD drive's device node to the calling user.
//
// Runs with root rights in production and trusts nothing it is given: the node must be a CD/DVD drive
// (see OpticalDevice.h) reached without symbolic links, must lie below /dev, and may only be given to the
// caller's own real user id. The check is made on the opened node and the change through that descriptor,
// so a path swapped in between cannot redirect it. A refusal changes nothing; a failure between the owner
// and the mode change leaves the new owner with the old mode.
#pragma once

#include <string>

namespace zafaux {

// devPath and uidText are the call's words "dev=PATH" and "uid=N" without their prefixes. Prints
// one line saying what was done or why nothing was; returns the exit status (0 done, 1 refused or failed).
int prepareDevice(const std::string& devPath, const std::string& uidText);

}  // namespace zafaux
