/*
 * Checks an upload plan against the limits that would spoil a disc: the largest file the image
 * tool takes, the room on the medium, and names the tool changes or refuses. The check functions
 * return quietly or throw, so a caller can run them one after another ahead of an upload.
 * printDryRun goes through the same helpers for sizes, names and wording, but prints its findings
 * and turns them into an exit status. No state is kept between calls; the limits come in as
 * Features, a FileLimit or the rows of a status page.
 */
#include "Preflight.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "Commands.h"
#include "Connection.h"
#include "DiscNames.h"
#include "Format.h"
#include "Interrupt.h"
#include "Media.h"
#include "Terminal.h"

namespace zaf {

namespace {

// Both the size estimate and the name notes ask here, so they always judge the same kind of tree.
bool joliet(const ParsedArguments& args) {
    return !args.has("no-joliet");
}

// The medium words of a status page cell ("CD-R, CD-RW, DVD+R DL") or of the greeting's feature
// ("CD-R CD-RW DVD+R DL", where the double layer's blank is the only one within a word).
std::vector<const MediumKind*> mediaOf(const std::string& list) {
    std::vector<const MediumKind*> out;
    std::string word;
    // A word that findMedium returns null for is left out of the result, and the word is cleared
    // either way so that the next one starts empty.
    auto flush = [&] {
        if (const MediumKind* m = findMedium(word)) out.push_back(m);
        word.clear();
    };
    // Runs one step past the end and reads a comma there, so the last word is flushed like the
    // others.
    for (size_t i = 0; i <= list.size(); ++i) {
        char c = i < list.size() ? list[i] : ',';
        // Keeps "DVD+R DL" together where a plain blank would end the word. The compare is reached
        // only for a real blank, so i + 1 is at most list.size() and compare cannot throw.
        bool joinsDL = c == ' ' && list.compare(i + 1, 2, "DL") == 0;
        if (c == ',' || (c == ' ' && !joinsDL)) {
            flush();
        } else {
            word += c;
        }
    }
    return out;
}

// The words of media whose blank disc holds sectors, "DVD-R, DVD+R"; the first one alone in first.
std::string roomyMedia(const std::vector<const MediumKind*>& list, long long sectors, std::string& first) {
    std::string words;
    for (const MediumKind* m : list) {
        // A medium with exactly as many sectors as the image still counts.
        if (m->sectors < sectors) continue;
        // Written only while empty, so the caller must pass an empty string to learn the first
        // medium of this list.
        if (first.empty()) first = m->word;
        words += (words.empty() ? "" : ", ") + std::string(m->word);
    }
    return words;
}

// A word such as DVD+R DL gets quotes, so that the suggested --medium stays one argument when it
// is copied into a shell.
std::string quotedWord(const std::string& word) {
    return word.find(' ') == std::string::npos ? word : "\"" + word + "\"";
}

}  // namespace

namespace {

std::string tooLarge(const PlanItem& item, long long largest, const std::string& tool) {
    return item.discPath + " holds " + std::to_string(item.size) + " bytes (" + formatBytes(item.size) +
           "): the server's image tool " + tool + " takes files of at most " + std::to_string(largest) +
           " bytes; a server whose mkisofs is xorrisofs takes larger ones";
}

// "maxFileSize 4294967294 genisoimage": the tool's word.
std::string limitTool(const Features& features, const std::string& otherwise) {
    std::string value = features.value("maxFileSize");
    size_t blank = value.find(' ');
    // Everything after the first blank is the tool: "4294967294 genisoimage" gives "genisoimage".
    // A value without a blank names no tool, and the caller's word is used.
    return blank == std::string::npos ? otherwise : value.substr(blank + 1);
}

}  // namespace

void checkFileSizes(const Plan& plan, const Features& features) {
    long long largest = features.number("maxFileSize", -1);
    if (largest < 0) return;
    std::string tool = limitTool(features, "its image tool");
    // Stops at the first file over the limit in plan order, where printDryRun lists them all. A
    // file of exactly the limit passes, and directories, links and tracks are not looked at.
    for (const PlanItem& item : plan.items)
        if (item.kind == PlanItem::Kind::File && item.size > largest)
            throw ServerError(tooLarge(item, largest, tool));
}

FileLimit dryRunFileLimit(const Context& context) {
    FileLimit limit;
    // Works on a copy, so clearing the login below leaves the context's own options as they were.
    ConnectionOptions options = context.connection;
    options.user.clear();
    options.password.clear();
    // A dry run does not wait long for a server that does not answer.
    options.timeoutMs = std::min(options.timeoutMs, 5000);
    try {
        Connection connection(options, *context.display);
        connection.open();
        long long largest = connection.features().number("maxFileSize", -1);
        // The number and the tool are replaced together. Without a number the defaults of
        // FileLimit stay, and only source tells why.
        if (largest > 0) {
            limit.bytes = largest;
            limit.tool = limitTool(connection.features(), limit.tool);
            limit.source = "as the server at " + options.address.text() + " says";
        } else {
            limit.source = "the server at " + options.address.text() + " does not say its own";
        }
        connection.close();
    } catch (const Interrupted&) {
        // Has to come ahead of the general handler: a Ctrl-C ends the dry run and must not be
        // reported as a server that was not reached.
        throw;
    } catch (const std::runtime_error& e) {
        limit.source = "no server reached: " + std::string(e.what());
    }
    return limit;
}

// An empty tree with Joliet comes to 24 + 2 + 150 = 176 sectors. A directory adds 2 and a file of
// 5000 bytes adds (5000 + 2047) / 2048 = 3, which makes 181. File sizes are rounded up to whole
// sectors, so 1 byte takes one and an empty file none. Links and tracks add nothing to the sum.
long long estimatedSectors(const Plan& plan, bool withJoliet) {
    long long sectors = 16 + 4 + 4;  // system area, volume descriptors, path tables
    for (const PlanItem& item : plan.items) {
        if (item.kind == PlanItem::Kind::Directory) sectors += withJoliet ? 2 : 1;
        if (item.kind == PlanItem::Kind::File) sectors += (item.size + 2047) / 2048;
    }
    // The root directory, and the 150 sectors the image tool pads the end with (the server never gives
    // it -no-pad).
    return sectors + (withJoliet ? 2 : 1) + 150;
}

// The returned text doubles as the verdict: empty means that it fits, and an image of exactly the
// medium's size does. Otherwise it holds both sizes, then the suggestions, then the --medium to
// give.
std::string roomProblem(long long sectors, const std::string& medium,
                        const std::vector<StatusPage::Writer>& writers, const std::string& serverMedia) {
    const MediumKind& asked = checkedMedium(medium);
    if (sectors <= asked.sectors) return "";
    std::string text = "the image is about " + formatMiB(sectors * 2048) + ", more than the " +
                       formatMiB(asked.sectors * 2048) + " a " + asked.word + " holds";
    std::string suggestions, first;
    for (const StatusPage::Writer& w : writers) {
        // Fresh for each writer, so that first ends up as the first fitting medium of the first
        // writer that has one, matching the start of the suggestions.
        std::string mine;
        std::string words = roomyMedia(mediaOf(w.media), sectors, mine);
        if (words.empty()) continue;
        if (first.empty()) first = mine;
        suggestions += (suggestions.empty() ? "" : "; ") + std::string("writer ") + w.number + " (" + w.type +
                       ") takes it on a blank " + words;
    }
    // The greeting's media are a stand-by for an empty list only. When there are rows and none of
    // them fits, the answer is that no writer takes such a medium.
    if (suggestions.empty() && writers.empty()) {
        std::string words = roomyMedia(mediaOf(serverMedia), sectors, first);
        if (!words.empty()) suggestions = "the server writes " + words;
    }
    if (suggestions.empty()) return text + "; no writer of the server takes a medium that large";
    return text + "; " + suggestions + ": put one in and give --medium " + quotedWord(first);
}

void checkRoom(const ParsedArguments& args, const Plan& plan, const std::string& serverMedia,
               const std::function<StatusPage()>& writers) {
    // The estimate is about a data image, so an audio plan is not measured.
    if (plan.audio) return;
    long long sectors = estimatedSectors(plan, joliet(args));
    std::string medium = mediumArgument(args, "CD-R");
    // This first call passes no writers, because whether the text is empty depends on the sectors
    // and the medium alone. The status page is then fetched just for the wording of the error.
    if (roomProblem(sectors, medium, {}, "").empty()) return;
    throw RoomError(roomProblem(sectors, medium, writers().writers, serverMedia));
}

ImageTool imageToolOf(const std::string& word) {
    return word == "xorrisofs" ? ImageTool::Xorrisofs : ImageTool::Genisoimage;
}

ImageTool imageToolOf(const Features& features) {
    return imageToolOf(limitTool(features, "genisoimage"));
}

// Warnings come first, then the refusals as one error, then the question, so the user has read
// every note before having to answer.
void reviewNames(const ParsedArguments& args, const Plan& plan, Display& display, ImageTool tool) {
    if (!args.has("boot") && !args.has("no-auto-boot"))
        for (const PlanItem& item : plan.items)
            if (item.discPath == "isolinux/isolinux.cfg" || item.discPath == "boot/isolinux/isolinux.cfg")
                display.warn("the server makes the disc bootable with " + item.discPath +
                             " and patches its isolinux.bin (--no-auto-boot burns the tree as it is)");
    std::vector<NameNote> notes = nameNotes(plan, joliet(args), tool);
    std::string refused;
    // Refusals are gathered rather than thrown one by one, so a single run shows all the names
    // that must change.
    for (const NameNote& note : notes) {
        if (refuses(note))
            refused += (refused.empty() ? "" : "\n") + describe(note);
        else
            display.warn(describe(note));
    }
    if (!refused.empty()) throw PlanError(refused);
    // Asking needs a terminal on standard input for the answer and on standard error for the
    // question; without both the upload goes on after the warnings. The isolinux warning alone
    // does not lead to a question.
    if (notes.empty() || args.has("yes") || !isTerminal(0) || !isTerminal(2)) return;
    std::fputs("zaf: Rock Ridge (Linux, macOS) keeps every name as it is. Go on? [y/N] ", stderr);
    std::fflush(stderr);
    std::string answer;
    // End of input counts as a no, like any answer but "y", "Y" and "yes".
    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes"))
        throw Interrupted();
}

int printDryRun(const ParsedArguments& args, const Plan& plan, const FileLimit& limit) {
    bool withJoliet = joliet(args);
    // The tool comes from limit, so the notes follow the same server word as the size check below.
    std::vector<NameNote> notes = nameNotes(plan, withJoliet, imageToolOf(limit.tool));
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
    // Later checks only ever turn this into a failure and none of them returns early, so the
    // listing is complete whatever is found.
    int status = kExitOk;
    std::printf("largest file: %lld bytes (%s, %s)\n", limit.bytes, limit.tool.c_str(), limit.source.c_str());
    for (const PlanItem& item : plan.items)
        if (item.kind == PlanItem::Kind::File && item.size > limit.bytes) {
            std::printf("too large: %s\n", tooLarge(item, limit.bytes, limit.tool).c_str());
            status = kExitFailure;
        }
    std::printf("%lld files, %lld directories, %s to upload\n", plan.files, plan.directories,
                formatBytes(plan.bytes).c_str());
    if (!plan.audio) {
        long long sectors = estimatedSectors(plan, withJoliet);
        std::string medium = mediumArgument(args, "CD-R");
        long long room = checkedMedium(medium).sectors;
        std::string line = "image: about " + formatMiB(sectors * 2048);
        // For a medium with no sector count the estimate is printed alone and nothing is compared.
        if (room > 0) {
            line += " of the " + formatMiB(room * 2048) + " a " + medium + " holds";
            if (sectors > room) {
                line += ": it does not fit";
                status = kExitFailure;
            }
        }
        std::printf("%s\n", line.c_str());
    }
    // reviewNames throws for these names in a real run, so the dry run has to fail on them as
    // well.
    for (const NameNote& note : notes)
        if (refuses(note)) status = kExitFailure;
    std::fflush(stdout);
    return status;
}

}  // namespace zaf
