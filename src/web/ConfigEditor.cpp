// The configuration editor's side of the store: form submissions, the merge on save and the
// writer table.
#include "web/ConfigEditor.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "config/Config.h"
#include "config/WriterRecord.h"
#include "core/Exception.h"
#include "core/FileReplace.h"
#include "core/Log.h"
#include "core/Object.h"
#include "core/Parse.h"
#include "web/HTMLEscape.h"
#include "web/PageHooks.h"
#include "web/Template.h"

namespace {

constexpr const char* kInvalidPasswordNote = "<font color=\"#FF0000\">Invalid password</font>";
constexpr const char* kNoMatchNote = "<font color=\"#FF0000\">Do not match</font>";
constexpr const char* kTooShortNote = "<font color=\"#FF0000\">At least 8 characters</font>";
constexpr const char* kInitialNote = "<font color=\"#FF0000\">Invalid new password</font>";

// Wipes a secret's bytes before the memory goes back to the allocator.
void wipe(std::string& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// Equal texts, in a time that depends on the lengths only, not on where they differ.
bool sameSecret(const std::string& given, const char* stored) {
    size_t storedLength = strlen(stored);
    size_t length = given.size() > storedLength ? given.size() : storedLength;
    unsigned char difference = given.size() == storedLength ? 0 : 1;
    for (size_t i = 0; i < length; ++i) {
        unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        unsigned char b = i < storedLength ? static_cast<unsigned char>(stored[i]) : 0;
        difference |= static_cast<unsigned char>(a ^ b);
    }
    return difference == 0;
}

bool isSecretField(const std::string& name) {
    return strcasecmp(name.c_str(), "password") == 0 || strcasecmp(name.c_str(), "newPassword") == 0 ||
           strcasecmp(name.c_str(), "newPassword2") == 0;
}

struct Pair {
    std::string name;
    std::string value;
};

// Calls visit(pair) for each name=value pair: line feeds and blanks before a name are skipped, the
// name ends at a line feed, blank or "=", blanks after it are skipped, and the value is the rest
// of the line; a name without "=" is dropped.
template <typename Visit>
void forEachPair(const char* body, Visit visit) {
    const char* p = body;
    while (*p != '\0') {
        while (*p == '\n' || *p == ' ') p++;
        if (*p == '\0') break;
        const char* nameStart = p;
        while (*p != '\0' && *p != '\n' && *p != ' ' && *p != '=') p++;
        Pair pair;
        pair.name.assign(nameStart, p);
        while (*p == ' ') p++;
        if (*p != '=') continue;
        const char* valueStart = ++p;
        while (*p != '\0' && *p != '\n') p++;
        pair.value.assign(valueStart, p);
        visit(pair);
        wipe(pair.value);
    }
}

// The body as the debug topic "POST" shows it: every pair, the secret fields without their values.
std::string loggableBody(const char* body) {
    std::string text;
    forEachPair(body, [&text](const Pair& pair) {
        if (!text.empty()) text += '\n';
        text += pair.name;
        text += '=';
        if (!isSecretField(pair.name)) text += pair.value;
    });
    return text;
}

// Position of the line that begins with prefix (at the text's start or after a line feed), or npos.
size_t findLine(const std::string& text, const std::string& prefix) {
    if (text.compare(0, prefix.size(), prefix) == 0) return 0;
    std::string needle = "\n" + prefix;
    size_t at = text.find(needle);
    return at == std::string::npos ? at : at + 1;
}

size_t lineEnd(const std::string& text, size_t from) {
    size_t end = text.find('\n', from);
    return end == std::string::npos ? text.size() : end;
}

bool readWhole(const char* path, std::string& text) {
    FILE* f = fopen(path, "re");
    if (f == nullptr) return false;
    char buffer[8192];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// The offered values of one select box, by the rules of the item's name.
bool offered(const std::string& name, int v) {
    if (name.find(".no") != std::string::npos) return v <= 19;
    if (name.find(".DVD-RAM") != std::string::npos) return v <= 8;
    int limit = 64;
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".DVD") == 0) {
        limit = 32;
    } else if (name.find(".DVD-") != std::string::npos || name.find(".DVD+") != std::string::npos) {
        limit = 16;
    }
    if (v > limit) return false;
    return v <= 2 || (v <= 12 ? v % 2 == 0 : v % 4 == 0);
}

// The note of a refused value, in the red of the other refusals; the text is the server's own words
// (translated through its message tables) with the typed value nowhere in it.
String refusalNote(const char* words) {
    return String(String::tmp + "<font color=\"#FF0000\">" + Template::translatable(String(words)) +
                  "</font>");
}

struct IntegerBounds {
    const char* name;  // an item name, or a per-writer suffix when it starts with "."
    int least;
    int most;
    const char* words;  // the note when a value lies outside
};

// The bounds of the numbers whose range a wrong value breaks: a port outside 1-65535 fails the next
// start, a limit of connections or projects below 1 turns every client away. Every other number
// counts something and is at least 0.
constexpr IntegerBounds kIntegerBounds[] = {
    {"portNo", 1, 65535, "A port from 1 to 65535"},
    {"maxOpenConnections", 1, 100000, "At least 1"},
    {"maxOpenSessions", 1, 100000, "At least 1"},
    {"maxMBytesPerSession", 1, 1 << 30, "At least 1"},
    {"maxMBytesInSpoolDir", 1, 1 << 30, "At least 1"},
    {"idleTimeout", 1, 1 << 30, "At least 1"},
    {"editorIdleTimeout", 1, 1 << 30, "At least 1"},
    {"logLevel", 0, 9, "From 0 to 9"},
    {"verify", 0, 3, "From 0 to 3"},
    {"feature.calculateMD5", 0, 3, "From 0 to 3"},
    {".no", 0, 19, "From 0 to 19"},
};

// Items whose new value is taken into use only when the server starts again: the listening port.
bool takesEffectAtNextStart(const char* name) {
    return strcasecmp(name, "portNo") == 0;
}

bool isToolPath(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, "Path") == 0;
}

