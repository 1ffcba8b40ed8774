// What zaf tells before it uploads a byte: the names the disc's views will change (DiscNames), and,
// with --dry-run, the whole disc as it will be: every file with its size, the names as Joliet holds
// them, what is skipped, and the image's size against the medium's room. Used from the main thread.
#pragma once

#include "Arguments.h"
#include "Display.h"
#include "UploadPlan.h"

namespace zaf {

// About the image's size in 2048-byte sectors: the files' data, a directory and its Joliet twin per
// directory, and the volume descriptors.
long long estimatedSectors(const Plan& plan, bool joliet);

// Warns of every name the disc will show otherwise. Throws PlanError when the image tool would
// refuse the tree (two names Joliet cuts to one). On a terminal, unless --yes is given, asks whether
// to go on; an answer other than yes throws Interrupted.
void reviewNames(const ParsedArguments& args, const Plan& plan, Display& display);

// zaf burn/image --dry-run: prints the disc to standard output; the exit status (0, or 1 when it will
// not fit on the medium asked for).
int printDryRun(const ParsedArguments& args, const Plan& plan);

}  // namespace zaf
