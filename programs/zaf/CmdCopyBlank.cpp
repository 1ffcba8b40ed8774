// zaf copy ("burnCopy") and zaf blank ("blank fast|all|session"): jobs without an upload.
#include "Commands.h"
#include "Display.h"
#include "Job.h"
#include "JobOptions.h"
#include "Media.h"

namespace zaf {

namespace {

// Carries out a copy or a blank over one connection, with no plan and no spool session. runCopy
// and runBlank differ only in the option use, job kind and command line they pass in; runJob
// refuses stray words, checks the options against the server's features, sends them and then runs
// the job.
int runJob(Context& context, OptionUse use, JobKind kind, const std::string& commandLine) {
    const ParsedArguments& args = context.args;
    if (!args.words().empty()) throw UsageError("unexpected argument \"" + args.words().front() + "\"");
    std::vector<OptionCommand> options = jobOptionCommands(args, use, false);
    std::unique_ptr<Connection> connection = openConnection(context);
    checkFeatures(args, use, nullptr, connection->features());
    sendOptions(*connection, options);
    JobSettings settings;
    settings.kind = kind;
    // Only a copy job reads --copies, from 1 to 100 with 1 as default; a blank job counts as one.
    settings.copies = kind == JobKind::Copy ? static_cast<int>(args.number("copies", 1, 1, 100)) : 1;
    settings.medium = mediumArgument(args, kind == JobKind::Blank ? "CD-RW" : "CD-R", kind == JobKind::Blank);
    settings.verbose = context.verbose;
    Job job(*connection, settings);
    JobOutcome outcome = job.run(commandLine);
    if (outcome.result == JobOutcome::Result::Left) connection->client().close();
    int status = jobExitStatus(outcome, *context.display, settings.copies);
    connection->close();
    return status;
}

}  // namespace

int runCopy(Context& context) {
    return runJob(context, OptionUse::Copy, JobKind::Copy, "burnCopy");
}

int runBlank(Context& context) {
    const ParsedArguments& args = context.args;
    int modes = (args.has("fast") ? 1 : 0) + (args.has("all") ? 1 : 0) + (args.has("session") ? 1 : 0);
    if (modes > 1) throw UsageError("choose one of --fast, --all and --session");
    // With no flag the mode is "fast", giving the command "blank fast". The check above ensures
    // that at most one flag is set, so the order of these tests decides nothing.
    std::string mode = args.has("all") ? "all" : args.has("session") ? "session" : "fast";
    return runJob(context, OptionUse::Blank, JobKind::Blank, "blank " + mode);
}

}  // namespace zaf
