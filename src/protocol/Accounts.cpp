#include "protocol/Accounts.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/Config.h"
#include "config/ConfigFiles.h"
#include "core/Exception.h"
#include "core/FileOps.h"
#include "core/FileReplace.h"
#include "core/Log.h"

namespace {

// Longest line the lookup considers; the rest of a longer line belongs to it and is skipped.
constexpr size_t kMaxLine = 1023;

// A mode that lets others read the hashes, or anyone but the owner change them (0666, made by hand);
// a group allowed to read (0640) keeps its right.
bool isTooOpen(mode_t mode) {
    return (mode & 027) != 0;
}

std::mutex sharedLock;
std::shared_ptr<Accounts> sharedAccounts;

// Copies at most size - 1 bytes plus the closing NUL: with size 20, a 25-byte mail keeps its first
// 19. size must be at least 1.
void copyCut(char* buffer, int size, const char* text, size_t length) {
    size_t n = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
}

}  // namespace

Accounts::Accounts(const char* path) : file(path) {}

String* Accounts::cleanField(const char* text) {
    String* clean = new String();
    // Reading the bytes as unsigned keeps those from 128 up, as in UTF-8 names; as signed chars
    // they would be negative and pass the < 32 test. Names that clean to the same text are one
    // account: "a:b" and "a_b" both give "a_b".
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p)
        clean->append(*p == ':' || *p < 32 || *p == 127 ? '_' : static_cast<char>(*p));
    return clean;
}

void Accounts::getByID(const char* name, char* hashBuffer, char* mailBuffer, int size) {
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<String> clean(cleanField(name));
    lookup(*clean, hashBuffer, mailBuffer, size);
}

void Accounts::lookup(const String& name, char* hashBuffer, char* mailBuffer, int size) {
    if (size < 20) throw new Exception("Accounts::getByID: size = %d.", size);
    // Emptied before the file is opened, so a missing file or an unknown name leaves an empty
    // hash, which add and checkPassword test for.
    hashBuffer[0] = mailBuffer[0] = '\0';
    FileHandle in(fopen(file.cStr(), "r"));
    if (!in) {
        if (errno == ENOENT) return;
        throw new Exception("Cannot open %s.", file.cStr());
    }
    // getline enlarges this one buffer as needed; a match leaves the loop by break, not return, so
    // that the free below is reached.
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t got;
    while ((got = getline(&line, &capacity, in.get())) >= 0) {
        size_t length = strcspn(line, "\n");
        if (length > kMaxLine) length = kMaxLine;
        line[length] = '\0';
        // "alice:R9hlXwfgnuE:alice@example.org", or "bob:R9hlXwfgnuE:" from ZAFuseradd
        char* hash = strchr(line, ':');
        if (hash == nullptr || hash == line) continue;
        *hash++ = '\0';
        // The hash ends at the second colon; what follows, further colons included, is the mail.
        // Without a second colon the mail stays empty.
        char* mail = strchr(hash, ':');
        if (mail != nullptr) *mail++ = '\0';
        // A matching name with an empty hash does not end the search: a later line may still
        // supply the account.
        if (*hash == '\0' || !name.equals(line)) continue;
        copyCut(hashBuffer, size, hash, strlen(hash));
        if (mail != nullptr) copyCut(mailBuffer, size, mail, strlen(mail));
        break;
    }
    free(line);
}