// The refusal words for text as the value of item, or NULL when it is within the item's bounds.
const char* outOfBounds(const ConfigItem& item, const char* text) {
    std::string name = item.name.cStr();
    if (item.isInteger()) {
        int value;
        try {
            value = parseInt(text);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            return "Not a whole number";
        }
        for (const IntegerBounds& b : kIntegerBounds) {
            bool suffix = b.name[0] == '.';
            size_t n = strlen(b.name);
            bool matches = suffix ? name.size() > n && name.compare(name.size() - n, n, b.name) == 0
                                  : strcasecmp(name.c_str(), b.name) == 0;
            if (matches) return value < b.least || value > b.most ? b.words : nullptr;
        }
        if (strncmp(name.c_str(), "device.", 7) == 0)
            return value < 0 || value > 64 ? "From 0 to 64" : nullptr;
        return value < 0 ? "At least 0" : nullptr;
    }
    if (item.isBoolean()) {
        try {
            Boolean probe(false);
            ConfigItem::parseInto(&probe, text);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            return "Not on or off";
        }
        return nullptr;
    }
    if (isToolPath(name)) {
        struct stat st;
        if (text[0] != '/' || stat(text, &st) != 0 || !S_ISREG(st.st_mode) || access(text, X_OK) != 0)
            return "No program there: an absolute path of an executable file";
    }
    return nullptr;
}

String currentText(const Object* value) {
    std::unique_ptr<String> text(ConfigItem::valueText(value));
    return *text;
}

void applyEditorPostToGlobal(const char* form, bool loggedIn) {
    applyEditorPost(gConfig, form, loggedIn);
}
bool editorPasswordOfGlobal(const char* given) {
    return editorPasswordMatches(gConfig, given);
}
String* writerTableRowsOfGlobal() {
    return writerTableRows(gConfig);
}

}  // namespace

void saveConfigFile(Config& config) {
    saveConfigFile(config, nullptr);
}

