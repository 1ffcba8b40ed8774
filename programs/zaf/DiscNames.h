// The names a disc will show, worked out here before anything is uploaded: Rock Ridge keeps every
// name as it is, while Joliet (what Windows reads) holds at most 64 UTF-16 characters and turns
// control characters, "*", "/", ":", ";", "?" and "\" into "_". Two names of one directory that
// the character mapping makes equal stand twice in Joliet's listing; names that differ only in
// letter case are one name to Windows. The rest depends on the server's image tool, as its own
// images show it:
//   genisoimage holds UCS-2 only: a name ends at its first character beyond U+FFFF (an emoji). It
//   refuses a tree ("have the same Joliet name") whose two names of one directory have the same
//   first 64 bytes of UTF-8, and aborts ("Incorrectly encoded string") when it must sort a name past
//   its character beyond U+FFFF: another name of the directory begins with the part before it and
//   goes on.
//   xorrisofs keeps such a character (two units) and makes names that the cut makes equal differ.
//
// Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "UploadPlan.h"

namespace zaf {

constexpr size_t kJolietMaxUnits = 64;

// The server's image tool, by the word of its greeting's "maxFileSize BYTES TOOL" line.
enum class ImageTool { Genisoimage, Xorrisofs };

// The Joliet name of one path component (UTF-8 in, UTF-8 out); bytes that are not UTF-8 count as
// Latin-1, as zaf sends them.
std::string jolietName(const std::string& name, ImageTool tool = ImageTool::Genisoimage);

struct NameNote {
    enum class Kind {
        Changed,      // Joliet shows the name otherwise
        Same,         // two names become one Joliet name by the character mapping: listed twice
        Fails,        // genisoimage: two names become one Joliet name by the cut: it refuses the tree
        FailsBytes,   // genisoimage: two names begin with the same 64 bytes: it refuses the tree
        FailsAstral,  // genisoimage: a name must be sorted past its character beyond U+FFFF: it aborts
        CaseTwins,    // names that differ only in letter case: Windows keeps one of them
    };
    Kind kind;
    std::string path;    // the disc path
    std::string other;   // all but Changed: the other disc path
    std::string joliet;  // Changed, Same, Fails: the Joliet name
};

// Whether the image tool refuses the tree for the note.
bool refuses(const NameNote& note);

// The notes for the disc paths of plan's files and directories, directory by directory, in plan
// order. With joliet false only case twins matter (Rock Ridge keeps the rest).
std::vector<NameNote> nameNotes(const Plan& plan, bool joliet, ImageTool tool = ImageTool::Genisoimage);

// One line for a person.
std::string describe(const NameNote& note);

}  // namespace zaf
