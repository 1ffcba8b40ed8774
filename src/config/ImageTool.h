// Which image tool the configured mkisofs path runs, and what follows from it: the arguments it takes
// differently, the dialect of its messages and the largest file it can put into an image.
//
// Debian's genisoimage (cdrkit) and xorrisofs (xorriso's mkisofs emulation) take the same command
// line for most options; the reload's version test tells them apart (VersionParsers.h) and stores the
// answer in the configuration store. Plain values; any thread.
#pragma once

enum class ImageTool {
    kGenisoimage,  // genisoimage, or a mkisofs of cdrtools that speaks like it
    kXorrisofs,    // xorriso 1.5 started as xorrisofs (or under the name mkisofs)
};

// genisoimage 1.1.11 takes a file of 4 GiB - 2 bytes and refuses one more:
//   "File xt/huge.bin is larger than 4GiB-1."
//   "-allow-limited-size was not specified. There is no way do represent this file size. Aborting."
constexpr long long kGenisoimageLargestFile = 4294967294LL;
// xorrisofs writes larger files in several extents at ISO level 3, up to 400 GiB - 200 KiB.
constexpr long long kXorrisofsLargestFile = 400LL * 1024 * 1024 * 1024 - 200 * 1024;

inline long long largestImageFile(ImageTool tool) {
    return tool == ImageTool::kXorrisofs ? kXorrisofsLargestFile : kGenisoimageLargestFile;
}

inline const char* imageToolName(ImageTool tool) {
    return tool == ImageTool::kXorrisofs ? "xorrisofs" : "genisoimage";
}
