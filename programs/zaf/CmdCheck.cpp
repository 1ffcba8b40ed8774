// zaf check: reads a disc or an ISO image here, without a server, and compares every file with the
// manifest "SHA256SUMS" at its root (zaf burn --manifest). libarchive reads the ISO 9660 file system
// (Rock Ridge names where the disc has them, else Joliet's), one file after another, so a whole DVD
// is checked with one pass and the memory of the digests only.
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Commands.h"
#include "Display.h"
#include "Manifest.h"
#include "Printable.h"

namespace zaf {

namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

struct DigestCloser {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The disc's paths as the manifest writes them: relative, without "./".
std::string discPath(const char* name) {
    std::string path = name != nullptr ? name : "";
    while (path.rfind("./", 0) == 0) path.erase(0, 2);
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

struct DiscContents {
    std::map<std::string, std::string> digests;  // every regular file read whole
    std::set<std::string> unreadable;            // files whose data could not be read
    std::string manifest;
    bool manifestFound = false;
    std::string stoppedAt;  // where reading the disc ended early, with the reason
};

// Reads the data of the current entry into a digest (and, for the manifest, its text). False when
// the data cannot be read; fatal set when the disc cannot be read any further.
bool readEntry(archive* disc, std::string* keep, std::string& digest, bool& fatal) {
    std::unique_ptr<EVP_MD_CTX, DigestCloser> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        la_ssize_t n = archive_read_data(disc, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            fatal = n == ARCHIVE_FATAL;
            return false;
        }
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n));
        if (keep != nullptr && keep->size() < (64u << 20))
            keep->append(buffer.data(), static_cast<size_t>(n));
    }
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context.get(), sum, &length) != 1) return false;
    static const char hex[] = "0123456789abcdef";
    digest.clear();
    for (unsigned i = 0; i < length; i++) {
        digest += hex[sum[i] >> 4];
        digest += hex[sum[i] & 15];
    }
    return true;
}

DiscContents readDisc(const std::string& source, Display& display) {
    std::unique_ptr<archive, ArchiveCloser> disc(archive_read_new());
    archive_read_support_format_iso9660(disc.get());
    if (archive_read_open_filename(disc.get(), source.c_str(), 1 << 16) != ARCHIVE_OK)
        throw PlanError(source + ": " + archive_error_string(disc.get()));
    DiscContents contents;
    long long files = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(disc.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status == ARCHIVE_FATAL) {
            if (files == 0 && !contents.manifestFound)
                throw PlanError(source + ": not an ISO 9660 disc or image (" +
                                archive_error_string(disc.get()) + ")");
            contents.stoppedAt = archive_error_string(disc.get());
            break;
        }
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        std::string path = discPath(archive_entry_pathname(entry));
        bool isManifest = path == kManifestName;
        std::string digest;
        bool fatal = false;
        if (readEntry(disc.get(), isManifest ? &contents.manifest : nullptr, digest, fatal)) {
            contents.digests[path] = digest;
            contents.manifestFound = contents.manifestFound || isManifest;
        } else {
            contents.unreadable.insert(path);
        }
        files++;
        if (files % 100 == 0)
            display.progress("check", "reading the disc: " + std::to_string(files) + " files");
        if (fatal) {
            contents.stoppedAt = archive_error_string(disc.get());
            break;
        }
    }
    display.closeStage();
    return contents;
}

}  // namespace

int runCheck(Context& context) {
    const std::vector<std::string>& words = context.args.words();
    if (words.size() != 1) throw UsageError("zaf check takes one DEVICE or IMAGE");
    Display& display = *context.display;
    DiscContents disc = readDisc(words[0], display);
    if (!disc.manifestFound)
        throw PlanError(words[0] + ": no readable " + kManifestName +
                        " at the root (was the disc burnt with --manifest?)");
    int badLines = 0;
    std::map<std::string, std::string> manifest = parseManifest(disc.manifest, &badLines);
    long long equal = 0, changed = 0, missing = 0, unreadable = 0;
    for (const auto& [path, digest] : manifest) {
        std::string state;
        auto found = disc.digests.find(path);
        if (disc.unreadable.count(path) != 0 || (found == disc.digests.end() && !disc.stoppedAt.empty())) {
            state = "unreadable";
            unreadable++;
        } else if (found == disc.digests.end()) {
            state = "missing";
            missing++;
        } else if (found->second != digest) {
            state = "changed";
            changed++;
        } else {
            equal++;
            continue;
        }
        if (display.json())
            display.event(Json().set("event", "check").set("path", path).set("state", state));
        else
            // A disc's names are anyone's: shown, never obeyed by the terminal.
            std::printf("%s: %s\n", state.c_str(), printable(path).c_str());
    }
    if (!disc.stoppedAt.empty())
        display.warn("the disc could not be read to its end: " + printable(disc.stoppedAt));
    if (badLines > 0)
        display.warn(std::to_string(badLines) + " line(s) of " + kManifestName + " do not parse");
    long long bad = changed + missing + unreadable;
    if (display.json()) {
        display.event(Json()
                          .set("event", "checked")
                          .set("equal", equal)
                          .set("changed", changed)
                          .set("missing", missing)
                          .set("unreadable", unreadable)
                          .set("ok", bad == 0 && badLines == 0));
    } else if (bad == 0) {
        std::printf("checked: %lld files equal to the manifest\n", equal);
    } else {
        std::printf("checked: %lld files equal, %lld changed, %lld missing, %lld unreadable\n", equal,
                    changed, missing, unreadable);
    }
    std::fflush(stdout);
    return bad == 0 && badLines == 0 ? kExitOk : kExitFailure;
}

}  // namespace zaf
