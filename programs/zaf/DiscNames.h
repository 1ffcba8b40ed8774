// The names a disc will show, worked out here before anything is uploaded: Rock Ridge keeps every
// name as it is, while Joliet (what Windows reads) holds at most 64 UTF-16 characters and turns
// "*", "/", ":", ";", "?" and "\" into "_". Two names of one directory that Joliet makes equal
// either stand twice in Joliet's listing (the characters' case) or make the image tool fail ("have
// the same Joliet name", when the cut makes them equal); names that differ only in letter case are
// one name to Windows. The rules are genisoimage's, as its own images show them.
//
// Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "UploadPlan.h"

namespace zaf {

constexpr size_t kJolietMaxUnits = 64;

// The Joliet name of one path component (UTF-8 in, UTF-8 out); bytes that are not UTF-8 count as
// Latin-1, as zaf sends them.
std::string jolietName(const std::string& name);

struct NameNote {
    enum class Kind {
        Changed,    // Joliet shows the name otherwise
        Same,       // two names become one Joliet name by the character mapping: listed twice
        Fails,      // two names become one Joliet name by the cut: the image tool refuses the tree
        CaseTwins,  // names that differ only in letter case: Windows keeps one of them
    };
    Kind kind;
    std::string path;    // the disc path
    std::string other;   // Same, Fails, CaseTwins: the other disc path
    std::string joliet;  // Changed, Same, Fails: the Joliet name
};

// The notes for the disc paths of plan's files and directories, directory by directory, in plan
// order. With joliet false only case twins matter (Rock Ridge keeps the rest).
std::vector<NameNote> nameNotes(const Plan& plan, bool joliet);

// One line for a person.
std::string describe(const NameNote& note);

}  // namespace zaf
