// The shipped message tables against every key that can reach a page: the <i18n> keys of the
// shipped pages and include files, and those the server puts into pages itself (status tables,
// colours, editor select boxes, the about page). A key missing from a table shows as the bare key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "ConfigSandbox.h"
#include "config/Config.h"
#include "core/String.h"
#include "core/StringBuffer.h"
#include "paths.h"
#include "web/Template.h"

namespace fs = std::filesystem;

namespace {

fs::path sourceRoot() {
    return fs::path(zaftest::fixture("")) / ".." / "..";
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The keys between <i18n> and </i18n> in text; lines that are C++ comments are left out, and so
// are keys the code puts together (a quote in them), such as the configuration items' labels.
void collectKeys(const std::string& text, bool code, std::set<std::string>& keys) {
    static const std::regex tag("<i18n>([^<]*)</i18n>");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (code && line.find_first_not_of(" \t") != std::string::npos &&
            line.compare(line.find_first_not_of(" \t"), 2, "//") == 0)
            continue;
        for (std::sregex_iterator it(line.begin(), line.end(), tag), end; it != end; ++it)
            if ((*it)[1].str().find('"') == std::string::npos) keys.insert((*it)[1]);
    }
}

std::set<std::string> keysInUse() {
    std::set<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(sourceRoot() / "share" / "http")) {
        std::string name = entry.path().filename();
        if (!entry.is_regular_file() || name.rfind("messages", 0) == 0) continue;
        std::string ext = entry.path().extension();
        if (ext == ".png" || ext == ".ico") continue;
        collectKeys(readText(entry.path()), false, keys);
    }
    for (const auto& entry : fs::recursive_directory_iterator(sourceRoot() / "src")) {
        std::string ext = entry.path().extension();
        if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
            collectKeys(readText(entry.path()), true, keys);
    }
    return keys;
}

}  // namespace

TEST(MessageTables, EnglishAndGermanHaveEveryKeyInUse) {
    std::set<std::string> keys = keysInUse();
    // The server's own keys are among them, the colours of its tables included.
    for (const char* own : {"colorTableCellBackground", "colorTableHeaderBackground", "Translator(s)",
                            "blanking CD-RW", "Never", "Solve"})
        EXPECT_EQ(keys.count(own), 1u) << own;
    for (const char* table : {"messages", "messages_de"}) {
        std::string text = readText(sourceRoot() / "share" / "http" / table);
        ASSERT_FALSE(text.empty()) << table;
        for (const std::string& key : keys) {
            StringBuffer page(key.c_str());
            EXPECT_TRUE(Template::lookupMessage(page, 0, static_cast<int>(key.size()), text.c_str()))
                << table << " has no text for " << key;
        }
    }
}

// A key given twice in a table shadows one of its texts without a word: two pages meaning two things by
// one key show one of them wrong.
TEST(MessageTables, NoKeyStandsTwiceInATable) {
    for (const char* table : {"messages", "messages_de"}) {
        std::istringstream lines(readText(sourceRoot() / "share" / "http" / table));
        std::set<std::string> seen;
        for (std::string line; std::getline(lines, line);) {
            std::string::size_type eq = line.find(" = ");
            if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
            EXPECT_TRUE(seen.insert(line.substr(0, eq)).second)
                << table << " gives " << line.substr(0, eq) << " twice";
        }
    }
}

// The editor shows each configuration item by a label and a line of help from the message tables:
// every item of the table has both in both languages, the German ones in German.
TEST(MessageTables, EveryConfigurationItemHasItsLabelAndHelpInBothLanguages) {
    ConfigSandbox sandbox;
    sandbox.write("etc/config", "");
    Config config;
    sandbox.load(config);
    ASSERT_EQ(config.itemCount(), Config::kBuiltInItems);
    std::string english = readText(sourceRoot() / "share" / "http" / "messages");
    std::string german = readText(sourceRoot() / "share" / "http" / "messages_de");
    for (int i = 0; i < config.itemCount(); ++i) {
        std::string name = config.item(i)->name.cStr();
        for (const char* kind : {"label.", "help."}) {
            std::string key = kind + name;
            StringBuffer inEnglish(key.c_str()), inGerman(key.c_str());
            int length = static_cast<int>(key.size());
            ASSERT_TRUE(Template::lookupMessage(inEnglish, 0, length, english.c_str())) << key;
            ASSERT_TRUE(Template::lookupMessage(inGerman, 0, length, german.c_str())) << key;
            std::string shown = String(inEnglish).cStr(), gezeigt = String(inGerman).cStr();
            EXPECT_FALSE(shown.empty()) << key;
            // A label may be the same word in both ("Port", "Simulation"); a line of help is not.
            if (kind[0] == 'h') EXPECT_NE(shown, gezeigt) << key;
            EXPECT_EQ(shown.find('<'), std::string::npos) << key;
        }
    }
}