void saveConfigFile(Config& config, const std::vector<std::string>* changedItems) {
    const char* path = config.configFile.cStr();
    std::string text;
    if (!readWhole(path, text)) throw new Exception(String::tmp + "Cannot open " + path);
    if (!text.empty() && text.back() != '\n') text += '\n';

    for (int i = 0; i < config.itemCount(); ++i) {
        ConfigItem* item = config.item(i);
        const char* name = item->name.cStr();
        if (strcasecmp(name, "cdrecordWantsTAO") == 0 || strcasecmp(name, "gracetime") == 0 ||
            strcasecmp(name, "password") == 0)
            continue;
        bool perWriter = strncmp(name, "device.", 7) == 0;
        if (changedItems != nullptr) {
            bool listed = false;
            for (const std::string& changedName : *changedItems) listed = listed || changedName == name;
            if (!listed) continue;
            // A value the post changed: its own line is rewritten where it stands (or set in the
            // commented line, or added); no other line of the file moves.
            std::unique_ptr<String> lineText(item->fileLine());
            std::string line = lineText->cStr();
            size_t at = findLine(text, std::string(name) + "=");
            if (at == std::string::npos) at = findLine(text, std::string("#") + name + "=");
            if (at != std::string::npos)
                text.replace(at, lineEnd(text, at) - at, line);
            else
                text += line + "\n";
            continue;
        }
        std::unique_ptr<String> lineText(item->fileLine());
        std::string line = lineText->cStr();
        bool changed = item->fileDiffersFromDefault();

        size_t at = findLine(text, std::string(name) + "=");
        if (at != std::string::npos) {
            size_t end = lineEnd(text, at);
            if (perWriter) {
                text.erase(at, end < text.size() ? end - at + 1 : end - at);
                if (changed) text += line + "\n";
            } else {
                text.replace(at, end - at, line);
            }
        } else if (changed) {
            size_t commented = findLine(text, std::string("#") + name + "=");
            if (commented != std::string::npos) {
                text.replace(commented, lineEnd(text, commented) - commented, line);
            } else {
                text += line + "\n";
            }
        }
    }
    // The administrator's file keeps its mode and owner; a kill half-way leaves the old one whole.
    if (!replaceFileContents(path, text.data(), text.size(), 0644, false))
        throw new Exception(String::tmp + "Cannot write " + path);
}

bool editorPasswordMatches(Config& config, const char* given) {
    std::unique_ptr<String> stored(config.readPassword());
    // An empty or initial password is known to everybody: with it the editor stays shut.
    bool usable = !stored->isEmpty() && !stored->equals(ZAF_INITIAL_PASSWORD);
    return sameSecret(given, stored->cStr()) && usable;
}

void applyEditorPost(Config& config, const char* body, bool loggedIn) {
    if (gLog.topicEnabled("POST")) {
        std::string shown = loggableBody(body);
        gLog.logTopic("POST", String::tmp + shown.c_str());
    }
    ConfigItem& passwordItem = config.getItem("password");
    std::string given;
    std::string newPassword;
    std::string newPassword2;
    // Whatever the outcome, the secrets leave no trace in memory or in the editor's values.
    struct Scrub {
        ConfigItem& item;
        std::string& a;
        std::string& b;
        std::string& c;
        ~Scrub() {
            item.setEditorFromText("");
            wipe(a);
            wipe(b);
            wipe(c);
        }
    } scrub{passwordItem, given, newPassword, newPassword2};
    {
        std::unique_ptr<String> previous(ConfigItem::valueText(passwordItem.editorValue));
        given = previous->cStr();
    }

    std::vector<std::string> refused;
    forEachPair(body, [&](const Pair& pair) {
        const char* name = pair.name.c_str();
        if (strcasecmp(name, "newPassword") == 0) {
            newPassword = pair.value;
        } else if (strcasecmp(name, "newPassword2") == 0) {
            newPassword2 = pair.value;
        } else if (strcasecmp(name, "password") == 0) {
            // Held here, never in an item value a page could show.
            given = pair.value;
        } else {
            int index = config.findItem(name);
            if (index < 0) return;
            ConfigItem* item = config.item(index);
            // Only a value that differs from the one in force is checked: a tool that is not installed
            // must not stop the saving of other settings while nobody touches its path.
            if (pair.value == currentText(item->fileValue).cStr()) {
                item->setEditorFromText(pair.value.c_str());
                return;
            }
            const char* refusal = outOfBounds(*item, pair.value.c_str());
            if (refusal != nullptr) {
                item->note = refusalNote(refusal);
                item->typed = pair.value.c_str();
                item->typedKept = true;
                refused.push_back(name);
                return;
            }
            item->setEditorFromText(pair.value.c_str());
        }
    });
    if (!refused.empty()) {
        std::string names;
        for (const std::string& name : refused) names += " " + name;
        gLog.log(2,
                 String::tmp + "Configuration editor: values out of bounds, nothing saved:" + names.c_str());
    }

    // A browser sends every text field of a form, empty or not: new-password fields left empty
    // ask for no change.
    bool changeRequested = !newPassword.empty() || !newPassword2.empty();
    // A login stands for the password, except for changing it: that asks for the present one again.
    if ((!loggedIn || changeRequested) && !editorPasswordMatches(config, given.c_str())) {
        passwordItem.note = kInvalidPasswordNote;
        gLog.log(2, "Configuration editor: invalid password, nothing saved");
        throw new Exception("%s", kWrongEditorPassword);
    }
    if (changeRequested) {
        if (newPassword != newPassword2) {
            passwordItem.note = kNoMatchNote;
            throw new Exception("Do not match");
        }
        if (newPassword.size() < kMinimumPasswordLength) {
            passwordItem.note = kTooShortNote;
            throw new Exception("Fewer than %zu characters", kMinimumPasswordLength);
        }
        if (newPassword == ZAF_INITIAL_PASSWORD) {
            passwordItem.note = kInitialNote;
            throw new Exception("Invalid new password");
        }
    }
    if (!refused.empty()) throw new Exception(String::tmp + "Out of bounds: " + refused.front().c_str());
    if (changeRequested) {
        config.writePassword(newPassword.c_str());
        gLog.log(1, "Configuration editor: password changed");
    }
    std::vector<std::string> changed;
    for (int i = 0; i < config.itemCount(); ++i) {
        ConfigItem* item = config.item(i);
        if (item == &passwordItem) continue;
        if (!currentText(item->editorValue).equals(currentText(item->fileValue))) {
            changed.push_back(item->name.cStr());
            if (takesEffectAtNextStart(item->name.cStr()))
                item->note =
                    "<font color=\"#006000\"><i18n>Saved: takes effect when the server starts "
                    "again</i18n></font>";
        }
        item->copyEditorToFile();
    }
    saveConfigFile(config, &changed);
    config.setError(95, "Reload config pending", "Close all connections to ZAFserver!");
}

