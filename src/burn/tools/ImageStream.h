// "createImage": the ISO 9660 image of the connection's open session, made by mkisofs and streamed
// to the client sector by sector, without a writer.
//
// On the connection each 2048-byte sector goes out as the line "701 sector <n>" followed by the
// raw sector; the lines and sectors of one large read of mkisofs' output go out in one write, so
// the bytes on the wire are those of one line and one sector at a time. A placeholder file (uploaded with
// "putDummy"; the client keeps the real one) goes out as "702 <size> <name>" instead of its sectors, so the
// client puts its own copy there. mkisofs' messages go out as "MKISOFS" lines, its progress as "percentDone"
// hints. At the end the command closes with "OK cdrecord success"; an incomplete last sector is dropped.
//
// Threads: the connection's thread, which holds no writer. Failures throw heap Exception*s:
// "mkisofs timeout" (120 s without any output), "Unexpected end of outStream" (the client took less
// than a whole sector), the transfer-limit message once the image exceeds transferLimitMB, and
// addMkisofsArgs' failures. mkisofs never outlives the call.
#pragma once

class BurnClient;

void createISOImage(BurnClient& client);

// Seconds without any output of mkisofs before the stream is given up.
inline constexpr int kMkisofsTimeoutSeconds = 120;
