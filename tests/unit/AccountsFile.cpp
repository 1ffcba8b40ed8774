// The accounts file: lookups, the cleaning of fields, adding, changing and removing accounts without
// ever leaving a half-written file, the account tools' file step, and the rules of "newAccount" for
// names and new passwords.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConfigSandbox.h"
#include "daemon/AccountTool.h"
#include "protocol/Accounts.h"
#include "protocol/Server.h"

namespace {

class AccountsFile : public testing::Test {
  protected:
    std::string file() const { return sandbox.path("etc/accounts"); }
    std::string text() const { return sandbox.read("etc/accounts"); }
    void write(const std::string& content) const { sandbox.write("etc/accounts", content); }

    // Hash and mail of name, as "hash|mail".
    std::string lookup(Accounts& accounts, const char* name) {
        char hash[64], mail[64];
        accounts.getByID(name, hash, mail, sizeof hash);
        return std::string(hash) + "|" + mail;
    }

    // Names in the directory other than the accounts file itself (left-over temporary files).
    std::vector<std::string> strayFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(sandbox.path("etc")))
            if (entry.path().filename() != "accounts") names.push_back(entry.path().filename());
        return names;
    }

    ConfigSandbox sandbox;
};

TEST_F(AccountsFile, LookupsFollowTheLineRules) {
    write(
        "nohash\n"
        "empty::x@example.org\n"
        ":lost:nobody@example.org\n"
        "alice:HASHalice:alice@example.org\n"
        "alice:SECOND:second@example.org\n"
        "bob:HASHbob:\n"
        "carol:HASHcarol\n"
        "Dave:HASHdave:dave@example.org\n"
        "last:HASHlast:last@example.org");
    Accounts accounts(file().c_str());
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"alice", "HASHalice|alice@example.org"},  // the first line wins
        {"bob", "HASHbob|"},                       // as ZAFuseradd writes it
        {"carol", "HASHcarol|"},                   // no third field at all
        {"last", "HASHlast|last@example.org"},     // no line end
        {"dave", "|"},                             // names are compared exactly
        {"empty", "|"},                            // a line without a hash is no account
        {"nohash", "|"},
        {"", "|"},
        {"ali", "|"},
    };
    for (const auto& c : cases) EXPECT_EQ(lookup(accounts, c.name), c.expected) << c.name;

    char hash[20], mail[20];
    EXPECT_EQ(thrownMessage([&] { accounts.getByID("alice", hash, mail, 19); }),
              "Accounts::getByID: size = 19.");
    // Sizes from 20 on are taken; the fields are cut to size - 1.
    accounts.getByID("alice", hash, mail, 20);
    EXPECT_STREQ(hash, "HASHalice");
    EXPECT_STREQ(mail, "alice@example.org");

    EXPECT_EQ(thrownMessage([&] { accounts.checkPassword("alice", "HASHalice"); }), "");
    EXPECT_EQ(thrownMessage([&] { accounts.checkPassword("alice", "SECOND"); }), "Invalid password.");
    EXPECT_EQ(thrownMessage([&] { accounts.checkPassword("alice", "hashalice"); }), "Invalid password.");
    EXPECT_EQ(thrownMessage([&] { accounts.checkPassword("empty", ""); }), "Unknown user.");
    EXPECT_EQ(thrownMessage([&] { accounts.checkPassword("zoe", "HASHalice"); }), "Unknown user.");
}

TEST_F(AccountsFile, LongFieldsAreCutAndLongLinesStayWhole) {
    // The tail of an overlong line must not be read as a line of its own.
    write("long:H:" + std::string(2000, 'm') + "tail:EVIL:x\nnext:HASHnext:\n");
    Accounts accounts(file().c_str());
    char hash[64], mail[64];
    accounts.getByID("long", hash, mail, sizeof hash);
    EXPECT_STREQ(hash, "H");
    EXPECT_EQ(std::string(mail), std::string(63, 'm'));
    EXPECT_EQ(lookup(accounts, "mmmmtail"), "|");
    EXPECT_EQ(lookup(accounts, "next"), "HASHnext|");
}

TEST_F(AccountsFile, AddCreatesTheFileAndRefusesTakenNames) {
    Accounts accounts(file().c_str());
    EXPECT_EQ(lookup(accounts, "alice"), "|");  // no file: no accounts
    accounts.add("alice", "HASH1", "alice@example.org");
    accounts.add("bob", "HASH2", "");
    EXPECT_EQ(text(), "alice:HASH1:alice@example.org\nbob:HASH2:\n");
    EXPECT_EQ(thrownMessage([&] { accounts.add("alice", "OTHER", "x@example.org"); }), "ID already in use.");
    EXPECT_EQ(text(), "alice:HASH1:alice@example.org\nbob:HASH2:\n");

    // A hand-edited file whose last line has no line end keeps that line whole.
    write("carol:HASH3:carol@example.org");
    accounts.add("dave", "HASH4", "dave@example.org");
    EXPECT_EQ(text(), "carol:HASH3:carol@example.org\ndave:HASH4:dave@example.org\n");
    EXPECT_EQ(lookup(accounts, "carol"), "HASH3|carol@example.org");

    // A line that lookups would cut could never be found again.
    std::string longMail(1023 - std::string("erin:HASH5:").size(), 'm');
    EXPECT_EQ(thrownMessage([&] { accounts.add("erin", "HASH5", (longMail + "m").c_str()); }),
              "The account's name and address are too long.");
    accounts.add("erin", "HASH5", longMail.c_str());
    EXPECT_EQ(lookup(accounts, "erin").substr(0, 6), "HASH5|");

    Accounts nowhere(sandbox.path("missing/accounts").c_str());
    EXPECT_EQ(thrownMessage([&] { nowhere.add("x", "H", ""); }), "Cannot write to the accounts file.");
}

