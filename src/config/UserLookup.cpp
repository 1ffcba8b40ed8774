// Users and groups of the server's account, read from passwdFile and groupFile.
//
// Both files are read line by line (pieces of up to 1023 characters); fields are separated by
// ":", field 0 is the name and field 2 the numeric id. Names compare case-sensitively.
#include <unistd.h>

#include <cstring>

#include "config/Config.h"
#include "config/ConfigFiles.h"
#include "core/Exception.h"
#include "core/Parse.h"

// Copies field index of line (without its line end) into out; false when the line has fewer
// fields.
static bool colonField(const char* line, int index, String& out) {
    const char* start = line;
    for (int i = 0; i < index; i++) {
        start = strchr(start, ':');
        if (start == nullptr) return false;
        start++;
    }
    const char* end = start;
    while (*end != '\0' && *end != ':' && *end != '\n') end++;
    out = "";
    out.append(start, static_cast<int>(end - start));
    return true;
}

// Field resultField of the first line whose field matchField equals text, as a new heap
// String; nullptr when there is none or the file cannot be read.
static String* findEntry(const char* path, int matchField, const char* text, int resultField) {
    FileHandle f(fopen(path, "r"));
    if (!f) return nullptr;
    char line[1024];
    String field;
    while (fgets(line, sizeof line, f.get()) != nullptr) {
        if (!colonField(line, matchField, field) || !field.equals(text)) continue;
        String* result = new String();
        if (colonField(line, resultField, *result)) return result;
        delete result;
    }
    return nullptr;
}

static int lookupId(const char* path, const char* name, const char* failure) {
    std::unique_ptr<String> id(findEntry(path, 0, name, 2));
    if (!id) throw new Exception(String::tmp + failure + name);
    return parseInt(id->cStr());
}

static String* lookupName(const char* path, int id) {
    char decimal[16];
    snprintf(decimal, sizeof decimal, "%d", id);
    String* name = findEntry(path, 2, decimal, 0);
    return name != nullptr ? name : new String(decimal);
}

int Config::lookupUser(const char* name) {
    return lookupId(passwdFile.cStr(), name, "Unknown user: ");
}

int Config::lookupGroup(const char* name) {
    return lookupId(groupFile.cStr(), name, "Unknown group: ");
}

String* Config::userName(int id) {
    return lookupName(passwdFile.cStr(), id);
}

String* Config::groupName(int id) {
    return lookupName(groupFile.cStr(), id);
}

void Config::chownLogFiles() {
    const String& logDir = getActiveValue("logDir");
    for (const char* name : {"connects", "log"}) {
        String path(logDir);
        path.append('/');
        path.append(name);
        // Missing files or a server without root rights: the log copes either way.
        if (chown(path.cStr(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) continue;
    }
}
