// The shell completions the build makes from zaf's tables: bash's, sourced and asked as bash asks it
// (COMP_WORDS, COMP_CWORD, then COMPREPLY), with the writer numbers of a running server; zsh's, found
// by compinit for zaf.
#include <gtest/gtest.h>

#include <string>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

using zaftest::ChildResult;
using zaftest::runChild;

namespace {

const std::string kShare = std::string(ZAF_TEST_BINDIR) + "/../share";

// What the bash completion offers for the words (the last one being completed), one line of words.
std::string bashOffers(const std::string& home, const std::vector<std::string>& words) {
    std::string script =
        "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _zaf; "
        "echo \"${COMPREPLY[*]}\"";
    std::vector<std::string> argv = {"bash", "--norc", "-c",
                                     script, "bash",   kShare + "/bash-completion/completions/zaf"};
    argv.insert(argv.end(), words.begin(), words.end());
    ChildResult r = runChild(argv, {.environment = zaftest::zafEnvironment(
                                        home, {"PATH=" + std::string(ZAF_TEST_BINDIR) + ":/usr/bin:/bin"})});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
}

TEST(ZafCompletion, BashOffersCommandsOptionsMediaAndTheServersWriters) {
    zaftest::DaemonSandbox sandbox;
    sandbox.writeFile("http/status.html", "<html><table><!-- writers --></table></html>");
    sandbox.start();
    zaftest::TempDir home;
    std::string server = "127.0.0.1:" + std::to_string(sandbox.port());
    const struct {
        std::vector<std::string> words;
        std::string offers;
    } cases[] = {
        {{"zaf", "b"}, "burn blank"},
        {{"zaf", "--server", server, "st"}, "stat status"},
        {{"zaf", "help", "ima"}, "image"},
        {{"zaf", "burn", "--med"}, "--medium"},
        {{"zaf", "burn", "--medium", "DVD+"}, "DVD+R DVD+RW DVD+R_DL"},
        {{"zaf", "blank", "--a"}, "--all"},
        {{"zaf", "-v", "image", "--no-p"}, "--no-placeholders"},
        {{"zaf", "burn", "--j"}, "--joliet --json"},
        // The sandbox's three drives, as its status page numbers them.
        {{"zaf", "--server", server, "burn", "--writer", ""}, "1 2 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(bashOffers(home.path(), c.words), c.offers) << c.words.back();
}

TEST(ZafCompletion, ZshFindsItsCompletionForZaf) {
    ChildResult r =
        runChild({"zsh", "-f", "-c",
                  "fpath=(\"$1\" $fpath); autoload -Uz compinit; compinit -u -D; print -r -- ${_comps[zaf]}",
                  "zsh", kShare + "/zsh/vendor-completions"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "_zaf\n") << r.err;
    EXPECT_EQ(runChild({"zsh", "-n", kShare + "/zsh/vendor-completions/_zaf"}).exitCode, 0);
}

}  // namespace