TEST_F(AccountsFile, ColonsAndLineEndsInFieldsBecomeUnderscores) {
    Accounts accounts(file().c_str());
    accounts.add("a:b", "HASH", "x:y@example.org");
    accounts.add("c\nroot", "HASH2", "m\nroot:H:");
    EXPECT_EQ(text(), "a_b:HASH:x_y@example.org\nc_root:HASH2:m_root_H_\n");
    EXPECT_EQ(lookup(accounts, "a:b"), "HASH|x_y@example.org");
    EXPECT_EQ(lookup(accounts, "a_b"), "HASH|x_y@example.org");
    EXPECT_EQ(lookup(accounts, "root"), "|");
    EXPECT_EQ(thrownMessage([&] { accounts.checkPassword("a:b", "HASH"); }), "");
    accounts.changePassword("a:b", "NEW");
    EXPECT_EQ(lookup(accounts, "a_b"), "NEW|x_y@example.org");
}

TEST_F(AccountsFile, ChangeAndRemoveRewriteOnlyTheirLines) {
    write(
        "alice:OLD:alice@example.org\nalice2:A2:\nbob:B:bob@example.org\nalice:DUP:dup@example.org\ncarol:"
        "C:");
    chmod(file().c_str(), 0640);
    Accounts accounts(file().c_str());

    accounts.changePassword("alice", "NEW");
    // The e-mail is kept; a second line of the name goes; a name that merely starts alike stays.
    EXPECT_EQ(text(), "alice:NEW:alice@example.org\nalice2:A2:\nbob:B:bob@example.org\ncarol:C:");
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(strayFiles().empty());

    accounts.changePassword("carol", "C2");
    EXPECT_EQ(text(), "alice:NEW:alice@example.org\nalice2:A2:\nbob:B:bob@example.org\ncarol:C2:\n");

    EXPECT_EQ(thrownMessage([&] { accounts.changePassword("zoe", "Z"); }), "Unknown user.");
    accounts.remove("zoe");
    accounts.remove("bob");
    EXPECT_EQ(text(), "alice:NEW:alice@example.org\nalice2:A2:\ncarol:C2:\n");
    accounts.remove("alice");
    accounts.remove("alice2");
    accounts.remove("carol");
    EXPECT_EQ(text(), "");
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(AccountsFile, ARewriteReplacesTheFileWhole) {
    write("alice:OLD:alice@example.org\nbob:B:\n");
    struct stat before, after;
    ASSERT_EQ(stat(file().c_str(), &before), 0);
    // A reader that opened the file before the change still reads the complete old text: the new text
    // went into a file of its own that took the old one's place.
    FILE* reader = fopen(file().c_str(), "r");
    ASSERT_NE(reader, nullptr);
    Accounts accounts(file().c_str());
    accounts.changePassword("alice", "NEW");
    char old[128] = {};
    size_t n = fread(old, 1, sizeof old - 1, reader);
    fclose(reader);
    EXPECT_EQ(std::string(old, n), "alice:OLD:alice@example.org\nbob:B:\n");
    ASSERT_EQ(stat(file().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(text(), "alice:NEW:alice@example.org\nbob:B:\n");

    // A path that is no file gives an error and leaves nothing behind.
    std::filesystem::create_directory(sandbox.path("etc/accounts.d"));
    Accounts directory(sandbox.path("etc/accounts.d").c_str());
    EXPECT_EQ(thrownMessage([&] { directory.changePassword("alice", "NEW"); }),
              "Cannot open " + sandbox.path("etc/accounts.d"));
    EXPECT_EQ(strayFiles(), std::vector<std::string>{"accounts.d"});
}

TEST_F(AccountsFile, ParallelChangesLoseNothing) {
    Accounts accounts(file().c_str());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&accounts, t] {
            for (int i = 0; i < 25; ++i) {
                std::string name = "user" + std::to_string(t) + "-" + std::to_string(i);
                accounts.add(name.c_str(), "H", "m@example.org");
                accounts.changePassword(name.c_str(), ("H" + std::to_string(i)).c_str());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i) {
            std::string name = "user" + std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(lookup(accounts, name.c_str()), "H" + std::to_string(i) + "|m@example.org") << name;
        }
    std::string all = text();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 100);
}

// The tools' file step finds the file the way the daemon does, without reading the configuration.
TEST_F(AccountsFile, AccountToolsUseTheConfigurationDirectory) {
    auto runTool = [](bool add, const char* user, const char* input) {
        std::string programName = add ? "ZAFuseradd" : "ZAFpasswd";
        std::vector<char*> argv = {programName.data(), const_cast<char*>(user)};
        std::string in(input);
        FILE* inFile = fmemopen(in.data(), in.size(), "r");
        char* output = nullptr;
        size_t outputSize = 0;
        FILE* outFile = open_memstream(&output, &outputSize);
        int status = runAccountTool(add, 2, argv.data(), inFile, outFile);
        fclose(inFile);
        fclose(outFile);
        std::string said(output, outputSize);
        free(output);
        return std::to_string(status) + ":" + said;
    };
    EXPECT_EQ(runTool(false, "bob", "secret\n"),
              "1:Enter new password for bob: \nZAFpasswd: " + file() + ": Unknown user.\n");
    EXPECT_EQ(runTool(true, "bob", "secret\n"), "0:Enter password for bob: \n");
    EXPECT_EQ(text(), "bob:R9hlXwfgnuE:\n");
    EXPECT_EQ(runTool(true, "bob", "other\n"),
              "1:Enter password for bob: \nZAFuseradd: " + file() + ": ID already in use.\n");
    sandbox.write("etc/accounts", "bob:R9hlXwfgnuE:bob@example.org\n");
    EXPECT_EQ(runTool(false, "bob", "plum1234567890abcdefghij\n"), "0:Enter new password for bob: \n");
    EXPECT_EQ(text(), "bob:SmI.K6NZqv.:bob@example.org\n");

    // ZAFserverConfig moves the configuration directory with the file it names.
    std::filesystem::create_directory(sandbox.path("other"));
    setenv("ZAFserverConfig", sandbox.path("other/config").c_str(), 1);
    EXPECT_EQ(runTool(true, "carol", "secret\n"), "0:Enter password for carol: \n");
    unsetenv("ZAFserverConfig");
    EXPECT_EQ(sandbox.read("other/accounts"), "carol:R9hlXwfgnuE:\n");

    // A file left open to everyone (0666) is the tools' owner's alone again after a change or an addition.
    for (bool add : {false, true}) {
        ASSERT_EQ(chmod(file().c_str(), 0666), 0);
        EXPECT_EQ(runTool(add, add ? "dave" : "bob", "secret\n").substr(0, 2), "0:");
        struct stat st;
        ASSERT_EQ(stat(file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << (add ? "ZAFuseradd" : "ZAFpasswd");
    }

    // A configuration directory that is not there: the failure names the file it tried.
    setenv("CONFIGDIR", sandbox.path("missing").c_str(), 1);
    EXPECT_EQ(runTool(true, "erin", "secret\n"),
              "1:Enter password for erin: \nZAFuseradd: " + sandbox.path("missing/accounts") +
                  ": Cannot write to the accounts file.\n");
    setenv("CONFIGDIR", sandbox.path("etc").c_str(), 1);
}

TEST(AccountNames, ReservedAndInvalidNames) {
    const struct {
        const char* name;
        const char* problem;  // NULL: accepted
    } cases[] = {
        {"log", "reserved user name"},
        {"CDinfos", "reserved user name"},
        {"lineStr", "reserved user name"},
        {"root", "reserved user name"},
        {"vlog", "reserved user name"},
        {"archive", "reserved user name"},
        {"me.log", "reserved user name"},
        {"a.vlog.b", "reserved user name"},
        {"a-b", "invalid user name"},
        {"a:b", "invalid user name"},
        {"a/b", "invalid user name"},
        {"a\\b", "invalid user name"},
        {"..", "invalid user name"},
        {"a..b", "invalid user name"},
        {"Log", nullptr},
        {"logs", nullptr},
        {"alice", nullptr},
        {"a.b", nullptr},
        {"alice@example.org", nullptr},
    };
    for (const auto& c : cases) {
        const char* problem = Server::accountNameProblem(c.name);
        EXPECT_STREQ(problem, c.problem) << c.name;
    }
}

TEST(AccountNames, NewPasswordsAreRandomCapitals) {
    std::set<std::string> seen;
    std::set<char> letters;
    for (int i = 0; i < 200; ++i) {
        char password[9];
        memset(password, 'x', sizeof password);
        Server::makePassword(password);
        ASSERT_EQ(strlen(password), 8u);
        for (int j = 0; j < 8; ++j) {
            ASSERT_TRUE(password[j] >= 'A' && password[j] <= 'Z') << password;
            letters.insert(password[j]);
        }
        seen.insert(password);
    }
    // Passwords made in the same second differ, and every letter turns up.
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(letters.size(), 26u);
}

}  // namespace
