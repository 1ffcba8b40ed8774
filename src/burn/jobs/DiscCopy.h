// The disc copy behind "burnCopy": a master disc in one drive copied onto media in another, as many
// times as the job's copies option says, by the target hold's tools for the medium (WriterTools.h):
// CDs on the fly by cdrdao when the item cdrdao is on, otherwise by cdrecord reading the master's raw
// device as an ISO 9660 image (-isosize); DVDs by growisofs from the master's raw device.
//
//     burnCopy(client);     // ends with "OK cdrecord success" or throws the first failure
//
// The master drive is reserved as a reader (minus the connection number), then its entry is left
// without an owner thread, so that the connection's thread holds only the target, as its lines'
// writer prefix and the client's lines for a writer need. Both keys stay in the writer queues for the
// whole job, so no other job takes either drive between copies; at the end, also after a failure,
// both entries are free, both keys out of the queues and the master's tray open.
//
// Threads: the connection's thread runs the whole job. Failures are heap Exception*s: the
// reservations' messages ("waiting for reader cancelled", "reservation cancelled", ...), cdrecord's as
// for a burn, cdrdao's last error line (or "cdrdao failed"), the DVD writer's and the verification's.
// A failure inside the copy loop is recorded in the activity logs.
#pragma once

class BurnClient;

void burnCopy(BurnClient& client);
