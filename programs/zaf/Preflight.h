// What zaf tells before it uploads a byte: the names the disc's views will change (DiscNames), and,
// with --dry-run, the whole disc as it will be: every file with its size, the names as Joliet holds
// them, what is skipped, and the image's size against the medium's room. Used from the main thread.
#pragma once

#include <functional>
#include <stdexcept>

#include "Arguments.h"
#include "DiscNames.h"
#include "Display.h"
#include "StatusPage.h"
#include "UploadPlan.h"

namespace zaf {

class Features;
struct Context;

// The tree will not fit on the medium it is to be burnt on; main ends with status 1.
class RoomError : public std::runtime_error {
  public:
    explicit RoomError(const std::string& what) : std::runtime_error(what) {}
};

// About the image's size in 2048-byte sectors: the files' data, a directory and its Joliet twin per
// directory, the volume descriptors and the image tool's padding at the end.
long long estimatedSectors(const Plan& plan, bool joliet);

// The image tool of a "maxFileSize BYTES TOOL" word, or of the greeting's line: genisoimage unless
// it says xorrisofs (a server without the line has genisoimage).
ImageTool imageToolOf(const std::string& word);
ImageTool imageToolOf(const Features& features);

// Warns of every name the disc will show otherwise with the server's image tool. Throws PlanError
// when the tool would refuse the tree (DiscNames.h). On a terminal, unless --yes is given, asks
// whether to go on; an answer other than yes throws Interrupted.
void reviewNames(const ParsedArguments& args, const Plan& plan, Display& display, ImageTool tool);

// Throws ServerError naming the first file larger than the server's image tool takes, as its
// greeting's "maxFileSize BYTES TOOL" line says (genisoimage: 4 GiB - 2), so that it is refused
// before the upload; a server that sends no such line is not checked.
void checkFileSizes(const Plan& plan, const Features& features);

// The largest file the image tool takes, and whose word that is.
struct FileLimit {
    long long bytes = 4294967294;
    std::string tool = "genisoimage";
    std::string source;  // "as the server at localhost:12411 says", or why no server said it
};

// For --dry-run: the server's "maxFileSize" when it can be reached (without a login, so that a dry
// run asks for no password; nothing is uploaded), otherwise genisoimage's, the image tool a server
// has unless it is set to xorrisofs.
FileLimit dryRunFileLimit(const Context& context);

// What is wrong with an image of sectors on medium (a word of Media.h), "" when it fits: both sizes
// in MiB, and the writers of the list whose media would take it (the status page's rows: number,
// type, "CD-R, CD-RW, DVD-R, ..."); without rows, serverMedia (the greeting's "media" feature,
// "CD-R CD-RW DVD+R DL") says which medium to ask for.
std::string roomProblem(long long sectors, const std::string& medium,
                        const std::vector<StatusPage::Writer>& writers, const std::string& serverMedia);

// Before the upload of a data disc: the estimate against the medium asked for (without --medium the
// server's own choice, a CD-R). Calls writers (the status page) only when the tree does not fit, to
// suggest the writer that would take it; throws RoomError then.
void checkRoom(const ParsedArguments& args, const Plan& plan, const std::string& serverMedia,
               const std::function<StatusPage()>& writers);

// zaf burn/image --dry-run: prints the disc to standard output; the exit status (0, or 1 when it will
// not fit on the medium asked for or holds a file larger than limit).
int printDryRun(const ParsedArguments& args, const Plan& plan, const FileLimit& limit);

}  // namespace zaf
