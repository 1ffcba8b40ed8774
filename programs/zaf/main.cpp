// zaf: the command-line client of ZAFserver. Parses the global options and the subcommand, sets up
// the display and the connection settings, runs the subcommand and turns what ends it into the exit
// status: 0 success, 1 a failure the server reported (or a lost connection, a changed certificate,
// a refused login), 2 a command line that cannot be carried out, 130 cancelled.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "Arguments.h"
#include "Commands.h"
#include "Connection.h"
#include "Display.h"
#include "Interrupt.h"
#include "Preflight.h"
#include "Printable.h"
#include "Stations.h"
#include "Terminal.h"
#include "Trust.h"
#include "UploadPlan.h"
#include "Uploader.h"

#ifndef ZAF_VERSION_TEXT
// Used only when the build does not define the text itself.
#define ZAF_VERSION_TEXT "2.7.0"
#endif

using namespace zaf;

namespace {

// Whether --json is among the options, for the usage errors found before the options are parsed.
bool jsonAsked(const std::vector<std::string>& args) {
    // Looks at the raw words, because a usage error may come up before any option is parsed. Words
    // after "--" are not options, so the search ends there.
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "--json") return true;
    }
    return false;
}

// People get the message and a hint on stderr; with json the closing event goes to stdout as well.
// For the command "burn" the hint names "zaf burn --help", for an empty one "zaf --help".
int usage(const std::string& message, const std::string& command, bool json) {
    std::fprintf(stderr, "zaf: %s\n", printable(message).c_str());
    std::fprintf(stderr, "Try \"zaf %s--help\".\n", command.empty() ? "" : (command + " ").c_str());
    if (json) {
        std::printf("%s\n", endEvent(kExitUsage, "usage", message).c_str());
        std::fflush(stdout);
    }
    return kExitUsage;
}

// A failure ends zaf with status 1, unless a Ctrl-C broke the system call that failed (a connect, a
// read): then it was the Ctrl-C.
int failure(Display& display, const std::exception& e, const char* kind) {
    if (interruptPending()) {
        display.error("interrupted", "interrupted");
        return kExitCancelled;
    }
    display.error(e.what(), kind);
    return kExitFailure;
}

// Declared ahead because run() calls it before its definition.
int runCommand(Context& context, const Subcommand& command, const std::string& name);

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool json = jsonAsked(args);
    ParsedArguments global;
    size_t at;
    try {
        // Parses the options before the command and gives the index of the first word after them.
        // For "--json status" that is 1, and args[1] names the command.
        at = parseArguments(args, globalOptions(), global, true);
    } catch (const UsageError& e) {
        return usage(e.what(), "", json);
    }
    if (global.has("version")) {
        std::printf("zaf %s\n", ZAF_VERSION_TEXT);
        return kExitOk;
    }
    if (at >= args.size()) {
        if (global.has("help")) {
            std::fputs(mainHelp().c_str(), stdout);
            return kExitOk;
        }
        return usage("no command given", "", json);
    }
    std::string name = args[at];
    if (name == "help") {
        // An unknown or absent topic falls back to the main help and still counts as success.
        if (at + 1 < args.size() && findSubcommand(args[at + 1]) != nullptr) {
            std::fputs(subcommandHelp(*findSubcommand(args[at + 1])).c_str(), stdout);
        } else {
            std::fputs(mainHelp().c_str(), stdout);
        }
        return kExitOk;
    }
    const Subcommand* command = findSubcommand(name);
    if (command == nullptr) return usage("unknown command \"" + name + "\"", "", json);

    Context context;
    context.invocation = args;
    // The command's own options and the global ones together, so that global options are also
    // accepted after the command name.
    std::vector<OptionSpec> specs = command->options;
    specs.insert(specs.end(), globalOptions().begin(), globalOptions().end());
    std::vector<std::string> rest(args.begin() + static_cast<long>(at) + 1, args.end());
    // Options before the command count too; those after it win.
    std::vector<std::string> before(args.begin(), args.begin() + static_cast<long>(at));
    try {
        // The leading options are parsed a second time, now into the same result as the rest. The
        // first parse served to find the command and to answer --version and --help.
        parseArguments(before, specs, context.args);
        parseArguments(rest, specs, context.args);
    } catch (const UsageError& e) {
        return usage(e.what(), name, json);
    }
    const ParsedArguments& a = context.args;
    if (a.has("help")) {
        std::fputs(subcommandHelp(*command).c_str(), stdout);
        return kExitOk;
    }

    // The terminal test is on stderr, so sending stdout to a file does not change the mode.
    DisplayMode mode = a.has("json")   ? DisplayMode::Json
                       : isTerminal(2) ? DisplayMode::Terminal
                                       : DisplayMode::Plain;
    Display display(mode, a.has("quiet"));
    context.display = &display;
    context.verbose = a.has("verbose");
    int status = runCommand(context, *command, name);
    // runCommand() turns exceptions derived from std::exception into a status, so the display is
    // closed with one after failures too.
    display.end(status);
    return status;
}

