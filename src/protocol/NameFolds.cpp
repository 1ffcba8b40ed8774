/*
 * Detects two different client names that fall together into one stored name. claim walks the
 * stored and the exact path side by side and looks up each stored prefix in exactOf, so a clash of
 * directories is found as well as one of files. forget rebuilds its key from the same components
 * and drops it with its subtree.
 */
#include "protocol/NameFolds.h"

#include <vector>

#include "core/Exception.h"
#include "core/String.h"

namespace {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and an empty path gives nothing.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The stored name as the client reads it: its bytes are Latin-1.
std::string latin1AsUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Codes from 128 up take two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

void NameFolds::claim(const std::string& stored, const std::string& exact) {
    std::vector<std::string> storedParts = components(stored);
    std::vector<std::string> exactParts = components(exact);
    // The decoding keeps every "/", so both have the same components; a mismatch compares whole paths.
    if (storedParts.size() != exactParts.size()) {
        storedParts = {stored};
        exactParts = {exact};
    }
    // New prefixes wait here until the whole path has passed; otherwise a clash in the last
    // component would leave its directories recorded for a name that was refused.
    std::vector<std::pair<std::string, std::string>> added;
    std::string storedPath, exactPath;
    for (size_t i = 0; i < storedParts.size(); ++i) {
        storedPath += (i == 0 ? "" : "/") + storedParts[i];
        exactPath += (i == 0 ? "" : "/") + exactParts[i];
        auto found = exactOf.find(storedPath);
        if (found == exactOf.end()) {
            added.emplace_back(storedPath, exactPath);
        } else if (found->second != exactPath) {
            throw new Exception(String::tmp + "\"" + found->second.c_str() + "\" and \"" + exactPath.c_str() +
                                "\" would both be \"" + latin1AsUtf8(storedPath).c_str() +
                                "\": the image tool takes no UTF-8 names");
        }
    }
    for (auto& entry : added) exactOf.emplace(std::move(entry.first), std::move(entry.second));
}

void NameFolds::forget(const std::string& stored) {
    std::string path;
    for (const std::string& part : components(stored)) path += (path.empty() ? "" : "/") + part;
    exactOf.erase(path);
    // The slash keeps siblings out: forgetting "a" removes "a/b" but not "ab". The map is sorted,
    // so the subtree is one run starting at lower_bound.
    std::string below = path + "/";
    auto it = exactOf.lower_bound(below);
    while (it != exactOf.end() && it->first.compare(0, below.size(), below) == 0) it = exactOf.erase(it);
}
