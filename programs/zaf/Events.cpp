/*
 * Turns the text lines of a server into small structs by plain string matching, with no state kept
 * between calls. parseLine handles a whole line: it takes off the writer prefix, picks the kind
 * and leaves the remaining text. parseHint reads the text of a hint, parseToolProgress the
 * progress figures in a burning tool's output, and parseReservation the number and type of a
 * writer. Text that does not match raises no error: hint and progress fields keep their defaults,
 * and parseReservation returns false.
 */
#include "Events.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zaf {

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Checks the half-open range from..to; an empty range is not a number, so "W " is no writer
// prefix.
bool isDigits(const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// "W" + digits + " " at text[0]: the number and the length of the prefix, else 0.
size_t writerPrefix(const std::string& text, int& number) {
    if (text.size() < 3 || text[0] != 'W') return 0;
    size_t blank = text.find(' ');
    // At most three digits: "W12 OK" has its blank at 3 and gives number 12 and length 4, while
    // "W1234 " has it at 5 and is refused.
    if (blank == std::string::npos || !isDigits(text, 1, blank) || blank > 4) return 0;
    number = std::atoi(text.c_str() + 1);
    return blank + 1;
}

// A tag word: capital letters (and "+"), as "CDRECORD", "MKISOFS", "VOVedovov" starts.
bool isToolTag(const std::string& word) {
    // Only the first letter is tested, so mixed words such as "VOVedovov" pass. parseLine must
    // therefore compare its own words first, or "ERR" and "INFO" would count as tools.
    if (word.size() < 3) return false;
    return std::isupper(static_cast<unsigned char>(word[0])) != 0;
}

// strtod skips leading white space and stops at the first character that does not fit, so trailing
// text is accepted. A caller that minds must look at end, which is left untouched on failure.
bool readNumber(const char* text, double& value, const char** end) {
    char* stop = nullptr;
    value = std::strtod(text, &stop);
    if (stop == text) return false;
    if (end != nullptr) *end = stop;
    return true;
}

}  // namespace

ServerLine parseLine(const std::string& line, int protocol) {
    ServerLine out;
    out.raw = line;
    std::string rest = line;
    int number = 0;
    size_t prefix = writerPrefix(rest, number);
    // The length tells whether a prefix was there; the number cannot, since "W0 " is accepted too.
    if (prefix > 0) {
        out.writer = number;  // protocol 6 counts writers from 1
        rest = rest.substr(prefix);
    }
    size_t blank = rest.find(' ');
    std::string word = rest.substr(0, blank);
    // A line of a single word becomes the tag with an empty text.
    out.text = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
    out.tag = word;
    if (word == "OK") {
        out.kind = ServerLine::Kind::Ok;
    } else if (word == "ERR") {
        out.kind = ServerLine::Kind::Err;
    } else if (word == "INFO") {
        out.kind = ServerLine::Kind::Info;
    } else if (word == "HINT") {
        out.kind = ServerLine::Kind::Hint;
    } else if (word.size() == 3 && isDigits(word, 0, 3)) {
        out.kind = ServerLine::Kind::Code;
        out.code = std::atoi(word.c_str());
        int index = 0;
        // Under protocol 5 the writer follows the code: "200 W0 done" gives code 200, writer 1 and
        // text "done". Under other protocols such a text is left whole.
        size_t coded = protocol == 5 ? writerPrefix(out.text, index) : 0;
        if (coded > 0) {
            out.writer = index + 1;  // protocol 5 counts writers from 0
            out.text = out.text.substr(coded);
        }
    } else if (isToolTag(word)) {
        out.kind = ServerLine::Kind::Tool;
    } else {
        out.kind = ServerLine::Kind::Other;
        // The first word is no known tag here, so it goes back into the text.
        out.text = rest;
    }
    return out;
}

bool isStageWord(const std::string& text) {
    static const char* const words[] = {
        "writer reserved",  "CD detected",       "making image",       "image ready",
        "cdrecord started", "growisofs started", "dvd-format started", "blanking TOC",
        "fixating",         "verifying",         "CD was closed",
    };
    // The whole text must be equal; a stage word with anything after it is not a stage.
    for (const char* w : words)
        if (text == w) return true;
    return false;
}

