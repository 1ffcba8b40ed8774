// The server's DNS-SD announcement ("_zafp._tcp" on its port), kept in step with the configuration.
//
// updateAnnouncement() runs after start-up's reload and after every idle reload: with the item
// announceService on it announces (or renews) the service with the TXT records "version=",
// "tls=yes"/"tls=no" (the item SSL), "writers=" (the writers that take part) and "media=" (what
// they write, comma-separated: "CD-R,CD-RW,DVD+R"); with it off it withdraws an earlier
// announcement. Why nothing is announced (no Avahi library, no daemon) goes to the log
// (ServiceAnnouncer.h); the server works the same either way.
//
// Threads: start-up's thread, then the idle reload (one at a time, no protocol connection alive).
#pragma once

#include <string>

void updateAnnouncement();

// The TXT media word list of the configured writers ("CD-R,CD-RW,DVD+R"); empty without writers.
std::string announcedMedia();
