// A machine on which a reload with simulation off passes: the writer kit's drives, the tools a reload
// checks, the MIME types file and the configuration lines that name them.
//
// Used by the reload tests and by end-to-end tests that want the server's configuration free of errors.
// Everything goes below directories the caller owns (a sandbox); nothing here is shared between tests.
// Failures throw std::runtime_error.
#pragma once

#include <string>
#include <vector>

namespace zaftest {

// The kit's demo drives in the state directory stateDir: sr0 (CD writer, bus 0,0,0), sr1 (DVD writer,
// 0,1,0) and sr2 (DVD-ROM reader, 0,2,0). Returns the value of the item devices naming each of the three
// by its raw device file, as writer and as raw device.
std::string createKitDrives(const std::string& stateDir);

// The image tool the sandboxes' mkisofs is: the system's genisoimage, or the program the environment
// variable ZAF_TEST_IMAGE_TOOL names (the test command runs the image tests once more with
// /usr/bin/xorrisofs, label "xorrisofs").
std::string imageToolPath();
bool imageToolIsXorrisofs();

// Fills toolsDir (the server's TOOLSDIR) and binDir (BINDIR) with what a reload runs: cdrecord, readcd
// and cdrdao from the kit and mkisofs (imageToolPath()) in toolsDir; growisofs, dvd+rw-format
// and dvd+rw-mediainfo from the kit, the verify tool, the root gate and the scheduler helper in binDir, each
// also under its "-dummy" name. Entries that exist already are kept. mpg123, ogg123 and sox stay the system's
// own (the server finds them in /usr/bin).
void linkReloadTools(const std::string& toolsDir, const std::string& binDir);

// A MIME types table in the usual form, for configDir/mime.types.
std::string mimeTypesText();

// Configuration lines for the main file: simulation off, the devices list, and the tool items that
// point into binDir.
std::vector<std::string> kitReloadConfig(const std::string& devices, const std::string& binDir);

}  // namespace zaftest
