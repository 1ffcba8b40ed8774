// Program entry: roles by program name, options, usage; the account tools' prompt, read and hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "ChildRun.h"
#include "TempDir.h"
#include "core/Exception.h"
#include "daemon/AccountTool.h"
#include "daemon/ProgramEntry.h"
#include "paths.h"
#include "protocol/Accounts.h"

namespace {

// argv for a call, kept alive by the object.
class Args {
  public:
    // The words are copied into storage because main-style arguments are writable char pointers,
    // which string literals must not supply.
    Args(std::initializer_list<const char*> words) : storage(words.begin(), words.end()) {}
    // Counts the words only, so the null pointer that argv() appends is left out, as with main's
    // argc.
    int argc() const { return static_cast<int>(storage.size()); }
    // Builds the pointer array afresh on each call, so the pointers refer to this object's own
    // strings even if the Args was copied. The array belongs to the object: it is valid while the
    // Args lives, and another call rewrites it.
    char** argv() {
        pointers.clear();
        for (auto& s : storage) pointers.push_back(s.data());
        // main guarantees argv[argc] == NULL, and code that walks the array without argc relies on
        // that end mark.
        pointers.push_back(nullptr);
        return pointers.data();
    }

  private:
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// Reads a stream from its very beginning, whatever its position, and leaves it at the end. The
// flush and rewind are required when switching from writing to reading on one FILE. It suits what
// a tool wrote; for checking how much input was consumed it would be wrong, because the rewind
// loses that position.
std::string contentOf(FILE* f) {
    fflush(f);
    rewind(f);
    std::string text;
    // The character is held as an int so that a 0xFF byte stays distinct from EOF; only then is it
    // narrowed to char.
    for (int c = fgetc(f); c != EOF; c = fgetc(f)) text += static_cast<char>(c);
    return text;
}

// Puts the text into an anonymous temporary file and rewinds it, so the tool reads it like
// redirected standard input. The caller closes the file, which also deletes it.
FILE* inputOf(const std::string& text) {
    FILE* f = tmpfile();
    fputs(text.c_str(), f);
    rewind(f);
    return f;
}

// The last path component decides, and it must match in full: /opt/bin/ZAFpasswd changes
// passwords, while ZAFpasswd.old is not taken for the tool by its prefix. A name that matches no
// tool means the daemon.
TEST(ProgramEntry, PicksTheRoleByProgramName) {
    const struct {
        const char* path;
        ProgramMode mode;
    } cases[] = {
        {"/usr/sbin/ZAFserver", ProgramMode::Daemon},
        {"ZAFpasswd", ProgramMode::ChangePassword},
        {"/opt/bin/ZAFpasswd", ProgramMode::ChangePassword},
        {"./ZAFuseradd", ProgramMode::AddAccount},
        {"ZAFpasswd.old", ProgramMode::Daemon},
        {"", ProgramMode::Daemon},
    };
    for (const auto& c : cases) EXPECT_EQ(programModeFor(c.path), c.mode) << c.path;
}

// An option with a value needs its equals sign: --config= is accepted and leaves the file name
// empty, while a bare --config asks for the usage, as does a word without dashes. Asking for the
// usage does not undo options read before it: --fg --help still reports foreground.
TEST(ProgramEntry, ParsesTheDaemonOptions) {
    struct {
        Args args;
        const char* configFile;
        bool foreground, toStdout, showUsage;
    } cases[] = {
        {{"ZAFserver"}, "", false, false, false},
        {{"ZAFserver", "--config=/etc/other", "--fg"}, "/etc/other", true, false, false},
        {{"ZAFserver", "--stdout", "--config="}, "", false, true, false},
        {{"ZAFserver", "--config"}, "", false, false, true},
        {{"ZAFserver", "--fg", "--help"}, "", true, false, true},
        {{"ZAFserver", "fg"}, "", false, false, true},
    };
    int i = 0;
    // The reference is not const because argv() rebuilds its pointer array inside the case's Args.
    for (auto& c : cases) {
        ProgramOptions o = parseOptions(c.args.argc(), c.args.argv());
        EXPECT_STREQ(o.configFile.cStr(), c.configFile) << "case " << i;
        EXPECT_EQ(o.foreground, c.foreground) << "case " << i;
        EXPECT_EQ(o.toStdout, c.toStdout) << "case " << i;
        EXPECT_EQ(o.showUsage, c.showUsage) << "case " << i;
        i++;
    }
}

TEST(ProgramEntry, UnknownOptionPrintsTheUsageAndEndsWithZero) {
    Args args{"/usr/sbin/ZAFserver", "--verbose"};
    // programMain() prints to the process's stdout instead of a stream passed in, so the output
    // has to be captured around the call.
    testing::internal::CaptureStdout();
    int status = programMain(args.argc(), args.argv());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    std::string usage =
        "Usage: /usr/sbin/ZAFserver [options]\n"
        "\t--config=FILE\tthe configuration file to use\n"
        "\t--fg\t\tdo not go to the background\n"
        "\t--stdout\twrite the log to stdout\n"
        "\n";
    // The output must begin with the banner and end with the usage; the line count below pins what
    // may stand between them.
    EXPECT_EQ(out.find("ZAFserver Pro 2.7.0\n"), 0u);
    // Without this stop, a shorter output would make the subtraction below wrap around and
    // substr() throw.
    ASSERT_GE(out.size(), usage.size());
    EXPECT_EQ(out.substr(out.size() - usage.size()), usage);
    // The expected usage has five line ends, counting its closing blank line, which leaves two
    // lines for the banner.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7);
}

// A traditional crypt() result is two characters of salt and eleven of hash, and the table holds
// just those eleven. Both passwords that begin with plum1234 give SmI.K6NZqv., which shows the cut
// after the eighth character.
TEST(AccountTool, HashIsCryptWithTheFixedSaltWithoutTheSalt) {
    // Only the first eight characters count with this salt; the file format depends on it.
    const struct {
        const char* password;
        const char* hash;
    } cases[] = {
        {"secret", "R9hlXwfgnuE"},
        {"plum1234", "SmI.K6NZqv."},
        {"plum1234567890abcde", "SmI.K6NZqv."},
        {"", "6vBUKx51QO6"},
    };
    for (const auto& c : cases) {
        // The String comes from the heap and belongs to the caller, hence the delete after the
        // comparison.
        String* hash = hashPassword(c.password);
        EXPECT_STREQ(hash->cStr(), c.hash) << c.password;
        delete hash;
    }
}

// What the last call of recordChange() was given. calls tells a change that was never applied from
// one applied with empty strings, and a failWith that is set makes the callback fail.
struct Recorded {
    int calls = 0;
    bool add = false;
    std::string file, user, hash;
    const char* failWith = nullptr;
};
// The callback has no context argument, so it reports through this global, which the table test
// resets before each case.
Recorded gRecorded;

// Takes the place of the function that would change the accounts file. It records first and throws
// afterwards, so the failing case can still check its arguments. The Exception is thrown as a heap
// pointer, and runAccountTool() is expected to turn it into a message and status 1.
void recordChange(bool add, const char* file, const char* user, const char* hash) {
    gRecorded.calls++;
    gRecorded.add = add;
    gRecorded.file = file;
    gRecorded.user = user;
    gRecorded.hash = hash;
    if (gRecorded.failWith) throw new Exception("%s", gRecorded.failWith);
}

// Each case drives runAccountTool() with temporary files for input and output, then checks four
// things: the status, the exact output, the input left unread and what reached the callback.
TEST(AccountTool, PromptsReadsHashesAndApplies) {
    // The accounts file every message names.
    setenv("CONFIGDIR", "/srv/zaf-etc/", 1);
    // Cleared so that a value inherited from the shell cannot influence the path the messages
    // name.
    unsetenv("ZAFserverConfig");
    const struct {
        bool add;
        std::vector<const char*> args;
        const char* input;
        const char* failWith;
        const char* output;
        int status;
        const char* hash;  // NULL: nothing applied
        // Shows how far the tool read. One line is taken and no more, so secret, more leaves the
        // second line; a call refused before its prompt leaves the whole input.
        const char* inputLeft;
    } cases[] = {
        {false,
         {"/x/ZAFpasswd", "bob"},
         "secret\n",
         nullptr,
         "Enter new password for bob: \n",
         0,
         "R9hlXwfgnuE",
         ""},
        {true,
         {"ZAFuseradd", "bob"},
         "secret\nmore\n",
         nullptr,
         "Enter password for bob: \n",
         0,
         "R9hlXwfgnuE",
         "more\n"},
        // The last character is part of the password when no line end follows it.
        {true, {"ZAFuseradd", "bob"}, "secret", nullptr, "Enter password for bob: \n", 0, "R9hlXwfgnuE", ""},
        // The rest of an overlong line is consumed with it.
        {false,
         {"ZAFpasswd", "bob"},
         "plum1234567890abcdefghij\nnext",
         nullptr,
         "Enter new password for bob: \n",
         0,
         "SmI.K6NZqv.",
         "next"},
        {false,
         {"ZAFpasswd", "bob"},
         "",
         nullptr,
         "Enter new password for bob: \nNo password given.\n",
         1,
         nullptr,
         ""},
        {false,
         {"/x/ZAFpasswd"},
         "secret\n",
         nullptr,
         "Usage: /x/ZAFpasswd <userid>\n",
         1,
         nullptr,
         "secret\n"},
        // Options are answered before any prompt, and no option becomes a user name.
        {true,
         {"ZAFuseradd", "--version"},
         "secret\n",
         nullptr,
         "ZAFuseradd (ZAFserver Pro) " ZAF_VERSION "\n",
         0,
         nullptr,
         "secret\n"},
        {true,
         {"/x/ZAFuseradd", "-n"},
         "secret\n",
         nullptr,
         "ZAFuseradd: unknown option -n\nUsage: /x/ZAFuseradd <userid>\n",
         1,
         nullptr,
         "secret\n"},
        {true,
         {"ZAFuseradd", "bob\nroot"},
         "secret\n",
         nullptr,
         "invalid user name\n",
         1,
         nullptr,
         "secret\n"},
        {true,
         {"ZAFuseradd", "bob"},
         "secret\n",
         "ID already in use.",
         "Enter password for bob: \nZAFuseradd: /srv/zaf-etc/accounts: ID already in use.\n",
         1,
         "R9hlXwfgnuE",
         ""},
    };
    for (const auto& c : cases) {
        // Must come before failWith is set, and clears what the previous case recorded, or calls
        // would add up over the table.
        gRecorded = Recorded();
        gRecorded.failWith = c.failWith;
        // Writable copies, as in Args. The vector must not change after the pointers are taken,
        // since a reallocation could move short strings and leave argv dangling.
        std::vector<std::string> words(c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        FILE* in = inputOf(c.input);
        FILE* out = tmpfile();

        int status =
            runAccountTool(c.add, static_cast<int>(words.size()), argv.data(), in, out, recordChange);

        std::string context = std::string(c.args[0]) + " <" + c.input + ">";
        EXPECT_EQ(status, c.status) << context;
        EXPECT_EQ(contentOf(out), c.output) << context;
        std::string left;
        // Continues from where the tool stopped on the same FILE, so it yields just the unread
        // rest. Rewinding first would hide how much was consumed.
        for (int ch = fgetc(in); ch != EOF; ch = fgetc(in)) left += static_cast<char>(ch);
        EXPECT_EQ(left, c.inputLeft) << context;
        // An expected hash means that the callback ran once. That includes the case ending in
        // status 1 with ID already in use., because there the callback itself fails after the
        // password was read and hashed.
        if (c.hash) {
            EXPECT_EQ(gRecorded.calls, 1) << context;
            EXPECT_EQ(gRecorded.add, c.add) << context;
            EXPECT_EQ(gRecorded.user, "bob") << context;
            EXPECT_EQ(gRecorded.file, "/srv/zaf-etc/accounts") << context;
            EXPECT_EQ(gRecorded.hash, c.hash) << context;
        } else {
            // An empty password, a missing or invalid user name and an option all have to be
            // settled before the callback is reached.
            EXPECT_EQ(gRecorded.calls, 0) << context;
        }
        fclose(in);
        fclose(out);
    }
    // The environment belongs to the whole process, so the variable would otherwise carry over
    // into later tests.
    unsetenv("CONFIGDIR");
}

// --help says what the tool does and which file it would change, and asks for nothing.
TEST(AccountTool, HelpNamesTheAccountsFile) {
    // No trailing slash here, unlike in the table test, yet both spellings must give
    // /srv/zaf-etc/accounts with a single slash.
    setenv("CONFIGDIR", "/srv/zaf-etc", 1);
    for (bool add : {true, false}) {
        Args args{add ? "ZAFuseradd" : "ZAFpasswd", "--help"};
        FILE* in = inputOf("secret\n");
        FILE* out = tmpfile();
        EXPECT_EQ(runAccountTool(add, args.argc(), args.argv(), in, out, recordChange), 0);
        std::string text = contentOf(out);
        // With a start position of 0, rfind() can match only at the beginning, so a result of 0
        // means that the text starts with these words.
        EXPECT_EQ(text.rfind(add ? "Usage: ZAFuseradd <userid>\nAdds the account"
                                 : "Usage: ZAFpasswd <userid>\nChanges the password",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find("The accounts file: /srv/zaf-etc/accounts\n"), std::string::npos) << text;
        EXPECT_NE(text.find("--version"), std::string::npos) << text;
        // These words occur in both prompts, Enter password for and Enter new password for, so one
        // search rules out either.
        EXPECT_EQ(text.find("password for"), std::string::npos) << text;
        fclose(in);
        fclose(out);
    }
    unsetenv("CONFIGDIR");
}

// The manual page ZAFserver(8): every option the usage lists, every directory variable, the signals,
// and it renders without a warning.
TEST(ProgramEntry, TheManualPageNamesWhatTheProgramTakesAndRenders) {
    std::string page = zaftest::fixture("../../programs/ZAFserver/ZAFserver.8");
    std::string text = zaftest::readFile(page);
    ASSERT_FALSE(text.empty());
    FILE* out = tmpfile();
    printUsage(out, "ZAFserver");
    std::string usage = contentOf(out);
    fclose(out);
    // Manual page sources write a literal minus as a backslash and a hyphen, so --fg has to be
    // searched for in its escaped form.
    auto roff = [](const std::string& word) {
        std::string escaped;
        for (char c : word) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        return escaped;
    };
    // Each option must be in the program's own usage as well as in the page, so renaming it in
    // only one of them fails here.
    for (const char* option : {"--config=", "--fg", "--stdout"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
        EXPECT_NE(text.find(roff(option)), std::string::npos) << option;
    }
    // The account tools' options.
    for (const char* option : {"--help", "--version"}) EXPECT_NE(text.find(roff(option)), std::string::npos);
    // None of these words contains a hyphen, so they are searched for without roff().
    for (const char* word : {"CONFIGDIR", "ZAFserverConfig", "LOGDIR", "SPOOLDIR", "PROJECTSDIR", "EXPORTDIR",
                             "HTTPDIR", "BINDIR", "TOOLSDIR", "pidFile", "SIGHUP", "SIGTERM", "zafserver",
                             ".SH FILES", ".SH SIGNALS", ".SH SERVICE", "ZAFpasswd", "ZAFuseradd"})
        EXPECT_NE(text.find(word), std::string::npos) << word;
    // With -z groff formats the page but prints nothing, and -ww turns on all warnings. A warning
    // need not change the exit status, so stderr must be empty too.
    zaftest::ChildResult r = zaftest::runChild({"groff", "-man", "-Tutf8", "-ww", "-z", page});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