int runCommand(Context& context, const Subcommand& command, const std::string& name) {
    const ParsedArguments& a = context.args;
    Display& display = *context.display;
    try {
        const char* server = std::getenv("ZAF_SERVER");
        // --server goes before ZAF_SERVER, even when its value is empty. Either serverSet or the
        // single address is filled below, not both.
        std::string serverValue = a.has("server") ? a.value("server") : server != nullptr ? server : "";
        if (namesSeveralServers(serverValue))
            context.serverSet = serverValue;
        else
            context.connection.address = parseServerAddress(serverValue);
        // --ca and --insecure imply TLS, which is why --no-tls is refused beside them further
        // down.
        context.connection.tls = a.has("tls") || a.has("ca") || a.has("insecure");
        context.connection.caFile = a.value("ca");
        context.connection.insecure = a.has("insecure");
        if (a.has("ca") && a.has("insecure")) throw UsageError("--ca and --insecure exclude each other");
        // Checked before the command runs, so that an unreadable file counts as a usage error.
        if (a.has("ca") && access(a.value("ca").c_str(), R_OK) != 0)
            throw UsageError("--ca " + a.value("ca") + ": cannot read it");
        // Given in seconds, 30 by default. The upper bound of 86400 gives 86400000 ms, which fits
        // an int.
        context.connection.timeoutMs = static_cast<int>(a.number("timeout", 30, 1, 86400)) * 1000;
        context.connection.user = a.value("user");
        if (a.has("user") && context.connection.user.empty()) throw UsageError("--user needs a name");
        if (a.has("no-tls") && context.connection.tls)
            throw UsageError("--no-tls excludes --tls, --ca and --insecure");
        // With auto a station that announces TLS is spoken to with it (stationTls).
        bool mayTls = context.connection.tls || (context.serverSet == "auto" && !a.has("no-tls"));
        // The list of known servers matters only when neither a CA file nor --insecure settles how
        // a certificate is judged.
        if (mayTls && !context.connection.insecure && context.connection.caFile.empty())
            context.connection.knownServers = defaultKnownServersPath();
        // burn, link and status receive the whole set; for every other command it is first
        // narrowed to one server.
        if (!context.serverSet.empty() && name != "burn" && name != "link" && name != "status")
            useOneServer(context);
        return command.run(context);
    } catch (const UsageError& e) {
        display.closeStage();
        display.recordError("usage", e.what());
        // json is false here because the error has been recorded with the display, which run()
        // still ends with the status.
        return usage(e.what(), name, false);
    } catch (const PlanError& e) {
        display.error(e.what(), "plan");
        // A plan that cannot be made has the status of a usage error, but without the hint about
        // --help.
        return kExitUsage;
    } catch (const Interrupted&) {
        display.error("interrupted", "interrupted");
        return kExitCancelled;
    } catch (const TrustError& e) {
        return failure(display, e, "trust");
    } catch (const ConnectionError& e) {
        return failure(display, e, "connection");
    } catch (const ServerError& e) {
        return failure(display, e, "server");
    } catch (const UploadFailed& e) {
        return failure(display, e, "upload");
    } catch (const RoomError& e) {
        return failure(display, e, "room");
    } catch (const std::exception& e) {
        // Must stay the last handler: handlers are tried in order, and this one matches every
        // class derived from std::exception.
        return failure(display, e, "failure");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Installed before anything else, so that a Ctrl-C is caught from the start.
    installInterruptHandler();
    return run(argc, argv);
}
