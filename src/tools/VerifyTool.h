// The calling side of the verify tool VOVedovov: the argument vectors of its two calls and pure parsers
// for the output lines the server acts on.
//
//     Process verify(gConfig.getToolPath("verify"));
//     VerifyTool::addCompareArgs(verify, speed, source, rawDevice);
//     ...
//     int megabytes, second;
//     if (VerifyTool::parseProgress(line, megabytes, second)) ...
//
// The tool prints "%d MB, %d" progress lines (megabytes compared, then the percentage), one "error:" line
// per difference, "No medium found" for an empty drive, and for the header call "preparer ID = " + the
// identifier; it exits 0 only when the medium equals the source. The digest call ends in
// "Digests OK: 39 files equal to the client's" or "Digests failed: ...". Stateless; any thread.
#pragma once

class Process;
class String;

class VerifyTool {
  public:
    // The compare call: "maxSpeed=" + maxSpeed when it is above 0, then source (a session directory, an
    // image file, or a master drive's raw device), then the writer's raw device. Texts are passed
    // unchanged, one argument each.
    static void addCompareArgs(Process& process, int maxSpeed, const char* source, const char* device);

    // The header call: "-readISOHeader", startBlock in decimal, the raw device.
    static void addHeaderArgs(Process& process, int startBlock, const char* device);

    // The digest call: "maxSpeed=" + maxSpeed when it is above 0, "-digests", the digest list (the
    // client's SHA-256 of each file, sha256sum's format), the writer's raw device.
    static void addDigestArgs(Process& process, int maxSpeed, const char* digestFile, const char* device);
    // The digest call's summary of a medium that holds every listed file as the client sent it:
    // true with files set to their number.
    static bool parseDigestsEqual(const char* line, int& files);
    // An "error:" line of the digest call said to the user: the file and what is wrong with it on the
    // disc ("docs/a.txt differs from your file").
    static String digestFailure(const char* line);

    // A progress line: true with both numbers set.
    static bool parseProgress(const char* line, int& megabytes, int& second);
    // A line reporting one difference.
    static bool isErrorLine(const char* line);
    // A line saying that the drive holds no medium.
    static bool isNoMedium(const char* line);
    // A header line: true with preparer set to the identifier that follows "preparer ID = ".
    static bool parsePreparer(const char* line, String& preparer);
};