void Accounts::add(const char* name, const char* hash, const char* mail) {
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<String> cleanName(cleanField(name));
    std::unique_ptr<String> cleanHash(cleanField(hash));
    std::unique_ptr<String> cleanMail(cleanField(mail));
    char storedHash[1024], storedMail[1024];
    lookup(*cleanName, storedHash, storedMail, sizeof storedHash);
    if (storedHash[0] != '\0') throw new Exception("ID already in use.");
    // Lookups read only so much of a line: a longer one could never be found again.
    if (static_cast<size_t>(cleanName->length() + cleanHash->length() + cleanMail->length()) + 2 > kMaxLine)
        throw new Exception("The account's name and address are too long.");

    FileDescriptor out(open(file.cStr(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!out.isOpen()) throw new Exception("Cannot write to the accounts file.");
    struct stat st;
    if (fstat(out.get(), &st) == 0 && isTooOpen(st.st_mode) && fchmod(out.get(), 0600) != 0)
        gLog.log(3, String::tmp + "cannot make " + file + " 0600");
    String line;
    // A last line without its line end (a hand-edited file) would swallow the new one.
    char last = '\n';
    if (fstat(out.get(), &st) == 0 && st.st_size > 0 && pread(out.get(), &last, 1, st.st_size - 1) == 1 &&
        last != '\n')
        line.append('\n');
    line.append(*cleanName).append(':').append(*cleanHash).append(':').append(*cleanMail).append('\n');
    if (!writeAll(out.get(), line.cStr(), static_cast<size_t>(line.length())) || !out.closeNow())
        throw new Exception("Cannot write to the accounts file.");
}

void Accounts::checkPassword(const char* name, const char* hash) {
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<String> cleanName(cleanField(name));
    std::unique_ptr<String> cleanHash(cleanField(hash));
    char storedHash[1024], storedMail[1024];
    lookup(*cleanName, storedHash, storedMail, sizeof storedHash);
    if (storedHash[0] == '\0') throw new Exception("Unknown user.");
    if (!cleanHash->equals(storedHash)) throw new Exception("Invalid password.");
}

void Accounts::changePassword(const char* name, const char* hash) {
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<String> cleanName(cleanField(name));
    std::unique_ptr<String> cleanHash(cleanField(hash));
    char storedHash[1024], storedMail[1024];
    lookup(*cleanName, storedHash, storedMail, sizeof storedHash);
    String line(*cleanName);
    line.append(':').append(*cleanHash).append(':').append(storedMail).append('\n');
    if (!replaceLine(*cleanName, line.cStr())) throw new Exception("Unknown user.");
}

void Accounts::remove(const char* name) {
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<String> cleanName(cleanField(name));
    replaceLine(*cleanName, "");
}

bool Accounts::replaceLine(const String& name, const char* replacement) {
    std::string text;
    {
        FileHandle in(fopen(file.cStr(), "r"));
        if (!in) {
            if (errno == ENOENT) return false;
            throw new Exception(String::tmp + "Cannot open " + file);
        }
        char block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof block, in.get())) > 0) text.append(block, n);
        if (ferror(in.get()) != 0) throw new Exception(String::tmp + "Cannot open " + file);
    }

    // The colon belongs to the prefix, so "al" does not match the line of "alice".
    std::string prefix = std::string(name.cStr()) + ":";
    std::string result;
    bool found = false;
    // Each turn takes one line with its line end, or the rest of the text if the last line has
    // none. For "bob", the lines bob, eve, bob become the replacement and eve: the first match is
    // exchanged, the second dropped.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, prefix.size(), prefix) == 0) {
            if (!found) result += replacement;
            found = true;
        } else {
            result.append(text, start, end - start);
        }
        start = end;
    }
    if (found) writeWhole(result);
    return found;
}

void Accounts::writeWhole(const std::string& text) {
    // Every hash of the server is in the file: a new one is no one else's to read, one that others
    // could read or write is closed again, and a kill half-way leaves the old file or the new one.
    struct stat st;
    bool tooOpen = stat(file.cStr(), &st) == 0 && isTooOpen(st.st_mode);
    if (!replaceFileContents(file.cStr(), text.data(), text.size(), 0600, tooOpen))
        throw new Exception(String::tmp + "Cannot write " + file);
}

std::shared_ptr<Accounts> Accounts::shared() {
    std::lock_guard<std::mutex> lock(sharedLock);
    if (!sharedAccounts) sharedAccounts = std::make_shared<Accounts>(gConfig.accountsFile.cStr());
    return sharedAccounts;
}

void Accounts::recreateShared() {
    auto fresh = std::make_shared<Accounts>(gConfig.accountsFile.cStr());
    std::lock_guard<std::mutex> lock(sharedLock);
    sharedAccounts = fresh;
}

String* hashPassword(const char* password) {
    // crypt_r: the daemon hashes logins on many threads at once.
    auto data = std::make_unique<struct crypt_data>();
    memset(data.get(), 0, sizeof *data);
    const char* hashed = crypt_r(password, "q7", data.get());
    // Failure can show as null or as a text starting with '*'; the length test keeps hashed + 2
    // inside the text.
    if (!hashed || hashed[0] == '*' || strlen(hashed) < 2) throw new Exception("Cannot hash the password.");
    // The result lies inside data, so it is copied before data is wiped: "q7R9hlXwfgnuE" is
    // returned as "R9hlXwfgnuE".
    String* hash = new String(hashed + 2);
    explicit_bzero(data.get(), sizeof *data);
    return hash;
}
