// The account commands of the command loop ("login", "changePassword", "newAccount"), the password-word
// rule and the anonymous-use refusal the dispatcher applies before it runs a command.
#include <strings.h>

#include <cstring>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/OnFailure.h"
#include "core/RandomText.h"
#include "protocol/Accounts.h"
#include "protocol/LoginThrottle.h"
#include "protocol/Server.h"
#include "tools/Mailer.h"
#include "tools/RootGate.h"

namespace {

// The product name the account mails carry in their subject.
constexpr const char* kProductName = "Kestrune";

bool is(const char* command, const char* name) {
    return strcasecmp(command, name) == 0;
}

void wipe(char* text) {
    explicit_bzero(text, strlen(text));
}

// Wipes a password word however the scope is left.
class WipeAtEnd {
  public:
    WipeAtEnd(char* text, size_t size) : text(text), size(size) {}
    ~WipeAtEnd() { explicit_bzero(text, size); }
    WipeAtEnd(const WipeAtEnd&) = delete;
    WipeAtEnd& operator=(const WipeAtEnd&) = delete;

  private:
    char* text;
    size_t size;
};

// A hash kept in a String, wiping nothing: hashes are what the accounts file stores anyway.
String hashOf(const char* password) {
    std::unique_ptr<String> hash(hashPassword(password));
    return String(static_cast<const String&>(*hash));
}

}  // namespace

void Server::hidePasswordWord(const char* command, int count, char* words[], String& hashedWord) {
    int index = is(command, "login") ? 2 : is(command, "changePassword") ? 1 : 0;
    if (index == 0) return;
    // The raw line (still holding the password) has been logged with "xxxx" and split already.
    explicit_bzero(lineBuffer, sizeof lineBuffer);
    if (index >= count || gConfig.getActiveBoolean("PAM")) return;
    hashedWord = hashOf(words[index]);
    wipe(words[index]);
    words[index] = const_cast<char*>(hashedWord.cStr());
}

bool Server::isAnonymousCommand(const char* command) {
    static const char* const permitted[] = {"client", "login", "newAccount", "setProtocol",
                                            "system", "user",  "vm"};
    for (const char* name : permitted)
        if (is(command, name)) return true;
    return false;
}

void Server::checkAnonymousUse(const char* command) {
    if (!user.equals(unknown)) return;
    if (isAnonymousCommand(command) || gConfig.getActiveBoolean("anonymousUse")) return;
    throw new Exception("Anonymous use is not permitted.");
}

bool Server::runAccountCommand(const char* command, int argc, char* words[]) {
    if (is(command, "login"))
        commandLogin(argc, words);
    else if (is(command, "changePassword"))
        commandChangePassword(argc, words);
    else if (is(command, "newAccount"))
        commandNewAccount(argc, words);
    else
        return false;
    return true;
}

void Server::commandLogin(int argc, char* words[]) {
    if (argc != 2) throw new Exception("error in command");
    // Clients of the first protocols log in without an account; the connection stays anonymous.
    if (options.protocol <= 2) {
        ok("LOGIN completed");
        return;
    }
    replaceControlCharacters(words[1]);
    const char* name = words[1];
    String hash;
    {
        OnFailure slowDown([&] { pauseMillis(LoginThrottle::failed(peerName, failedLogins++)); });
        if (gConfig.getActiveBoolean("PAM")) {
            WipeAtEnd password(words[2], strlen(words[2]));
            gLog.logTopic("PAM4ZAFserver", "<%s>", name);
            RootGate::authenticate(gConfig.getActiveValue("rootGatePath").cStr(), name, words[2]);
            hash = hashOf(words[2]);
        } else {
            hash = words[2];  // the dispatcher put the hash in place of the password
            Accounts::shared()->checkPassword(name, hash.cStr());
        }
    }
    accountId = name;
    user = hash;
    ok("LOGIN completed");
}

void Server::commandChangePassword(int argc, char* words[]) {
    if (argc != 1) throw new Exception("error in command");
    requireLogin();
    // The file keeps hashes only, also for accounts that log in through PAM.
    String hash;
    if (gConfig.getActiveBoolean("PAM")) {
        WipeAtEnd password(words[1], strlen(words[1]));
        hash = hashOf(words[1]);
    } else {
        hash = words[1];
    }
    Accounts::shared()->changePassword(accountId.cStr(), hash.cStr());
    ok("%s", "");
}

const char* Server::accountNameProblem(const char* name) {
    // The daemon's own directories and files that share directories with per-account data.
    static const char* const reserved[] = {"CDinfos", "archive",  "bin",  "config",   "connects", "lineStr",
                                           "log",     "projects", "root", "sessions", "vlog"};
    for (const char* word : reserved)
        if (strcmp(name, word) == 0) return "reserved user name";
    if (strstr(name, ".log") != nullptr || strstr(name, ".vlog") != nullptr) return "reserved user name";
    if (strpbrk(name, "-:/\\") != nullptr || strstr(name, "..") != nullptr) return "invalid user name";
    return nullptr;
}

void Server::makePassword(char password[9]) {
    // A password made from the clock could be guessed from the time of the request.
    if (!randomCapitalLetters(password, 8)) throw new Exception("no random numbers");
}

void Server::commandNewAccount(int argc, char* words[]) {
    if (argc != 2) throw new Exception("error in command");
    if (gConfig.getActiveBoolean("managedAccounts")) throw new Exception("Ask the admin for an account!");
    const char* name = words[1];
    const char* mail = words[2];
    if (const char* problem = accountNameProblem(name)) throw new Exception("%s", problem);

    char password[9];
    WipeAtEnd wipePassword(password, sizeof password);
    makePassword(password);
    String hash = hashOf(password);
    std::shared_ptr<Accounts> accounts = Accounts::shared();
    accounts->add(name, hash.cStr(), mail);
    char body[1200];
    WipeAtEnd wipeBody(body, sizeof body);
    snprintf(body, sizeof body, "User: %s, Password: %s\n", name, password);
    if (!Mailer::send(mail, String(String::tmp + kProductName + " Account").cStr(), body)) {
        accounts->remove(name);
        throw new Exception(String::tmp + "Sending an eMail to " + mail + " failed.");
    }
    ok("added");
}