String* selectBox(Config& config, const WriterRecord& record, const char* suffix) {
    std::string name = std::string(record.key.cStr()) + "." + suffix;
    int current = 0;
    int index = config.findItem(name.c_str());
    if (index >= 0 && config.item(index)->isInteger())
        current = static_cast<const Integer*>(config.item(index)->editorValue)->intValue();
    bool speeds = name.find(".no") == std::string::npos;
    // Named for those who hear the page: the writer's number and type and the medium (or "No").
    std::string spoken = std::to_string(record.writerNo) + " " + record.writerType.cStr() + " " + suffix;
    std::unique_ptr<String> label(htmlEscapeTemplateValue(spoken.c_str()));
    String* box = new String(String::tmp + "<select name=\"" + name.c_str() + "\" size=\"1\" aria-label=\"" +
                             *label + "\">" + "<option value=\"0\">-</option>");
    for (int v = 1; v <= 64; ++v) {
        if (!offered(name, v)) continue;
        box->append("<option");
        if (v == current) box->append(" selected");
        *box + " value=\"" + v + "\">" + v;
        if (speeds) box->append("x");
        box->append("</option>");
    }
    box->append("</select>\n");
    return box;
}

String* writerTableRows(Config& config) {
    static const char* const kCell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
    String* rows = new String();
    for (int w = 0; w < config.writerCount; ++w) {
        const WriterRecord& record = config.writers[w];
        rows->append("<tr>");
        std::unique_ptr<String> number(selectBox(config, record, "no"));
        *rows + kCell + *number + "</td>";
        // The drive's own words and the device path are values: escaped like any other.
        std::unique_ptr<String> type(htmlEscapeTemplateValue(record.writerType.cStr()));
        std::unique_ptr<String> device(htmlEscapeTemplateValue(record.writer.cStr()));
        *rows + kCell + *type + "</td>";
        *rows + kCell + *device + "</td>";
        for (MediumIndex medium : kEditorMediumOrder) {
            std::unique_ptr<String> box(selectBox(config, record, kMediumWords[medium]));
            *rows + kCell + *box + "</td>";
        }
        rows->append("</tr>");
    }
    return rows;
}

void installConfigEditorHooks() {
    gPageHooks.applyEditorPost = applyEditorPostToGlobal;
    gPageHooks.editorPasswordMatches = editorPasswordOfGlobal;
    gPageHooks.writerTableRows = writerTableRowsOfGlobal;
}
