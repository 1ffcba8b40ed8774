// The commands that look at the export tree (the item exportDir): "list", "stat", and the links of
// files and tracks from it into the open session, with the MD5 digests "linkFile ... md5" reports.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "audio/MP3Info.h"
#include "audio/OggInfo.h"
#include "audio/WAVInfo.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "protocol/Commands.h"
#include "protocol/Server.h"
#include "spool/File.h"
#include "spool/Session.h"

using commands::is;
using commands::requireArgs;

namespace {

constexpr int kDigestBlock = 65536;
// The start of a walk has depth 0, so entries at depths 0 to 9 are counted and those at 10 are
// not.
constexpr int kMaxTreeDepth = 10;
constexpr const char* kClientJar = "DU5Zavori.jar";

// Closes the directory however the scope is left, a thrown Exception* included. Null is accepted,
// so callers can wrap opendir's result first and test it afterwards. A copy would close the same
// directory twice, hence the deleted copying.
class DirGuard {
  public:
    explicit DirGuard(DIR* dir) : dir(dir) {}
    ~DirGuard() {
        if (dir != nullptr) closedir(dir);
    }
    DirGuard(const DirGuard&) = delete;
    DirGuard& operator=(const DirGuard&) = delete;
    DIR* get() const { return dir; }

  private:
    DIR* dir;
};

// The same for a file descriptor; a negative one, from a failed open, is left alone.
class FdGuard {
  public:
    explicit FdGuard(int fd) : fd(fd) {}
    ~FdGuard() {
        if (fd >= 0) close(fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd; }

  private:
    int fd;
};

bool isDot(const char* name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Only joins and trims: with exportDir "/export", "music/" becomes "/export/music". It does not
// examine the relative path, so callers run checkPath on it beforehand.
String exportPath(const char* relative) {
    String path(String::tmp + gConfig.getActiveValue("exportDir") + "/" + relative);
    return File::withoutTrailingSlashes(path.cStr());
}

// The length test comes first, because name + n - s would point before the start of a name shorter
// than the suffix.
bool endsWith(const char* name, const char* suffix) {
    size_t n = strlen(name), s = strlen(suffix);
    return n >= s && strcmp(name + n - s, suffix) == 0;
}

// " MP3 <seconds>" and the like for audio files; "" for others and for unreadable headers.
String audioSuffix(const char* path) {
    // The text begins with a blank so that callers can append it straight after a name or size.
    // Endings match in all lower or all upper case; "a.Mp3" gets no suffix.
    char text[64] = "";
    try {
        if (endsWith(path, ".mp3") || endsWith(path, ".MP3"))
            snprintf(text, sizeof text, " MP3 %d", readMP3Info(path).playingSeconds());
        else if (endsWith(path, ".ogg") || endsWith(path, ".OGG"))
            snprintf(text, sizeof text, " OGG %lld", readOggInfo(path).playingSeconds());
        else if (endsWith(path, ".wav") || endsWith(path, ".WAV"))
            snprintf(text, sizeof text, " WAV %lld", readWAVInfo(path).playingSeconds());
    } catch (Exception* raw) {
        // The exception ends here, with a log entry: one unreadable header must not break off a
        // whole listing.
        ExceptionGuard e(raw);
        gLog.log(4, String::tmp + path + ": " + e->message);
        text[0] = '\0';
    }
    return String(text);
}

void list(Server& server, int argc, char* words[]) {
    requireArgs(argc, 1, 1);
    Server::checkPath(words[1]);
    String dir = exportPath(words[1]);
    DirGuard opened(opendir(dir.cStr()));
    if (opened.get() == nullptr) throw new Exception("not a directory");
    while (dirent* entry = readdir(opened.get())) {
        if (isDot(entry->d_name)) continue;
        String path(String::tmp + dir + "/" + entry->d_name);
        struct stat st;
        // stat follows links, so a link to a directory is listed as "d". An entry that cannot be
        // examined, such as a dangling link, is still listed, as "f" with size 0.
        bool known = stat(path.cStr(), &st) == 0;
        bool directory = known && S_ISDIR(st.st_mode);
        std::unique_ptr<String> name(Server::encodeName(entry->d_name));
        // A directory gets no suffix even if it is called "x.mp3". A file's line reads, for
        // instance, "f 5242880 a.mp3 MP3 210".
        String suffix = directory ? String() : audioSuffix(path.cStr());
        server.sendf("HINT", "%s %lld %s%s", directory ? "d" : "f",
                     known ? static_cast<long long>(st.st_size) : 0LL, name->cStr(), suffix.cStr());
    }
    server.ok("list done");
}

// The directories from the walk's start down to the one being walked.
using WalkPath = std::vector<std::pair<dev_t, ino_t>>;

// Links are followed, as list shows them and as the image tool will put them on the disc; a link
// back to a directory of the walk's own path counts as nothing.
long long treeKB(const String& path, int depth, long long& files, WalkPath& above) {
    if (depth >= kMaxTreeDepth) return 0;
    struct stat st;
    if (stat(path.cStr(), &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) {
        ++files;
        // Rounded up per file, so 1 byte counts as 1 KB and 1025 bytes as 2. The sum can therefore
        // exceed the rounded total of the bytes.
        return (static_cast<long long>(st.st_size) + 1023) / 1024;
    }
    // Device and inode together identify a directory whatever name or link led to it, which
    // comparing paths could not do.
    auto self = std::make_pair(st.st_dev, st.st_ino);
    for (const auto& directory : above)
        if (directory == self) return 0;
    DirGuard opened(opendir(path.cStr()));
    if (opened.get() == nullptr) return 0;
    // Pushed for the time its entries are walked and popped afterwards, so the list holds
    // ancestors only. Two sibling links to one directory are thus both counted, while a link to an
    // ancestor is not. There must be no return between push and pop, or later siblings would be
    // compared with a stale path.
    above.push_back(self);
    long long total = 0;
    while (dirent* entry = readdir(opened.get())) {
        if (isDot(entry->d_name)) continue;
        total += treeKB(String(String::tmp + path + "/" + entry->d_name), depth + 1, files, above);
    }
    above.pop_back();
    return total;
}

void statPath(Server& server, int argc, char* words[]) {
    requireArgs(argc, 1, 1);
    Server::checkPath(words[1]);
    String path = exportPath(words[1]);
    struct stat st;
    if (stat(path.cStr(), &st) != 0) throw new Exception("does not exist");
    if (S_ISDIR(st.st_mode)) {
        long long files = 0;
        WalkPath above;
        long long kilobytes = treeKB(path, 0, files, above);
        // The file count and the size are printed without a gap. Adding 1000000000 makes the size
        // ten digits long, so the last ten digits can be split off: 12 files with 3456 KB give
        // "121000003456". This holds while the tree stays below 9000000000 KB.
        server.sendf("HINT", "d %lld treeSizeKB %lld%lld", static_cast<long long>(st.st_size), files,
                     kilobytes + 1000000000LL);
    } else {
        String suffix = audioSuffix(path.cStr());
        server.sendf("HINT", "f %lld%s", static_cast<long long>(st.st_size), suffix.cStr());
    }
    server.ok("%s", "");
}

// The digests of a file or of every file of a tree, in the md5sum format, with progress in kilobytes.
void digestWalk(Server& server, const String& source, const String& target) {
    // source is what gets read; target is the name reported with the digest. Both are extended by
    // the same entry name on the way down, so they stay in step. A failed stat falls through to
    // open, which then reports the error.
    struct stat st;
    if (stat(source.cStr(), &st) == 0 && S_ISDIR(st.st_mode)) {
        DirGuard opened(opendir(source.cStr()));
        if (opened.get() == nullptr)
            throw new Exception(String::tmp + "Cannot read " + source + " on the server");
        while (dirent* entry = readdir(opened.get())) {
            if (isDot(entry->d_name)) continue;
            String childSource(String::tmp + source + "/" + entry->d_name);
            String childTarget(String::tmp + target + "/" + entry->d_name);
            digestWalk(server, File::withoutTrailingSlashes(childSource.cStr()),
                       File::withoutTrailingSlashes(childTarget.cStr()));
        }
        return;
    }
    FdGuard fd(open(source.cStr(), O_RDONLY));
    if (fd.get() < 0) throw new Exception(String::tmp + "Cannot read " + source + " on the server");
    // Owned by a smart pointer because a read error below leaves by exception.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1) throw new Exception("no MD5 digest");
    std::unique_ptr<char[]> block(new char[kDigestBlock]);
    int counter = 0;
    for (;;) {
        ssize_t got = read(fd.get(), block.get(), kDigestBlock);
        if (got < 0) throw new Exception(String::tmp + "Cannot read " + source + " on the server");
        if (got == 0) break;
        EVP_DigestUpdate(md.get(), block.get(), static_cast<size_t>(got));
        // Counts the kilobytes since the last report, not the file's total. A full block adds 64,
        // so sixteen of them reach 1024 and send a report; a short read of 100 bytes adds 1.
        counter += static_cast<int>((got + 1023) / 1024);
        if (counter >= 1024) {
            server.sendCode(711, String::tmp + counter + " KB", 5);
            counter = 0;
        }
    }
    // Sends the remainder, even when it is 0, so an empty file also yields one progress line.
    server.sendCode(711, String::tmp + counter + " KB", 5);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md.get(), digest, &length);
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    // The size 3 covers two digits and the NUL, which the next pair overwrites; MD5's 16 bytes
    // give 32 digits.
    for (unsigned int i = 0; i < length; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    const char* name = target.cStr();
    if (*name == '/') ++name;
    gLog.log(5, String::tmp + hex + "  " + name);
    std::unique_ptr<String> encoded(Server::encodeName(target.cStr()));
    server.sendCode(710, String::tmp + hex + "  " + *encoded, 5);
}

// The server file a "linkFile" source names; the client's own program may live in binDir instead.
String linkSource(const char* source) {
    // The configured export directory comes first for every name. Only a source whose last part is
    // kClientJar goes on, to the default export directory with its full relative path and then to
    // binDir with the bare file name; other missing sources are refused.
    String path = exportPath(source);
    if (File(path.cStr()).exists()) return path;
    const char* slash = strrchr(source, '/');
    const char* last = slash != nullptr ? slash + 1 : source;
    if (strcmp(last, kClientJar) != 0)
        throw new Exception(String::tmp + "The file " + source + " does not exist on the server");
    String fallback(String::tmp + gConfig.getDefaultValue("exportDir") + "/" + source);
    if (File(fallback.cStr()).exists()) return fallback;
    String binary(String::tmp + gConfig.getActiveValue("binDir") + "/" + kClientJar);
    if (!File(binary.cStr()).exists())
        throw new Exception(String::tmp + "The file " + binary + " does not exist on the server");
    return binary;
}

void linkFile(Server& server, int argc, char* words[]) {
    requireArgs(argc, 2, 3);
    server.requireOpenSession();
    Server::checkPath(words[1]);
    Server::checkPath(words[2]);
    String source = linkSource(words[1]);
    server.claimName(2, words[2]);
    server.session->linkFile(source.cStr(), words[2]);
    if (argc == 3 && is(words[3], "md5")) digestWalk(server, source, File::withoutTrailingSlashes(words[2]));
    server.ok("file linked");
}

void linkTrack(Server& server, int argc, char* words[]) {
    requireArgs(argc, 2, 2);
    server.requireOpenSession();
    Server::checkPath(words[1]);
    String source = exportPath(words[1]);
    server.forgetNames();
    server.session->linkTrack(source.cStr(), words[2]);
    server.ok("track linked");
}

}  // namespace

// False means that the name belongs to another group and nothing was done; a handler's exception
// passes through to the command loop.
bool runExportCommand(Server& server, const char* command, int argc, char* words[]) {
    if (is(command, "list"))
        list(server, argc, words);
    else if (is(command, "stat"))
        statPath(server, argc, words);
    else if (is(command, "linkFile"))
        linkFile(server, argc, words);
    else if (is(command, "linkTrack"))
        linkTrack(server, argc, words);
    else
        return false;
    return true;
}
