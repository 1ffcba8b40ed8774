// The subcommands of zaf and what they share: the table that main dispatches on and that prints the
// help texts, the context each runs in, and the exit statuses.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Connection.h"

namespace zaf {

class Display;
struct JobOutcome;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the server reported a failure, or the connection failed
constexpr int kExitUsage = 2;    // the command line cannot be carried out as given
constexpr int kExitCancelled = 130;

struct Context {
    ParsedArguments args;
    Display* display = nullptr;
    ConnectionOptions connection;
    bool verbose = false;
    std::vector<std::string> argv;        // the subcommand's own words (for subcommands that reuse others)
    std::vector<std::string> invocation;  // zaf's arguments as given (a shared burn runs them again)
    // A --server of several servers ("auto", "a,b,c"), for the commands that spread over them (burn,
    // link, status); empty for one server, which is connection.address.
    std::string serverSet;
};

struct Subcommand {
    const char* name;
    const char* synopsis;     // "burn [OPTIONS] PATH..."
    const char* summary;      // one line for the command list
    const char* description;  // the help text's body
    std::vector<OptionSpec> options;
    int (*run)(Context&);
};

const std::vector<Subcommand>& subcommands();
const Subcommand* findSubcommand(const std::string& name);
const std::vector<OptionSpec>& globalOptions();
std::string mainHelp();
std::string subcommandHelp(const Subcommand& command);

// An opened connection for the context's settings (the password asked for first when needed).
std::unique_ptr<Connection> openConnection(Context& context);

// The exit status of a finished job, with its last words to the person.
int jobExitStatus(const JobOutcome& outcome, Display& display, int copiesOrdered);

// The subcommands (one file each).
int runBurn(Context& context);
int runImage(Context& context);
int runCopy(Context& context);
int runBlank(Context& context);
int runList(Context& context);
int runStat(Context& context);
int runLink(Context& context);
int runStatus(Context& context);
int runAccount(Context& context);
int runCheck(Context& context);
int runProjects(Context& context);
int runCompletion(Context& context);
int runQueue(Context& context);
int runCancel(Context& context);
int runAttach(Context& context);
int runServers(Context& context);

// The option table of burn (link takes the same options).
const std::vector<OptionSpec>& burnOptions();

}  // namespace zaf
