// Joliet's names as zaf predicts them before an upload, and the notes it gives a person.
#include "DiscNames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

zaf::Plan planOf(const std::vector<std::string>& paths) {
    zaf::Plan plan;
    for (const std::string& path : paths) {
        zaf::PlanItem item;
        item.discPath = path;
        plan.items.push_back(item);
    }
    return plan;
}

TEST(ZafDiscNames, JolietMapsSixCharactersAndCutsAt64UnitsAsEachToolDoes) {
    const std::string a70(70, 'a'), a64(64, 'a'), e63(63, 'e');
    struct Case {
        std::string name, genisoimage, xorrisofs;
    } cases[] = {
        {"plain.txt", "plain.txt", "plain.txt"},
        {"x*y:z?w\\v;u.txt", "x_y_z_w_v_u.txt", "x_y_z_w_v_u.txt"},
        {a70 + ".txt", a64, a64},
        {"café 日本", "café 日本", "café 日本"},
        // genisoimage's UCS-2 ends a name at its first emoji; xorrisofs keeps it as two units.
        {"a😀b.txt", "a", "a😀b.txt"},
        // The 64th unit cannot hold half of one.
        {e63 + "😀", e63, e63},
        {"tab\there", "tab_here", "tab_here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zaf::jolietName(c.name), c.genisoimage) << c.name;
        EXPECT_EQ(zaf::jolietName(c.name, zaf::ImageTool::Xorrisofs), c.xorrisofs) << c.name;
    }
}

struct Pair {
    std::string first, second;
    std::vector<std::string> kinds;
};

// The pairs of names genisoimage 1.1.11 was run on, and what it did with each; the browser client's
// test reads the same table.
std::vector<Pair> genisoimagePairs() {
    std::ifstream in(std::string(ZAF_SOURCE_DIR) + "/tests/fixtures/names/genisoimage-pairs.txt");
    std::vector<Pair> pairs;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields(1);
        for (char c : line)
            if (c == '\t')
                fields.emplace_back();
            else
                fields.back() += c;
        EXPECT_EQ(fields.size(), 3u) << line;
        fields.resize(3);
        Pair pair{fields[0], fields[1], {}};
        std::istringstream kinds(fields[2]);
        for (std::string kind; std::getline(kinds, kind, ',');) pair.kinds.push_back(kind);
        pairs.push_back(pair);
    }
    return pairs;
}

std::string wordOf(zaf::NameNote::Kind kind) {
    using Kind = zaf::NameNote::Kind;
    switch (kind) {
        case Kind::Changed:
            return "changed";
        case Kind::Same:
            return "same";
        case Kind::Fails:
            return "fails";
        case Kind::FailsBytes:
            return "failsBytes";
        case Kind::FailsAstral:
            return "failsAstral";
        case Kind::CaseTwins:
            return "case";
    }
    return "";
}

// genisoimage lists both names of a pair under one Joliet name, refuses the tree, or writes it, as it
// did when run on them; xorrisofs refuses none of them.
TEST(ZafDiscNames, PairsGenisoimageRefuses) {
    std::vector<Pair> pairs = genisoimagePairs();
    ASSERT_GE(pairs.size(), 10u);
    for (const Pair& pair : pairs) {
        zaf::Plan plan = planOf({"d/" + pair.first, "d/" + pair.second, "other/" + pair.second});
        std::vector<std::string> kinds;
        for (const zaf::NameNote& note : zaf::nameNotes(plan, true))
            if (note.kind != zaf::NameNote::Kind::Changed) kinds.push_back(wordOf(note.kind));
        EXPECT_EQ(kinds, pair.kinds) << pair.first << " " << pair.second;
        for (const zaf::NameNote& note : zaf::nameNotes(plan, true, zaf::ImageTool::Xorrisofs))
            EXPECT_FALSE(zaf::refuses(note))
                << pair.first << " " << pair.second << ": " << zaf::describe(note);
    }
}

TEST(ZafDiscNames, NotesPerDirectory) {
    const std::string c64(64, 'c');
    zaf::Plan plan =
        planOf({"a:b", "a?b", "d/" + c64 + "1", "d/" + c64 + "2", "Abc", "abc", "e/a:b", "ok.txt"});
    std::vector<zaf::NameNote> notes = zaf::nameNotes(plan, true);
    std::vector<std::string> lines;
    for (const zaf::NameNote& note : notes) lines.push_back(zaf::describe(note));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Joliet (Windows) shows a:b as \"a_b\"",
                         "Joliet (Windows) shows a?b as \"a_b\"",
                         "Joliet (Windows) shows a:b and a?b both as \"a_b\"",
                         "Joliet (Windows) shows d/" + c64 + "1 as \"" + c64 + "\"",
                         "Joliet (Windows) shows d/" + c64 + "2 as \"" + c64 + "\"",
                         "Joliet cannot hold both d/" + c64 + "1 and d/" + c64 + "2: both are cut to \"" +
                             c64 + "\" (shorten one, or burn with --no-joliet)",
                         "Abc and abc differ only in letter case: Windows shows one of them",
                         "Joliet (Windows) shows e/a:b as \"a_b\"",
                     }));
    // Without Joliet only the case twins remain.
    notes = zaf::nameNotes(plan, false);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].kind, zaf::NameNote::Kind::CaseTwins);
}

}  // namespace
