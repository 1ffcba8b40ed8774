/*
 * Interprets single lines a client sends during a wait. firstWord splits off a word,
 * addressedWriter strips a writer prefix, isWaitCommand tells which lines may go to a writer's
 * thread, and applyWaitLine carries a line out by changing the job options and closing the tray.
 * Its WaitLine result tells the caller whether to go on, stop or keep the line for the command
 * loop.
 */
#include "burn/hold/CancelFilter.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "burn/parse/JobOptions.h"
#include "burn/tools/MediumInspection.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "core/Exception.h"
#include "core/Log.h"

namespace {

constexpr int kMaxKey = 32;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The first word of line into word (at most size - 1 characters); returns the text after it.
const char* firstWord(const char* line, char* word, size_t size) {
    while (isBlank(*line)) line++;
    size_t n = 0;
    while (*line != '\0' && !isBlank(*line)) {
        // An overlong word is cut but still skipped whole, so that its tail is not taken for the
        // next word.
        if (n + 1 < size) word[n++] = *line;
        line++;
    }
    word[n] = '\0';
    while (isBlank(*line)) line++;
    return line;
}

bool isCancel(const char* line) {
    while (isBlank(*line)) line++;
    // Compares six characters without case, so "CANCEL" and "cancel now" both count.
    return strncasecmp(line, "cancel", 6) == 0;
}

const char* const kAcceptCommands[] = {"setAcceptEmptyCD", "setAcceptKey", "setAcceptKey2", "setAcceptMedium",
                                       "setAcceptWithoutUserID"};

bool isAcceptCommand(const char* word) {
    for (const char* command : kAcceptCommands)
        if (strcasecmp(word, command) == 0) return true;
    return false;
}

// The medium is looked at again in the next round only once the tray is closed on it.
void reloadTray(WriterEntry* writer) {
    if (writer == nullptr) return;
    try {
        loadTray(*writer);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(1, String::tmp + "Server::filterCancel: " + e->message);
    }
}

}  // namespace

bool isWaitCommand(const char* line) {
    char word[64];
    firstWord(line, word, sizeof word);
    // setBurnOffline is left out, so it is not put into another writer's mailbox.
    return isCancel(line) || isAcceptCommand(word);
}

int addressedWriter(const char* line, int protocol, const char** rest) {
    char word[64];
    const char* after = firstWord(line, word, sizeof word);
    if (word[0] != 'W' || !isdigit(static_cast<unsigned char>(word[1]))) return -1;
    char* end = nullptr;
    long n = strtol(word + 1, &end, 10);
    // "W2x" is no prefix. The upper limit also covers strtol's result on overflow, so the cast to
    // int below cannot lose digits.
    if (*end != '\0' || n > 1000) return -1;
    // "W2 cancel" addresses index 1 in protocol 6 and index 2 in protocol 5.
    if (protocol > 5) n--;
    *rest = after;
    return static_cast<int>(n);
}

WaitLine applyWaitLine(BurnClient& client, WriterEntry* writer, const char* line) {
    if (isCancel(line)) return WaitLine::kCancelled;
    char word[64];
    const char* argument = firstWord(line, word, sizeof word);
    JobOptions& options = client.jobOptions();
    if (strcasecmp(word, "setBurnOffline") == 0) {
        gLog.log(3, "Server::filterCancel: setBurnOffline");
        options.burnOffline = true;
        // A client already released gets no second OK; the first one goes out before replies are
        // switched off.
        if (!client.repliesAreOff()) {
            client.ok("burning offline");
            client.setRepliesOff(true);
        }
        return WaitLine::kForCommandLoop;
    }
    if (!isAcceptCommand(word)) return WaitLine::kForCommandLoop;
    if (strcasecmp(word, "setAcceptEmptyCD") == 0) {
        options.rejectEmptyCD = false;
        gLog.log(3, "Server::filterCancel: setAcceptEmptyCD");
    } else if (strcasecmp(word, "setAcceptWithoutUserID") == 0) {
        options.rejectWithoutUserID = false;
        gLog.log(3, "Server::filterCancel: setAcceptWithoutUserID");
    } else if (strcasecmp(word, "setAcceptMedium") == 0) {
        if (writer != nullptr) options.medium.assign(writer->medium.mediumType);
        gLog.log(3, "Server::filterCancel: setAcceptMedium");
    } else {
        // setAcceptKey and setAcceptKey2 both end here; a key is cut to 32 characters and a
        // missing one becomes "default".
        char key[kMaxKey + 1];
        firstWord(argument, key, sizeof key);
        options.acceptKey.assign(key[0] != '\0' ? key : "default");
        gLog.log(3, String::tmp + "Server::filterCancel: setAcceptKey2" + " <" + options.acceptKey + ">");
    }
    reloadTray(writer);
    return WaitLine::kGoesOn;
}
