/*
 * Keeps a session's table of SHA-256 digests in memory, keyed by normalised disc path, and mirrors
 * it in a text file. The constructor fills the table through parse(), and save() writes it back
 * through format(). Changes made by set() and drop() pass through invalidate(), which removes the
 * file before the table is touched. Two flags carry the state: changed says that save() has work
 * to do, fileRemoved that the removal need not be repeated.
 */
#include "spool/FileDigests.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/FileReplace.h"
#include "core/Log.h"
#include "core/String.h"
#include "spool/Sha256.h"

namespace {

constexpr size_t kMaxFileBytes = 256 << 20;

bool readWhole(const std::string& path, std::string& text) {
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) return false;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file)) > 0 && text.size() < kMaxFileBytes)
        text.append(block, n);
    fclose(file);
    return true;
}

// sha256sum's unescaping of the path of a line that began with a backslash.
bool unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        if (text[i] == '\\')
            out += '\\';
        else if (text[i] == 'n')
            out += '\n';
        else
            return false;
    }
    return true;
}

// The character after the prefix must be '/', so "docs2/a" is not below "docs". The size test
// comes first and keeps that index inside path.
bool below(const std::string& path, const std::string& directory) {
    return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
           path[directory.size()] == '/';
}

}  // namespace

FileDigests::FileDigests(const char* sessionDir) : path(std::string(sessionDir) + "/" + kFileName) {
    removeReplacementLeftover(path.c_str());
    std::string text;
    if (readWhole(path, text)) digests = parse(text);
}

void FileDigests::invalidate() {
    changed = true;
    if (fileRemoved) return;
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        gLog.log(1, String::tmp + "cannot remove " + path.c_str() + ": " + strerror(errno));
    fileRemoved = true;
}

// Dropping first also clears entries below the name, in case a directory stood there. drop()
// returns early when it finds nothing, so invalidate() is called here as well.
void FileDigests::set(const char* name, const std::string& digest) {
    std::string key = discPath(name);
    drop(key.c_str());
    invalidate();
    digests[key] = digest;
}

void FileDigests::drop(const char* name) {
    std::string key = discPath(name);
    std::string prefix = key + "/";
    // The search starts at "docs/", not "docs", because names such as "docs.txt" sort between the
    // two ('.' is less than '/'). From there the entries below the directory are contiguous, so
    // the erase loop can stop at the first one that does not match.
    auto first = digests.lower_bound(prefix);
    bool anyBelow = first != digests.end() && below(first->first, key);
    if (digests.count(key) == 0 && !anyBelow) return;
    invalidate();
    digests.erase(key);
    for (auto at = digests.lower_bound(prefix); at != digests.end() && below(at->first, key);)
        at = digests.erase(at);
}

bool FileDigests::save() {
    if (!changed) return true;
    changed = false;
    if (digests.empty()) return true;  // removed with the first change
    std::string text = format(digests);
    if (replaceFileContents(path.c_str(), text.data(), text.size(), 0600, true)) {
        // The file exists again, so the next change has to remove it once more.
        fileRemoved = false;
        return true;
    }
    gLog.log(1, String::tmp + "cannot write " + path.c_str() + ": " + strerror(errno));
    unlink(path.c_str());
    return false;
}

std::map<std::string, std::string> FileDigests::parse(const std::string& text) {
    std::map<std::string, std::string> table;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        bool escaped = !line.empty() && line[0] == '\\';
        if (escaped) line.erase(0, 1);
        // "<digest>  <path>"
        if (line.size() < 67 || line[64] != ' ' || line[65] != ' ') continue;
        std::string digest = line.substr(0, 64);
        if (!Sha256::isDigest(digest.c_str())) continue;
        std::string name = line.substr(66);
        if (escaped && !unescape(line.substr(66), name)) continue;
        // When a path occurs twice, the later line wins.
        table[name] = Sha256::normalised(digest.c_str());
    }
    return table;
}

std::string FileDigests::format(const std::map<std::string, std::string>& table) {
    std::string text;
    for (const auto& [name, digest] : table) {
        if (name.find_first_of("\\\n") == std::string::npos) {
            text += digest + "  " + name + "\n";
            continue;
        }
        text += "\\" + digest + "  ";
        for (char c : name) {
            if (c == '\\')
                text += "\\\\";
            else if (c == '\n')
                text += "\\n";
            else
                text += c;
        }
        text += "\n";
    }
    return text;
}

std::string FileDigests::discPath(const char* name) {
    std::string out;
    for (const char* c = name; *c != '\0'; c++) {
        // Skips a '/' at the start or after another one: "/docs//a.txt/" becomes "docs/a.txt/",
        // and the loop below takes off the last slash.
        if (*c == '/' && (out.empty() || out.back() == '/')) continue;
        out += *c;
    }
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}
