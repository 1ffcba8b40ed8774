// zaf account new NAME MAIL ("newAccount") and zaf account passwd ("changePassword").
#include <cstdlib>

#include "Commands.h"
#include "Display.h"
#include "Terminal.h"

namespace zaf {

// Handles both forms of the command. Each checks its words and input before openConnection, so a
// usage error is raised without contacting the server, and the success message is printed only
// after the command has returned.
int runAccount(Context& context) {
    const std::vector<std::string>& words = context.args.words();
    if (words.empty()) throw UsageError("zaf account needs \"new NAME MAIL\" or \"passwd\"");
    if (words[0] == "new") {
        if (words.size() != 3) throw UsageError("zaf account new takes NAME and MAIL");
        std::unique_ptr<Connection> connection = openConnection(context);
        ZAFClient::Reply reply = connection->command("newAccount", {words[1], words[2]});
        connection->close();
        context.display->say("zaf: account " + words[1] + " made; the server mailed its password to " +
                             words[2]);
        context.display->event(
            Json().set("event", "account").set("name", words[1]).set("text", reply.text()));
        return kExitOk;
    }
    if (words[0] == "passwd") {
        if (words.size() != 1) throw UsageError("zaf account passwd takes no arguments");
        // The user of the connection is also the account whose password changes, so it has to be
        // named.
        if (context.connection.user.empty()) throw UsageError("zaf account passwd needs --user NAME");
        std::string fresh;
        const char* fromEnvironment = std::getenv("ZAF_NEW_PASSWORD");
        // A variable that is set but empty counts as given: there is no prompt, and the check for
        // an empty password below refuses it.
        if (fromEnvironment != nullptr) {
            fresh = fromEnvironment;
        } else {
            fresh = readPassword("New password for " + context.connection.user + ": ");
            // The typed password is not shown back by this code, so a second entry has to match it
            // before anything is sent. A password from the environment skips this step.
            if (readPassword("The new password again: ") != fresh)
                throw UsageError("the two new passwords differ; nothing was changed");
        }
        if (fresh.empty()) throw UsageError("the new password is empty; nothing was changed");
        // size() counts bytes, so a password with multi-byte characters reaches the limit of 200
        // with fewer characters.
        if (fresh.size() > 200) throw UsageError("the new password is too long for a command line");
        std::unique_ptr<Connection> connection = openConnection(context);
        connection->command("changePassword", {fresh});
        connection->close();
        context.display->say("zaf: the password of " + context.connection.user + " is changed");
        context.display->event(
            Json().set("event", "account").set("name", context.connection.user).set("text", "changed"));
        return kExitOk;
    }
    throw UsageError("zaf account knows \"new\" and \"passwd\", not \"" + words[0] + "\"");
}

}  // namespace zaf
