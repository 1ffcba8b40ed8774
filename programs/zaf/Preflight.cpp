#include "Preflight.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "Commands.h"
#include "DiscNames.h"
#include "Format.h"
#include "Interrupt.h"
#include "Media.h"
#include "Terminal.h"

namespace zaf {

namespace {

bool joliet(const ParsedArguments& args) {
    return !args.has("no-joliet");
}

}  // namespace

long long estimatedSectors(const Plan& plan, bool withJoliet) {
    long long sectors = 16 + 4 + 4;  // system area, volume descriptors, path tables
    for (const PlanItem& item : plan.items) {
        if (item.kind == PlanItem::Kind::Directory) sectors += withJoliet ? 2 : 1;
        if (item.kind == PlanItem::Kind::File) sectors += (item.size + 2047) / 2048;
    }
    return sectors + (withJoliet ? 2 : 1);  // the root directory
}

void reviewNames(const ParsedArguments& args, const Plan& plan, Display& display) {
    std::vector<NameNote> notes = nameNotes(plan, joliet(args));
    std::string refused;
    for (const NameNote& note : notes) {
        if (note.kind == NameNote::Kind::Fails)
            refused += (refused.empty() ? "" : "\n") + describe(note);
        else
            display.warn(describe(note));
    }
    if (!refused.empty()) throw PlanError(refused);
    if (notes.empty() || args.has("yes") || !isTerminal(0) || !isTerminal(2)) return;
    std::fputs("zaf: Rock Ridge (Linux, macOS) keeps every name as it is. Go on? [y/N] ", stderr);
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes"))
        throw Interrupted();
}

int printDryRun(const ParsedArguments& args, const Plan& plan) {
    bool withJoliet = joliet(args);
    std::vector<NameNote> notes = nameNotes(plan, withJoliet);
    for (const PlanItem& item : plan.items) {
        std::string kind = item.kind == PlanItem::Kind::Directory ? "dir "
                           : item.kind == PlanItem::Kind::Link    ? "link"
                           : item.kind == PlanItem::Kind::Track   ? "track"
                                                                  : "file";
        std::string line = kind + "  " + item.discPath + (item.kind == PlanItem::Kind::Directory ? "/" : "");
        if (item.kind == PlanItem::Kind::File || item.kind == PlanItem::Kind::Track)
            line += "  " + formatBytes(item.size);
        if (item.kind == PlanItem::Kind::Link) line += "  (linked from the server's " + item.exportPath + ")";
        std::printf("%s\n", line.c_str());
    }
    for (const std::string& warning : plan.warnings) std::printf("skipped: %s\n", warning.c_str());
    for (const NameNote& note : notes) std::printf("names: %s\n", describe(note).c_str());
    int status = kExitOk;
    std::printf("%lld files, %lld directories, %s to upload\n", plan.files, plan.directories,
                formatBytes(plan.bytes).c_str());
    if (!plan.audio) {
        long long sectors = estimatedSectors(plan, withJoliet);
        std::string medium = mediumArgument(args, "CD-R");
        long long room = checkedMedium(medium).sectors;
        std::string line = "image: about " + formatBytes(sectors * 2048);
        if (room > 0) {
            line += " of the " + formatBytes(room * 2048) + " a " + medium + " holds";
            if (sectors > room) {
                line += ": it does not fit";
                status = kExitFailure;
            }
        }
        std::printf("%s\n", line.c_str());
    }
    for (const NameNote& note : notes)
        if (note.kind == NameNote::Kind::Fails) status = kExitFailure;
    std::fflush(stdout);
    return status;
}

}  // namespace zaf