Hint parseHint(const std::string& text) {
    Hint hint;
    hint.text = text;
    double value = 0;
    const char* end = nullptr;
    // The job number must end the text: "job 12" is taken, "job 12 x" is not. The rank,
    // percentDone and KByte hints allow trailing text.
    if (startsWith(text, "job ") && readNumber(text.c_str() + 4, value, &end) && *end == '\0') {
        hint.type = Hint::Type::JobId;
        hint.number = value;
    } else if (startsWith(text, "rank ") && readNumber(text.c_str() + 5, value, nullptr)) {
        hint.type = Hint::Type::Rank;
        hint.number = value;
    } else if (startsWith(text, "percentDone ") && readNumber(text.c_str() + 12, value, nullptr)) {
        hint.type = Hint::Type::Percent;
        hint.number = value;
    } else if (startsWith(text, "KByte ") && readNumber(text.c_str() + 6, value, nullptr)) {
        hint.type = Hint::Type::KByte;
        hint.number = value;
    } else if (startsWith(text, "Track ") && text.find(" of ") != std::string::npos) {
        // "Track 01: 12 of 300"
        size_t colon = text.find(':');
        // Reading starts after the colon so that the track's own number is not taken: the example
        // gives number 12 and total 300.
        double written = 0, total = 0;
        const char* after = nullptr;
        if (colon != std::string::npos && readNumber(text.c_str() + colon + 1, written, &after) &&
            std::strncmp(after, " of ", 4) == 0 && readNumber(after + 4, total, nullptr)) {
            hint.type = Hint::Type::TrackMB;
            hint.number = written;
            hint.total = total;
        }
    } else if (startsWith(text, "capacity ")) {
        // "capacity 700 200 500" gives number 700, total 200 and free 500. All three are read
        // before the hint is touched, so a short line leaves no half-filled hint.
        double a = 0, b = 0, c = 0;
        const char* p = text.c_str() + 9;
        if (readNumber(p, a, &end) && readNumber(end, b, &end) && readNumber(end, c, nullptr)) {
            hint.type = Hint::Type::Capacity;
            hint.number = a;
            hint.total = b;
            hint.free = c;
        }
    } else if (startsWith(text, "msinfo ")) {
        double a = 0, b = 0;
        if (readNumber(text.c_str() + 7, a, &end) && readNumber(end, b, nullptr)) {
            hint.type = Hint::Type::Msinfo;
            hint.number = a;
            hint.total = b;
        }
    } else if (isStageWord(text)) {
        hint.type = Hint::Type::Stage;
    }
    return hint;
}

ToolProgress parseToolProgress(const std::string& text) {
    ToolProgress progress;
    double value = 0;
    size_t at = text.find("fifo ");
    if (at != std::string::npos && readNumber(text.c_str() + at + 5, value, nullptr)) progress.fifo = value;
    at = text.find("RBU ");
    // Used only while fifo is still negative, so a "fifo " figure found above wins over this one.
    if (progress.fifo < 0 && at != std::string::npos && readNumber(text.c_str() + at + 4, value, nullptr))
        progress.fifo = value;
    // cdrecord: "Track 01:    1 of    1 MB written (fifo   0%) [buf  99%]   8.0x."
    size_t written = text.find(" MB written");
    // Searching backwards from " MB written" finds the nearest " of " and then the nearest colon,
    // so the sample line gives 1 and 1. When a mark is missing, rfind searches from the end of the
    // text instead; the test below discards that result.
    size_t of = text.rfind(" of ", written);
    size_t colon = text.rfind(':', of);
    double total = 0;
    if (written != std::string::npos && of != std::string::npos && colon != std::string::npos &&
        readNumber(text.c_str() + colon + 1, value, nullptr) &&
        readNumber(text.c_str() + of + 4, total, nullptr)) {
        progress.writtenMB = value;
        progress.totalMB = total;
    }
    // growisofs: "@4.0x,"; cdrecord: " 48.0x." at the end of its track line
    at = text.find('@');
    if (at != std::string::npos && readNumber(text.c_str() + at + 1, value, nullptr)) {
        progress.speed = value;
    } else {
        // Without a usable "@" figure, the last "x." counts, or an "x" that ends the text.
        size_t x = text.rfind("x.");
        if (x == std::string::npos && !text.empty() && text.back() == 'x') x = text.size() - 1;
        if (x != std::string::npos) {
            // Walks back over digits and dots: from the "x" of "8.0x." to the "8", giving 8.0. If
            // no digit or dot stands before the "x", start stays at x and speed is left alone.
            size_t start = x;
            while (start > 0 &&
                   (std::isdigit(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '.'))
                --start;
            if (start < x && readNumber(text.c_str() + start, value, nullptr)) progress.speed = value;
        }
    }
    return progress;
}

bool parseReservation(const std::string& text, int& writerNo, std::string& writerType) {
    size_t at = text.find("No. ");
    if (at == std::string::npos) return false;
    const char* p = text.c_str() + at + 4;
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    // Up to here neither output has been written, so a false result leaves both as the caller had
    // them.
    if (end == p) return false;
    writerNo = static_cast<int>(n);
    writerType.clear();
    std::string after(end);
    // "No. 2 (CD-R)" gives 2 and "CD-R". Without a closed parenthesis right after the number the
    // type stays empty, and the call still succeeds.
    if (after.size() > 2 && after[0] == ' ' && after[1] == '(') {
        size_t close = after.find(')');
        if (close != std::string::npos) writerType = after.substr(2, close - 2);
    }
    return true;
}

}  // namespace zaf
