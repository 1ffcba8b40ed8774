/*
 * Computes SHA-256 digests of files, writes and reads them as sha256sum lines, and adds the
 * resulting manifest to an upload plan. For an upload, the plan's files are digested from their
 * local paths, the lines are joined in path order, and the text goes to a temporary file that
 * becomes one more item of the plan. Reading is the reverse: lines are split, checked and
 * unescaped into a map from path to digest. Failures to read or write files are thrown as
 * PlanError.
 */
#include "Manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace zaf {

namespace {

// Owns the OpenSSL context, so that it is freed on the throwing paths of digestFile too. Copying
// is deleted because two owners would free it twice.
struct DigestContext {
    DigestContext() : context(EVP_MD_CTX_new()) {}
    ~DigestContext() { EVP_MD_CTX_free(context); }
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
    EVP_MD_CTX* context;
};

std::string hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool isHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// sha256sum's unescaping of a path on a line that began with a backslash.
bool unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash as the last character has nothing to escape, which makes the line malformed.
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

}  // namespace

// Reads the file in pieces of 1 MiB, so its size does not matter for memory. Read errors and
// digest errors are held back until the descriptor is closed, then thrown.
std::string digestFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw PlanError(path + ": " + std::strerror(errno));
    DigestContext digest;
    bool ok = digest.context != nullptr && EVP_DigestInit_ex(digest.context, EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> buffer(1 << 20);
    int error = 0;
    while (ok) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        // A signal that arrives before any data was read is no error; the read is repeated.
        if (n < 0 && errno == EINTR) continue;
        // Kept now, because close may overwrite errno before the message is made.
        if (n < 0) error = errno;
        if (n <= 0) break;
        ok = EVP_DigestUpdate(digest.context, buffer.data(), static_cast<size_t>(n)) == 1;
    }
    close(fd);
    if (error != 0) throw PlanError(path + ": " + std::strerror(error));
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!ok || EVP_DigestFinal_ex(digest.context, sum, &length) != 1)
        throw PlanError(path + ": cannot compute its SHA-256 digest");
    return hex(sum, length);
}

std::string manifestLine(const std::string& digest, const std::string& discPath) {
    if (discPath.find_first_of("\\\n") == std::string::npos) return digest + "  " + discPath + "\n";
    std::string escaped;
    for (char c : discPath) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return "\\" + digest + "  " + escaped + "\n";
}

std::map<std::string, std::string> parseManifest(const std::string& text, int* badLines) {
    std::map<std::string, std::string> digests;
    int bad = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // Steps over the newline; without a final newline this lands past the end and stops the
        // loop.
        at = end + 1;
        if (line.empty()) continue;
        bool escaped = line[0] == '\\';
        // With the mark removed, the digest starts at position 0 for both kinds of line. The
        // shortest valid line is then 67 characters: 64 digits, two separators and one character
        // of path.
        if (escaped) line.erase(0, 1);
        // "<digest>  <path>" (text mode) or "<digest> *<path>" (binary mode).
        if (line.size() < 67 || !isHexDigest(line.substr(0, 64)) || line[64] != ' ' ||
            (line[65] != ' ' && line[65] != '*')) {
            bad++;
            continue;
        }
        std::string path = line.substr(66);
        if (escaped && !unescape(line.substr(66), path)) {
            bad++;
            continue;
        }
        std::string digest = line.substr(0, 64);
        // Digests are stored in lower case, as hex writes them, so the two can be compared as
        // strings.
        for (char& c : digest)
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        // When a path occurs twice, the later line wins.
        digests[path] = digest;
    }
    if (badLines != nullptr) *badLines = bad;
    return digests;
}

std::string manifestFor(const Plan& plan) {
    // The map sorts the lines by disc path, so the order of the plan's items does not show in the
    // manifest.
    std::map<std::string, std::string> lines;
    for (const PlanItem& item : plan.items) {
        // Tested before the kind of the item, so a directory of that name is refused as well.
        if (item.discPath == kManifestName)
            throw PlanError(std::string("the disc already has a file ") + kManifestName +
                            " at its root: rename it, or leave out --manifest");
        if (item.kind != PlanItem::Kind::File) continue;
        lines[item.discPath] = manifestLine(digestFile(item.localPath), item.discPath);
    }
    std::string text;
    for (const auto& [path, line] : lines) text += line;
    return text;
}

// Digests first, so a file that cannot be read throws before a temporary file exists. The object
// must outlive the upload, as the new item's localPath names the temporary file.
ManifestUpload::ManifestUpload(Plan& plan) {
    std::string text = manifestFor(plan);
    const char* dir = getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zaf-manifest-XXXXXX";
    // mkstemp replaces the X's in place, so path_ then holds the real name, which the destructor
    // needs.
    int fd = mkstemp(path_.data());
    if (fd < 0) throw PlanError("cannot write the manifest in " + path_ + ": " + std::strerror(errno));
    ssize_t written = write(fd, text.data(), text.size());
    close(fd);
    if (written != static_cast<ssize_t>(text.size())) {
        // The destructor does not run for a constructor that throws, so the file is removed here.
        unlink(path_.c_str());
        throw PlanError("cannot write the manifest " + path_);
    }
    PlanItem item;
    item.kind = PlanItem::Kind::File;
    item.discPath = kManifestName;
    item.localPath = path_;
    item.size = static_cast<long long>(text.size());
    // Read-only for the item in the plan; the temporary file keeps the mode mkstemp gave it.
    item.mode = 0444;
    item.mtime = static_cast<long long>(time(nullptr));
    plan.items.insert(plan.items.begin(), item);
    // The totals must grow with the item, since the check against the server's size limit uses
    // plan.bytes.
    plan.files++;
    plan.bytes += item.size;
}

ManifestUpload::~ManifestUpload() {
    unlink(path_.c_str());
}

}  // namespace zaf
