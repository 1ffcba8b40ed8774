// zaf ls and zaf stat on the server's export tree ("list", "stat").
#include <cstdio>
#include <cstdlib>

#include "Commands.h"
#include "Display.h"
#include "Format.h"
#include "Printable.h"

namespace zaf {

namespace {

// " MP3 205" after a size: the audio kind and seconds, as "MP3 3:25".
std::string audioSuffix(const std::string& rest, Json* json) {
    // Seven characters and the terminating zero fill this buffer, which is why the format below
    // says %7s; the two must change together.
    char kind[8] = {0};
    long seconds = 0;
    // Both fields must parse, or the result is empty and the JSON object stays untouched. Callers
    // may pass a null json to get the text alone.
    if (std::sscanf(rest.c_str(), " %7s %ld", kind, &seconds) == 2) {
        if (json != nullptr) json->set("audio", kind).set("seconds", static_cast<long long>(seconds));
        return std::string(kind) + " " + formatDuration(static_cast<double>(seconds));
    }
    return "";
}

// Gives an empty string for lines without the "HINT " prefix, which both callers take as a line to
// skip.
std::string hintText(const std::string& line) {
    return line.rfind("HINT ", 0) == 0 ? line.substr(5) : std::string();
}

}  // namespace

int runList(Context& context) {
    const ParsedArguments& args = context.args;
    if (args.words().size() > 1) throw UsageError("zaf ls takes at most one PATH");
    std::string path = args.words().empty() ? "" : args.words()[0];
    std::unique_ptr<Connection> connection = openConnection(context);
    ZAFClient::Reply reply = connection->command("list", {path});
    for (const std::string& line : reply.lines) {
        std::string text = hintText(line);
        if (text.empty()) continue;
        // "d 4096 name" or "f 1234 name MP3 205"
        char type = text[0];
        // In "f 1234 name MP3 205" the blanks a, b and c are at 1, 6 and 11, so the name is the 4
        // characters from 7. Without a third blank the name runs to the end of the line.
        size_t a = text.find(' ');
        size_t b = a == std::string::npos ? a : text.find(' ', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        long long size = std::atoll(text.c_str() + a + 1);
        size_t c = text.find(' ', b + 1);
        // The line is split before the name is decoded, so a blank inside a name must arrive
        // encoded or it would end the name early.
        std::string name = ZAFClient::decodeName(text.substr(b + 1, c == std::string::npos ? c : c - b - 1));
        Json json;
        json.set("event", "entry")
            .set("type", type == 'd' ? "directory" : "file")
            .set("name", name)
            .set("size", size);
        // Also adds the audio fields to json, so it has to run before the event is sent.
        std::string audio = c == std::string::npos ? "" : audioSuffix(text.substr(c), &json);
        if (context.display->json()) {
            context.display->event(json);
            continue;
        }
        std::printf("%c %12lld  %s%s%s%s\n", type == 'd' ? 'd' : 'f', size, printable(name).c_str(),
                    type == 'd' ? "/" : "", audio.empty() ? "" : "  ", printable(audio).c_str());
    }
    connection->close();
    return kExitOk;
}

int runStat(Context& context) {
    const ParsedArguments& args = context.args;
    if (args.words().size() != 1) throw UsageError("zaf stat takes one PATH");
    std::string path = args.words()[0];
    std::unique_ptr<Connection> connection = openConnection(context);
    ZAFClient::Reply reply = connection->command("stat", {path});
    // The reply is already held in full, so the connection can close before the lines are read.
    connection->close();
    for (const std::string& line : reply.lines) {
        std::string text = hintText(line);
        // The shortest usable text is a type letter, a blank and one digit; the size is read from
        // offset 2 below.
        if (text.size() < 3) continue;
        char type = text[0];
        long long size = std::atoll(text.c_str() + 2);
        // For "f 1234 MP3 205" the tail is " MP3 205", the same form that runList passes to
        // audioSuffix.
        size_t rest = text.find(' ', 2);
        std::string tail = rest == std::string::npos ? "" : text.substr(rest);
        Json json;
        json.set("event", "stat")
            .set("path", path)
            .set("type", type == 'd' ? "directory" : "file")
            .set("size", size);
        std::string description;
        if (type == 'd') {
            // " treeSizeKB " + files + (KB + 1000000000): the last ten digits are the kilobytes.
            size_t at = tail.find("treeSizeKB ");
            // Skips the 11 characters of "treeSizeKB ". From "121000002048" the last ten digits,
            // 1000002048, give 2048 KB and the "12" before them is the file count. The added
            // 1000000000 keeps the second number at ten digits, so the two can be joined without a
            // separator. With fewer than ten digits both values stay 0.
            std::string digits = at == std::string::npos ? "" : tail.substr(at + 11);
            long long files = 0, kilobytes = 0;
            if (digits.size() >= 10) {
                files = std::atoll(digits.substr(0, digits.size() - 10).c_str());
                kilobytes = std::atoll(digits.substr(digits.size() - 10).c_str()) - 1000000000LL;
            }
            json.set("files", files).set("kilobytes", kilobytes);
            description = "directory, " + std::to_string(files) + (files == 1 ? " file, " : " files, ") +
                          formatBytes(kilobytes * 1024) + " in all";
        } else {
            std::string audio = audioSuffix(tail, &json);
            description = "file, " + std::to_string(size) + " bytes" + (audio.empty() ? "" : ", " + audio);
        }
        if (context.display->json())
            context.display->event(json);
        else
            std::printf("%s: %s\n", path.empty() ? "/" : printable(path).c_str(),
                        printable(description).c_str());
        // The first usable line answers the call and later ones are ignored; the error below is
        // reached only when no line qualified.
        return kExitOk;
    }
    throw ServerError("the server said nothing about " + path);
}

}  // namespace zaf
