/*
 * Checks the SHA-256 of files in the medium's last session against a digest list. The constructor
 * parses the list, so a malformed one ends the run before this code reads the medium. run() then
 * walks the session twice, each time with its own archive: survey() gathers the progress total and
 * the paths whose data other entries share, and check() hashes and compares. The first walk must
 * come first, because it tells the second which unlisted files need a digest too. List names that
 * were never met are reported as missing before summary() turns the error count into the result.
 */
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Comparison.h"
#include "IsoVolume.h"
#include "SessionArchive.h"

namespace verify {

namespace {

constexpr size_t kChunk = 256 * 1024;
constexpr size_t kMaxListBytes = 256u << 20;

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool isHex(const std::string& text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::string lower(std::string text) {
    // Touching only A to F is enough because readList() has already checked the text with isHex().
    // The list must be in lower case since hash() produces lower case and the two are compared as
    // strings.
    for (char& c : text)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// sha256sum's unescaping of a path on a line that began with a backslash.
bool unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the backslash. A backslash at the very end has nothing to
        // escape, so the path is rejected; out may then hold a partial result that the caller must
        // not use.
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

// The list by path. "<64 hex digits>  <path>", or with " *" (binary mode); a line that does not parse ends
// the run, since a digest left out would be a file left unchecked.
std::map<std::string, std::string> readList(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), std::fclose);
    if (!file) throw Failure("cannot read the digest list " + path);
    std::string text;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) {
        text.append(block, n);
        // Checked after each block, so the text can pass the limit by at most one block before the
        // run ends.
        if (text.size() > kMaxListBytes) throw Failure("the digest list " + path + " is too large");
    }
    std::map<std::string, std::string> list;
    size_t at = 0;
    unsigned number = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack its newline; it then reaches to the end of the text, and at moves
        // past the end, which stops the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // Counted before the empty-line test so that the number in an error message matches the
        // line in the file.
        ++number;
        if (line.empty()) continue;
        bool escaped = line[0] == '\\';
        // With the marker gone, an escaped line has the same columns as a plain one: digest at 0
        // to 63, separators at 64 and 65, path from 66.
        if (escaped) line.erase(0, 1);
        std::string name = line.size() > 66 ? line.substr(66) : "";
        // The length test has to stay first, as it guards the accesses to columns 64 and 65. The
        // shortest valid line has 67 characters: 64 digits, two separators and a path of one
        // character. For an escaped line, unescape() replaces the raw path in name.
        if (line.size() < 67 || !isHex(line.substr(0, 64)) || line[64] != ' ' ||
            (line[65] != ' ' && line[65] != '*') || (escaped && !unescape(line.substr(66), name)))
            throw Failure("line " + std::to_string(number) + " of the digest list " + path + " is malformed");
        // A path listed twice keeps the digest of its last line.
        list[name] = lower(line.substr(0, 64));
    }
    return list;
}

class DigestComparison {
  public:
    DigestComparison(const std::string& listPath, const Medium& medium, Report& report)
        : expected_(readList(listPath)), medium_(medium), report_(report) {}

    bool run() {
        std::optional<Session> session = findLastSession(medium_);
        if (!session) {
            report_.error("no ISO 9660 file system on the medium");
            return summary();
        }
        // Filled only for a medium with plain names. Otherwise the index stays empty, and lookup()
        // finds exact matches only.
        if (!hasOriginalNames(medium_, *session)) indexPlainNames();
        survey(*session);
        SessionArchive archive(medium_, *session);
        ArchiveEntry entry;
        while (archive.next(entry)) check(archive, entry);
        for (const auto& [name, digest] : expected_)
            if (seen_.count(name) == 0) report_.error(name + " is missing on the medium");
        return summary();
    }

  private:
    // Without Rock Ridge or Joliet the medium holds the names in their plain ISO 9660 form.
    void indexPlainNames() {
        for (const auto& [name, digest] : expected_) {
            auto [slot, added] = plainIndex_.emplace(plainIsoKey(name), name);
            // For example "a b.txt" and "a_b.txt" both become "A_B.TXT". The slot stays in place
            // with an empty name, so a third such name cannot claim it, and lookup() treats it as
            // not found.
            if (!added) slot->second.clear();  // two names share the form: it proves nothing
        }
    }

