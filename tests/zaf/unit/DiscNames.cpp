// Joliet's names as zaf predicts them before an upload, and the notes it gives a person.
#include "DiscNames.h"

#include <gtest/gtest.h>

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

// What genisoimage 1.1.11 does with each pair of names in one directory (as run on them): lists both
// under one Joliet name, refuses the tree, or writes it; xorrisofs refuses none of them.
TEST(ZafDiscNames, PairsGenisoimageRefuses) {
    using Kind = zaf::NameNote::Kind;
    const std::string c64(64, 'c');
    std::string accents, cjk;
    for (int i = 0; i < 40; i++) accents += "é";
    for (int i = 0; i < 30; i++) cjk += "日";
    struct Case {
        std::string first, second;
        std::vector<Kind> kinds;  // the notes' kinds, Changed left out
    } cases[] = {
        {"a:b", "a?b", {Kind::Same}},
        {c64 + "1", c64 + "2", {Kind::Fails}},
        // The tool compares the raw names' first 64 bytes, before the mapping ...
        {c64 + ":1", c64 + "?1", {Kind::Fails}},
        // ... and bytes, not characters: 41 characters each, two bytes each.
        {accents + "1", accents + "2", {Kind::FailsBytes}},
        {cjk + "1", cjk + "2", {Kind::FailsBytes}},
        // "Incorrectly encoded string": two names whose Joliet names end at their emoji ...
        {"a😀b.txt", "a😀c.txt", {Kind::Fails}},
        {"a😀:b", "a😀?b", {Kind::Fails}},
        {"😀", "😁", {Kind::Fails}},
        // ... or whose comparison reaches one, while a name that ends there is merely listed twice.
        {"a😀", "ab", {Kind::FailsAstral}},
        {"ab", "a😀", {Kind::FailsAstral}},
        {"a😀", "a", {Kind::Same}},
        {"x😀", "y😀", {}},
        {"a😀1", "b", {}},
        {"日本1", "日本2", {}},
    };
    for (const Case& c : cases) {
        zaf::Plan plan = planOf({"d/" + c.first, "d/" + c.second, "other/" + c.second});
        std::vector<Kind> kinds, xorrisofs;
        for (const zaf::NameNote& note : zaf::nameNotes(plan, true))
            if (note.kind != Kind::Changed) kinds.push_back(note.kind);
        EXPECT_EQ(kinds, c.kinds) << c.first << " " << c.second;
        for (const zaf::NameNote& note : zaf::nameNotes(plan, true, zaf::ImageTool::Xorrisofs))
            EXPECT_FALSE(zaf::refuses(note)) << c.first << " " << c.second << ": " << zaf::describe(note);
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
