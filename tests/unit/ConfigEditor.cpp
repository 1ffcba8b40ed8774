// The configuration editor's operations on a store of the test's own: the merge on save, form
// submissions with the password rules, and the writer table's selection lists.
#include "web/ConfigEditor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <memory>
#include <string>

#include "BuildSettings.h"
#include "ConfigSandbox.h"
#include "TestLogSettings.h"
#include "config/Config.h"
#include "core/Exception.h"

namespace {

// Gives the value the editor page would show. valueText returns a new String owned by the caller;
// the text is copied out before the pointer frees it.
std::string editorText(Config& config, const char* name) {
    std::unique_ptr<String> text(ConfigItem::valueText(config.getItem(name).editorValue));
    return text->cStr();
}

// The same for the value that a save merges into the configuration file.
std::string fileText(Config& config, const char* name) {
    std::unique_ptr<String> text(ConfigItem::valueText(config.getItem(name).fileValue));
    return text->cStr();
}

// Fixture with a configuration loaded from a directory of its own. Tests change file values
// directly with setFile and merge them through saved, or send a whole form through post, then
// compare the files on disk byte for byte.
class ConfigEditorTest : public testing::Test {
  protected:
    void SetUp() override {
        // The empty file has to exist before the load; the password comes after it, as it goes to
        // a file of its own, etc/password.
        sandbox.write("etc/config", "");
        sandbox.load(config);
        config.writePassword("Secret1");
        // The new file written at load names the tool paths in use; the merges here start from defaults.
        for (int i = 0; i < config.itemCount(); ++i)
            ConfigItem::copyValue(config.item(i)->fileValue, config.item(i)->defaultValue);
    }
    // The merge of the current file values into a configuration file holding text.
    std::string saved(const std::string& text) {
        // The text is written after the load, so its values do not enter the configuration; the
        // merge sees them as nothing but lines to keep or replace.
        sandbox.write("etc/config", text);
        saveConfigFile(config);
        return sandbox.read("etc/config");
    }
    void setFile(const char* name, const char* value) { config.getItem(name).setFileFromText(value); }
    std::string post(const std::string& body) {
        try {
            applyEditorPost(config, body.c_str(), false);
            return "";
        } catch (Exception* raw) {
            // Exceptions are thrown as pointers. The guard holds this one while its message is
            // copied into the returned string, so callers compare plain text, empty for success.
            ExceptionGuard e(raw);
            return e->message.cStr();
        }
    }

