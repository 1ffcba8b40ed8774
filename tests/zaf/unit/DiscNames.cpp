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

TEST(ZafDiscNames, JolietMapsSixCharactersAndCutsAt64Units) {
    const std::string a70(70, 'a'), a64(64, 'a');
    struct Case {
        std::string name, joliet;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"x*y:z?w\\v;u.txt", "x_y_z_w_v_u.txt"},
        {a70 + ".txt", a64},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
        // An emoji is two UTF-16 units: the 64th unit cannot hold half of one.
        {std::string(63, 'e') + "\xf0\x9f\x98\x80", std::string(63, 'e')},
        {"tab\there", "tab_here"},
    };
    for (const Case& c : cases) EXPECT_EQ(zaf::jolietName(c.name), c.joliet) << c.name;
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
