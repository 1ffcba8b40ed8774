// "-scsi": asks the kernel to rescan every SCSI host, so that a drive that dropped off the bus comes back.
//
// Needs root rights; takes no input from the caller.
#pragma once

namespace zafaux {

// Writes "- - -" (all channels, targets and LUNs) to every /sys/class/scsi_host/host*/scan. Prints a line
// per host; returns 0 when every host took the request, 1 otherwise.
int rescanScsiHosts();

}  // namespace zafaux