    // Declared before the configuration, so it is built first and outlives it.
    ConfigSandbox sandbox;
    Config config;
};

TEST_F(ConfigEditorTest, MergeKeepsTheAdministratorsLines) {
    // Per-writer items are added by hand, as this configuration has no writers. Their default of 0
    // is what the case of a line "back at its default" relies on.
    config.addItem(new ConfigItem("device.Kit-0.CD-R", 0));
    config.addItem(new ConfigItem("device.Kit-0.DVD", 0));
    struct Case {
        const char* what;
        const char* setName;
        const char* setValue;
        std::string before;
        std::string after;
    };
    // Each case sets one item, merges it into the text before, and expects the text after.
    // "#cdrdaoPath" in the first case begins with the name of the changed item "cdrdao", so a
    // comparison of the beginning alone would replace the wrong line.
    const Case cases[] = {
        {"a commented-out line takes the changed value; another item's comment stays", "cdrdao", "on",
         "# mine\n#cdrdaoPath=/x\n#cdrdao=off\nlogLevel=1\n",
         "# mine\n#cdrdaoPath=/x\ncdrdao=on\nlogLevel=1\n"},
        {"a default value the file does not name adds nothing", "cdrdao", "off", "# only a comment\n",
         "# only a comment\n"},
        {"a named item is rewritten with its value, even at its default", "logLevel", "1",
         "logLevel=4\n# end\n", "logLevel=1\n# end\n"},
        {"a changed item the file does not name is appended; a final line feed is added first",
         "maxOpenConnections", "3", "# no line end", "# no line end\nmaxOpenConnections=3\n"},
        {"names are compared with their letter case", "maxOpenConnections", "3", "MAXOPENCONNECTIONS=9\n",
         "MAXOPENCONNECTIONS=9\nmaxOpenConnections=3\n"},
        {"a changed per-writer line moves to the end", "device.Kit-0.CD-R", "16",
         "device.Kit-0.CD-R=8\n# tail\n", "# tail\ndevice.Kit-0.CD-R=16\n"},
        {"a per-writer line back at its default disappears", "device.Kit-0.CD-R", "0",
         "a=1\ndevice.Kit-0.CD-R=8\n# tail\n", "a=1\n# tail\n"},
        {"the last line of a file without a line end is merged too", "logLevel", "2", "# c\nlogLevel=5",
         "# c\nlogLevel=2\n"},
    };
    for (const Case& c : cases) {
        // The cases share one configuration, so these items are put back each time. Otherwise the
        // maxOpenConnections=3 of one case would be appended to the files of the next ones.
        setFile("cdrdao", "off");
        setFile("logLevel", "1");
        setFile("maxOpenConnections", "10");
        setFile("device.Kit-0.CD-R", "0");
        setFile(c.setName, c.setValue);
        EXPECT_EQ(saved(c.before), c.after) << c.what;
    }
}

TEST_F(ConfigEditorTest, MergeSkipsThePasswordAndFailsForAMissingFile) {
    // Even a password that got into the file values must not reach the configuration file, whose
    // old line stays as it is.
    config.getItem("password").setFileFromText("leak");
    EXPECT_EQ(saved("password=old\n"), "password=old\n");
    std::string mode = sandbox.path("etc/config");
    // The mode is set before the save, so a rewrite that creates a file with default rights would
    // show.
    chmod(mode.c_str(), 0640);
    saved("x=1\n");
    struct stat st;
    ASSERT_EQ(stat(mode.c_str(), &st), 0);
    // The mask removes the file type bits that stat returns with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the rewritten file keeps its mode";

    // A path without a file must be refused and not created.
    config.configFile = sandbox.path("etc/none").c_str();
    EXPECT_EQ(thrownMessage([&] { saveConfigFile(config); }), "Cannot open " + sandbox.path("etc/none"));
}

TEST_F(ConfigEditorTest, SavesWhereOnlyTheFilesAreTheServers) {
    // The standard layout: the directory belongs to root, the files to the server's account, which
    // may write them but create nothing beside them.
    sandbox.write("etc/config", "# kept\nlogLevel=1\n" + std::string(4000, '#') + "\n");
    // Set before the fork, so the child saves from its copy of this configuration.
    setFile("logLevel", "4");
    std::string root = sandbox.path(""), etc = sandbox.path("etc");
    bool asRoot = geteuid() == 0;
    // An id other than 0 has no right to pass over file modes, which is what the test depends on.
    const uid_t server = 65534;
    if (asRoot) {
        // 0711 lets the other account pass through the sandbox to the files; 0755 on etc lets it
        // read there but create nothing.
        chmod(root.c_str(), 0711);
        chmod(etc.c_str(), 0755);
        // The two files change hands while their directory stays with root.
        for (const char* file : {"etc/config", "etc/password"})
            ASSERT_EQ(chown(sandbox.path(file).c_str(), server, server), 0);
    } else {
        // Without root the files already belong to this account, and taking the write permission
        // from the directory gives the same situation: files can be written, none can be created.
        chmod(etc.c_str(), 0555);
    }
    // Giving up root cannot be undone, so it happens in a child. The parent keeps its rights to
    // restore the modes and look at the files.
    pid_t child = fork();
    if (child == 0) {
        // The group has to change first, because after setuid the process may no longer do it.
        // Exit code 2 separates a failed setup from a failed save, which gives 1.
        if (asRoot && (setgid(server) != 0 || setuid(server) != 0)) _exit(2);
        try {
            saveConfigFile(config);
            config.writePassword("Changed9");
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            _exit(1);
        }
        // _exit ends the child at once, so it neither goes on with the test run nor writes out
        // output buffers copied from the parent.
        _exit(0);
    }
    // If waitpid failed, -1 would remain, which WIFEXITED does not take for a normal exit.
    int status = -1;
    waitpid(child, &status, 0);
    // The modes are restored before the first ASSERT, which may leave the test and would otherwise
    // leave a directory behind that nothing can be deleted from.
    chmod(etc.c_str(), 0700);
    chmod(root.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The line of 4000 characters has to come back whole, so long lines may not be cut or split by
    // the merge.
    EXPECT_EQ(sandbox.read("etc/config"), "# kept\nlogLevel=4\n" + std::string(4000, '#') + "\n");
    EXPECT_EQ(sandbox.read("etc/password"), "Changed9");
    // No helper file may stay beside the configuration.
    EXPECT_FALSE(std::filesystem::exists(etc + "/config.new"));
}

TEST_F(ConfigEditorTest, AcceptedFormSavesAndAsksForAReload) {
    sandbox.write("etc/config", "# kept\nlogLevel=1\n");
    // A ticked check box posts its hidden "off" and then "on"; an unticked one only "off".
    EXPECT_EQ(post("password=Secret1\nlogLevel = 4\ncdrdao=off\ncdrdao=on\nuseBurnFree=off\nnoSuchItem=1\n"),
              "");
    // The post allows blanks around "=", ignores the unknown item and takes the last of two values
    // for cdrdao. logLevel is replaced where it stands; the two changed items the file did not
    // name are appended.
    EXPECT_EQ(sandbox.read("etc/config"), "# kept\nlogLevel=4\ncdrdao=on\nuseBurnFree=off\n");
    EXPECT_EQ(fileText(config, "useBurnFree"), "off");
    // A save records a pending reload as an error with priority 95, which is how the rest of the
    // server can learn of it.
    EXPECT_EQ(config.errorPriority(), 95);
    EXPECT_EQ(std::string(config.errorMessage().cStr()), "Reload config pending");
    EXPECT_EQ(editorText(config, "password"), "") << "no page may show the password";
    EXPECT_EQ(sandbox.read("etc/password"), "Secret1");

    // A browser posts the empty new-password fields of a form that changes only settings.
    EXPECT_EQ(post("password=Secret1\nlogLevel=3\nnewPassword=\nnewPassword2=\n"), "");
    // Two empty new-password fields mean no change; they are not held to the minimum length.
    EXPECT_EQ(sandbox.read("etc/password"), "Secret1");
    EXPECT_EQ(fileText(config, "logLevel"), "3");

    // Eight characters are the fewest a new password may have.
    EXPECT_EQ(post("password=Secret1\nnewPassword=Other222\nnewPassword2=Other222\n"), "");
    // "Other222" has exactly eight characters and passes.
    EXPECT_EQ(sandbox.read("etc/password"), "Other222");
}

// Runs forms that must be refused. Each body but the last carries a valid logLevel=4 besides its
// fault, so a partial save would show in the file or in the values held in memory.
TEST_F(ConfigEditorTest, RefusedFormsSaveNothing) {
    struct Case {
        const char* what;
        const char* stored;  // nullptr: the password set up by the fixture
        std::string body;
        // A null message accepts whatever non-empty text comes; an empty note is not compared.
        const char* message;
        const char* note;
    };
    const std::string initial = ZAF_INITIAL_PASSWORD;
    // The current password is checked before the new ones are compared, so the first case reports
    // the password and not the mismatch. A stored initial or empty password is refused even when
    // typed correctly: such a server takes no form until its password is changed by other means.
    const Case cases[] = {
        {"wrong password, even with differing new passwords", nullptr,
         "logLevel=4\npassword=Secret2\nnewPassword=a1\nnewPassword2=b2", "Invalid password",
         "Invalid password"},
        {"a prefix of the password", nullptr, "logLevel=4\npassword=Secret", "Invalid password",
         "Invalid password"},
        {"no password field", nullptr, "logLevel=4", "Invalid password", "Invalid password"},
        {"new passwords differ", nullptr, "logLevel=4\npassword=Secret1\nnewPassword=a1\nnewPassword2=b2",
         "Do not match", "Do not match"},
        {"the new password only in one field", nullptr,
         "logLevel=4\npassword=Secret1\nnewPassword=\nnewPassword2=Other22", "Do not match", "Do not match"},
        {"a new password of 7 characters", nullptr,
         "logLevel=4\npassword=Secret1\nnewPassword=Short77\nnewPassword2=Short77", "Fewer than 8 characters",
         "At least 8 characters"},
        {"the initial password as new password", nullptr,
         "logLevel=4\npassword=Secret1\nnewPassword=" + initial + "\nnewPassword2=" + initial,
         "Invalid new password", "Invalid new password"},
        {"stored initial password", ZAF_INITIAL_PASSWORD, "logLevel=4\npassword=" + initial,
         "Invalid password", "Invalid password"},
        {"stored empty password", "", "logLevel=4\npassword=", "Invalid password", "Invalid password"},
        {"a number that does not parse", nullptr, "password=Secret1\nlogLevel=four", nullptr, ""},
    };
    for (const Case& c : cases) {
        // Files, note and error are set back for each case, since a note left by the case before
        // could pass for the expected one.
        sandbox.write("etc/config", "logLevel=1\n");
        sandbox.write("etc/password", c.stored ? c.stored : "Secret1");
        config.getItem("password").note = "";
        config.clearError();
        std::string message = post(c.body);
        if (c.message) {
            EXPECT_EQ(message, c.message) << c.what;
        } else {
            EXPECT_NE(message, "") << c.what;
        }
        if (*c.note) {
            EXPECT_EQ(std::string(config.getItem("password").note.cStr()),
                      std::string("<font color=\"#FF0000\">") + c.note + "</font>")
                << c.what;
        }
        EXPECT_EQ(sandbox.read("etc/config"), "logLevel=1\n") << c.what;
        EXPECT_EQ(sandbox.read("etc/password"), c.stored ? c.stored : "Secret1") << c.what;
        // The value in memory matters as much as the file: a changed one would be written by the
        // next accepted form.
        EXPECT_EQ(fileText(config, "logLevel"), "1") << c.what;
        // Nothing was saved, so no reload may be pending either.
        EXPECT_EQ(config.errorPriority(), 0) << c.what;
        EXPECT_EQ(editorText(config, "password"), "") << c.what;
    }
}

// Each value out of its item's bounds is refused with its note, keeps what was typed, and stops the
// whole post: the file on disk stays byte for byte what it was.
TEST_F(ConfigEditorTest, ValuesOutOfBoundsSaveNothingAndSayWhy) {
    // The file exists, with a script line in it, but is not executable, so a check for existence
    // alone would let it pass.
    std::string notExecutable = sandbox.path("etc/plain");
    sandbox.write("etc/plain", "#!/bin/sh\n");
    struct Case {
        std::string item;
        std::string value;
        const char* note;
    } cases[] = {
        {"portNo", "99999", "A port from 1 to 65535"},
        {"portNo", "0", "A port from 1 to 65535"},
        {"maxOpenConnections", "-5", "At least 1"},
        {"maxOpenSessions", "0", "At least 1"},
        {"historyLength", "abc", "Not a whole number"},
        {"historyLength", "-1", "At least 0"},
        {"cdrecordPath", "/no/such/cdrecord", "No program there: an absolute path of an executable file"},
        {"cdrecordPath", "bin/sh", "No program there: an absolute path of an executable file"},
        {"mkisofsPath", notExecutable, "No program there: an absolute path of an executable file"},
        {"copySupport", "perhaps", "Not on or off"},
    };
    // The blanks around "=" in the logLevel line would be lost if the line were rewritten, so
    // comparing the bytes also catches a save that changes no value.
    const std::string before = "# the administrator's file\nlogLevel = 1\nhistoryLength=10\n";
    for (const Case& c : cases) {
        sandbox.write("etc/config", before);
        // An item can occur in two cases, as portNo does, so notes and the mark for kept text are
        // cleared before each post.
        for (int i = 0; i < config.itemCount(); ++i) config.item(i)->note = "";
        config.getItem(c.item.c_str()).typedKept = false;
        // The valid logLevel stands before the faulty item, so it is read first and still must not
        // take effect.
        std::string message = post("password=Secret1\nlogLevel=4\n" + c.item + "=" + c.value);
        // The exception names the item; the reason is in that item's note.
        EXPECT_EQ(message, "Out of bounds: " + c.item) << c.item << "=" << c.value;
        ConfigItem& item = config.getItem(c.item.c_str());
        EXPECT_EQ(std::string(item.note.cStr()),
                  std::string("<font color=\"#FF0000\"><i18n>") + c.note + "</i18n></font>")
            << c.item << "=" << c.value;
        // The typed text is kept apart from the value, because something like "abc" cannot be held
        // by a number item.
        EXPECT_TRUE(item.typedKept);
        EXPECT_EQ(std::string(item.typed.cStr()), c.value);
        EXPECT_EQ(sandbox.read("etc/config"), before) << c.item << "=" << c.value;
        EXPECT_EQ(fileText(config, "logLevel"), "1");
    }
    // Within bounds the same items save; an executable tool path is taken.
    sandbox.write("etc/config", before);
    // 1 and 0 are the lowest values these two items accept, the counterparts of the refused 0 for
    // maxOpenSessions and -1 for historyLength.
    EXPECT_EQ(post("password=Secret1\nmaxOpenConnections=1\nhistoryLength=0\ncdrecordPath=/bin/sh"), "");
}

// A save rewrites the lines of the items whose values changed, where they stand, and no other line:
// neither the administrator's spelling of untouched items nor the per-writer lines move.
TEST_F(ConfigEditorTest, ASaveChangesOnlyTheLinesOfChangedItems) {
    // The text mixes what a careless rewrite would alter: blanks around "=", a per-writer line, a
    // commented-out item and a switch spelled "true".
    const std::string before =
        "# kept\nlogLevel = 1\ndevice.Kit-0.no=2\n#historyLength=3\nshowUsers=true\nmaxOpenSessions=3\n";
    sandbox.write("etc/config", before);
    // The second load brings the values of this text into the configuration; the form below would
    // otherwise send the defaults and so change several items.
    sandbox.load(config);
    std::string form = "password=Secret1";
    // The form as a browser sends it: every item with its value in force, and one of them changed.
    for (int i = 0; i < config.itemCount(); ++i) {
        std::string name = config.item(i)->name.cStr();
        // The right password already opens the form. A second password field would come later and,
        // as with the check boxes, could replace the first.
        if (name == "password") continue;
        std::string value = fileText(config, name.c_str());
        // historyLength has a commented-out line, which is to be replaced in place; portNo has no
        // line at all and goes to the end.
        if (name == "historyLength") value = "7";
        if (name == "portNo") value = "12412";
        form += "\n" + name + "=" + value;
    }
    EXPECT_EQ(post(form), "");
    // The form sent showUsers and logLevel too, but with unchanged values, so their lines keep the
    // administrator's spelling.
    EXPECT_EQ(sandbox.read("etc/config"),
              "# kept\nlogLevel = 1\ndevice.Kit-0.no=2\nhistoryLength=7\nshowUsers=true\nmaxOpenSessions=3\n"
              "portNo=12412\n");
    // A new port does not take effect with a reload, so its note says so, while historyLength
    // needs no such note.
    EXPECT_TRUE(
        std::string(config.getItem("portNo").note.cStr()).find("takes effect when the server starts again") !=
        std::string::npos);
    EXPECT_EQ(std::string(config.getItem("historyLength").note.cStr()), "");
}

TEST_F(ConfigEditorTest, PostLogLeavesOutThePasswords) {
    // Static, so that the pointer given to gLog stays valid after this test has ended.
    static TestLogSettings settings;
    settings.topics = "POST";
    settings.dir = sandbox.path("log");
    gLog.setSettings(&settings);
    gLog.init(false);
    // A refused and an accepted form are both posted, as the passwords must stay out of the log in
    // either case.
    post("password=Zq7secretA\nnewPassword=Zq7secretB\nnewPassword2=Zq7secretC\nlogLevel=3");
    post("password=Secret1\nlogLevel=3");
    std::string log = sandbox.read("log/log");
    // Field names remain and just the password values are dropped; the line feeds of the body
    // appear as <br>.
    EXPECT_NE(log.find("POST password=<br>newPassword=<br>newPassword2=<br>logLevel=3"), std::string::npos)
        << log;
    // The three passwords begin with the same text, so one search covers them.
    EXPECT_EQ(log.find("Zq7secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("Secret1"), std::string::npos) << log;
}

TEST_F(ConfigEditorTest, SelectBoxesOfferTheRightValues) {
    WriterRecord record;
    record.key = "device.Kit-0";
    record.writer = "0,0,0";
    // The angle brackets show whether the type is escaped in the label and in the table cell.
    record.writerType = "ZAF Kit <1>";
    // The stored values differ on purpose: 2 and 16 are offered and get marked, 3 is not among the
    // CD-R speeds, and the DVD item holds the text "8" and not a number, so nothing is marked
    // there.
    config.addItem(new ConfigItem("device.Kit-0.no", 2));
    config.addItem(new ConfigItem("device.Kit-0.CD-R", 3));
    config.addItem(new ConfigItem("device.Kit-0.DVD-R", 16));
    config.addItem(new ConfigItem("device.Kit-0.DVD", "8"));

    // Collects the option values of a box in their order. 7 is the length of value=" and so the
    // distance to the first character of the value.
    auto values = [](const std::string& box) {
        std::string list;
        for (size_t at = box.find("value=\""); at != std::string::npos; at = box.find("value=\"", at + 1)) {
            size_t end = box.find('"', at + 7);
            list += box.substr(at + 7, end - at - 7) + " ";
        }
        return list;
    };
    struct Case {
        const char* suffix;
        std::string offered;
        const char* selected;  // nullptr: none marked
    };
    const Case cases[] = {
        {"no", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 ",
         "<option selected value=\"2\">2</option>"},
        {"CD-R", "0 1 2 4 6 8 10 12 16 20 24 28 32 36 40 44 48 52 56 60 64 ", nullptr},
        {"DVD-R", "0 1 2 4 6 8 10 12 16 ", "<option selected value=\"16\">16x</option>"},
        {"DVD+R_DL", "0 1 2 4 6 8 10 12 16 ", nullptr},
        {"DVD", "0 1 2 4 6 8 10 12 16 20 24 28 32 ", nullptr},
        {"DVD-RAM", "0 1 2 3 4 5 6 7 8 ", nullptr},
    };
    for (const Case& c : cases) {
        std::unique_ptr<String> box(selectBox(config, record, c.suffix));
        // rfind with position 0 looks at the start of the text alone, so 0 means the box begins
        // with exactly this.
        std::string text = box->cStr();
        // Named by the writer's number and type (escaped) and the medium.
        EXPECT_EQ(text.rfind(std::string("<select name=\"device.Kit-0.") + c.suffix +
                                 "\" size=\"1\" aria-label=\"" + std::to_string(record.writerNo) +
                                 " ZAF Kit &lt;1&gt; " + c.suffix + "\"><option value=\"0\">-</option>",
                             0),
                  0u)
            << text;
        EXPECT_EQ(text.substr(text.size() - 10), "</select>\n");
        EXPECT_EQ(values(text), c.offered) << c.suffix;
        if (c.selected) {
            EXPECT_NE(text.find(c.selected), std::string::npos) << text;
        } else {
            // Covers a number that is not offered, a text value and media without an item; a
            // selected option would claim a setting that does not exist.
            EXPECT_EQ(text.find("selected"), std::string::npos) << text;
        }
    }

    // The writers are entered by hand, since no search for drives runs here. The second has just a
    // key, which is enough for its boxes to be named.
    config.writers[0].key = record.key;
    config.writers[0].writer = record.writer;
    config.writers[0].writerType = record.writerType;
    config.writers[1].key = "device.Kit-1";
    config.writerCount = 2;
    std::unique_ptr<String> rows(writerTableRows(config));
    std::string text = rows->cStr();
    const std::string cell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
    // The row opens with the number box, followed by the writer's type, its device and then the
    // media from CD on.
    EXPECT_EQ(text.rfind("<tr>" + cell + "<select name=\"device.Kit-0.no\"", 0), 0u) << text;
    EXPECT_NE(text.find("</td>" + cell + "ZAF Kit &lt;1&gt;</td>" + cell + "0,0,0</td>" + cell +
                        "<select name=\"device.Kit-0.CD\""),
              std::string::npos);
    // Marks where the first row ends; the search for Kit-1 starts here, and the count of cells
    // below stops here.
    size_t second = text.find("</tr><tr>");
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(text.find("name=\"device.Kit-1.DVD-RAM\"", second), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "</tr>");
    size_t plusDl = text.find("device.Kit-0.DVD+R_DL"), plusRw = text.find("device.Kit-0.DVD+RW");
    EXPECT_LT(plusDl, plusRw) << "the table's column order";
    int cells = 0;
    // Counts the first row alone: three cells for number, type and device, and ten more, 13 in
    // all. A search that finds nothing gives npos, which is larger than second and also ends the
    // loop.
    for (size_t at = text.find("<td"); at < second; at = text.find("<td", at + 1)) cells++;
    EXPECT_EQ(cells, 13);
}

}  // namespace