    // Returns the name as the list spells it, which can differ from the medium's, or null when the
    // list has no unambiguous match. The pointer leads into one of the two maps, which do not
    // change once the walks have begun.
    const std::string* lookup(const std::string& mediumName) const {
        auto exact = expected_.find(mediumName);
        if (exact != expected_.end()) return &exact->first;
        auto plain = plainIndex_.find(plainIsoKey(mediumName));
        if (plain == plainIndex_.end() || plain->second.empty()) return nullptr;
        return &plain->second;
    }

    // A first walk over the names only: the bytes the check will read (for the percentage), and the files
    // whose data a listed file shares, which are hashed on the way although no digest names them.
    void survey(const Session& session) {
        SessionArchive archive(medium_, session);
        ArchiveEntry entry;
        uint64_t total = 0;
        while (archive.next(entry)) {
            if (entry.path.empty() || lookup(entry.path) == nullptr) continue;
            // The entry named by hardlink may itself be absent from the list. Its path is kept so
            // that check() hashes it when it comes by.
            if (!entry.hardlink.empty())
                sharedData_.insert(entry.hardlink);
            else if (entry.isRegular && entry.size > 0)
                total += static_cast<uint64_t>(entry.size);
        }
        report_.setTotal(total);
    }

    void check(SessionArchive& archive, const ArchiveEntry& entry) {
        if (entry.path.empty()) return;
        const std::string* name = lookup(entry.path);
        // A list name counts once: a second medium entry that leads to the same name is no longer
        // treated as listed.
        bool listed = name != nullptr && seen_.count(*name) == 0;
        if (!listed && (sharedData_.count(entry.path) == 0 || !entry.isRegular)) return;
        std::string digest;
        if (!entry.hardlink.empty()) {
            auto earlier = mediumDigests_.find(entry.hardlink);
            // When no digest was stored for the earlier entry, digest stays empty. That can never
            // equal the 64 digits from the list, so the file is reported as differing.
            if (earlier != mediumDigests_.end()) digest = earlier->second;
        } else if (entry.isRegular) {
            digest = hash(archive, listed ? *name : entry.path);
            // Stored under the medium's path, not the list's name, because hardlink refers to
            // entries by their medium path.
            mediumDigests_[entry.path] = digest;
        }
        if (!listed) return;
        seen_.insert(*name);
        checked_++;
        if (!entry.isRegular && entry.hardlink.empty())
            report_.error(*name + " is not a regular file on the medium");
        else if (digest != expected_.at(*name))
            report_.error(*name + " differs from the client's file");
    }

    std::string hash(SessionArchive& archive, const std::string& name) {
        std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
            throw Failure("cannot compute a SHA-256 digest");
        buffer_.resize(kChunk);
        for (;;) {
            size_t got;
            try {
                got = archive.read(buffer_.data(), kChunk);
            } catch (const Failure& failure) {
                // Adds the file's name to a read failure. Exceptions of other types pass through
                // unchanged.
                throw Failure(name + " on the medium: " + failure.what());
            }
            if (got == 0) break;
            EVP_DigestUpdate(context.get(), buffer_.data(), got);
            report_.advance(got);
        }
        unsigned char sum[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        if (EVP_DigestFinal_ex(context.get(), sum, &length) != 1)
            throw Failure("cannot compute a SHA-256 digest");
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned i = 0; i < length; i++) {
            // The high half of each byte comes first: 0xa7 gives "a7", and the 32 bytes of a
            // SHA-256 give 64 digits.
            text += digits[sum[i] >> 4];
            text += digits[sum[i] & 15];
        }
        return text;
    }

    bool summary() {
        report_.finish();
        // Goes by the report's error count rather than by checked_, so missing files and an absent
        // file system fail the run as well.
        if (report_.errors() > 0) {
            report_.line("Digests failed: " + std::to_string(report_.errors()) + " of " +
                         std::to_string(expected_.size()) + " files differ from the client's");
            return false;
        }
        report_.line("Digests OK: " + std::to_string(checked_) + " files equal to the client's");
        return true;
    }

    std::map<std::string, std::string> expected_;
    const Medium& medium_;
    Report& report_;
    std::map<std::string, std::string> plainIndex_;
    std::set<std::string> sharedData_;
    // Digests of the regular files hashed so far, by medium path, for later entries that share
    // their data.
    std::map<std::string, std::string> mediumDigests_;
    // List names already met on the medium, in the list's spelling; run() reports the rest as
    // missing.
    std::set<std::string> seen_;
    size_t checked_ = 0;
    std::vector<unsigned char> buffer_;
};

}  // namespace

bool compareDigests(const std::string& digestFile, const Medium& medium, Report& report) {
    return DigestComparison(digestFile, medium, report).run();
}

}  // namespace verify
