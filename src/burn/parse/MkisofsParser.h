// The facts the image maker reads from one line of the image tool's messages: the size it
// announces, the extents it wrote, the kilobyte figures and the progress percentage. genisoimage and
// xorrisofs say these in dialects of their own; the parser is made for the one the mkisofs path runs.
//
//     MkisofsParser parser(gConfig.imageTool);
//     while (char* line = mkisofs.readLine(120)) {
//         MkisofsLine facts = parser.parse(line);
//         if (facts.hasPercent) ...
//     }
//
// Pure: no I/O, no exceptions, no allocation. Any thread; one object per mkisofs run.
#pragma once

#include <string>

#include "config/ImageTool.h"

// What one line says. Fields without their flag are 0.
struct MkisofsLine {
    // genisoimage: "Total extents scheduled to be written = 1640";
    // xorrisofs: "ISO image produced: 1649 sectors".
    bool hasExtentsScheduled = false;
    int extentsScheduled = 0;
    // genisoimage: "1641 extents written (3 MB)"; xorrisofs: "Written to medium : 1649 sectors at
    // LBA 0". The image's size in kilobytes (2 per extent).
    bool hasExtentsWritten = false;
    long long imageKB = 0;
    // genisoimage: a leading number followed by a blank; xorrisofs: the sectors written. Twice that
    // number, the client's "KByte" hint.
    bool hasKByte = false;
    long long kbyte = 0;
    // genisoimage: " 30.77% done, estimate finish Sun Dec 20 21:18:16 2026", the leading decimal
    // number; xorrisofs: "xorriso : UPDATE :  68.54% done, estimate finish Wed Dec 30 21:58:46 2026".
    bool hasPercent = false;
    double percent = 0;
};

class MkisofsParser {
  public:
    explicit MkisofsParser(ImageTool tool = ImageTool::kGenisoimage) : tool(tool) {}

    // One line without its end character; NULL counts as an empty line.
    MkisofsLine parse(const char* line) const;

    // The "percentDone" hint of a message line of an image streamed to the client: genisoimage's
    // lines that start with a number (leading blanks allowed) give their leading value, xorrisofs'
    // progress lines their percentage.
    bool streamPercent(const char* line, double* value) const;

    // The "-print-size" answer on standard output, "1640": the extent count, or -1 when the
    // line is not a bare number.
    static long long printedSize(const char* line);

    // A stderr line of a stream to the client "starts with a number" (leading blanks allowed):
    // then its leading floating-point value goes out as the "percentDone" hint.
    static bool leadingNumber(const char* line, double* value);

  private:
    MkisofsLine parseXorrisofs(const char* line) const;

    ImageTool tool;
};

// Why mkisofs failed, in its own words, for the client's error message: the first two of its lines
// that tell a failure (an error, an abort, a file it cannot take; of xorrisofs its FAILURE and SORRY
// lines, not the notes that echo them). Pure; one object per run.
class MkisofsReason {
  public:
    explicit MkisofsReason(ImageTool tool = ImageTool::kGenisoimage) : tool(tool) {}
    void take(const char* line);
    // "" when no line told a failure; else at most two lines joined by a blank, cut to 300 bytes.
    const std::string& text() const { return reason; }
    // The client's message for a failed run: "can't make CD-image", then ": " and the reason.
    std::string failureMessage() const {
        return reason.empty() ? "can't make CD-image" : "can't make CD-image: " + reason;
    }

  private:
    void append(const char* line);

    ImageTool tool;
    std::string reason;
    int lines = 0;
};
