// The image of the connection's open session for a writer the job holds: into the writer's image
// file, or, with images on the fly, only its size (the image itself is made later in
// the pipe into cdrecord).
//
// Threads: the thread that holds the writer. It sets the writer's state ("creating image") and
// percent and the MediumInfo's extentsScheduled and imageKB. The client sees mkisofs' lines as
// "MKISOFS" lines (when it asked for them) and the hints "KByte <n>" and "percentDone <p>".
// Failures throw heap Exception*s: "can't make CD-image" (mkisofs
// ended with another result than 0), "mkisofs timeout" (120 s without a line; mkisofs is stopped)
// and addMkisofsArgs' failures. A failed run may leave a partial image file behind.
#pragma once

class BurnClient;
struct WriterEntry;

void run_mkisofs(BurnClient& client, WriterEntry& writer);
