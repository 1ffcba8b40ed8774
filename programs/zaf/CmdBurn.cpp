// zaf burn (and zaf link, which is a burn of export files): plan, connect, session, options, upload,
// "burnSession", follow the job, remove the session.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "Commands.h"
#include "Display.h"
#include "Interrupt.h"
#include "Job.h"
#include "JobOptions.h"
#include "Manifest.h"
#include "Media.h"
#include "Preflight.h"
#include "SpoolSession.h"
#include "Stations.h"
#include "Uploader.h"

namespace zaf {

namespace {

// Runs a burn from arguments to exit status. runBurn and runLink both reduce their words to paths
// and links and hand them to burnPlan, which builds one Plan that the helpers check or fill in
// before anything is uploaded. With a server set, burnPlan divides the copies first: several
// servers go to runSharedBurn and end the function there, while a single one is made the context's
// station and takes the ordinary path. That path opens a connection, tests the plan against the
// server's features and only then creates the session.
void checkBoot(const ParsedArguments& args, const Plan& plan) {
    if (!args.has("boot")) return;
    // The plan's disc paths are compared without a leading slash, so "/boot/image.bin" is looked
    // up as "boot/image.bin". Only File and Link items match; naming a directory ends in the
    // UsageError.
    std::string boot = args.value("boot");
    while (!boot.empty() && boot[0] == '/') boot.erase(0, 1);
    for (const PlanItem& item : plan.items)
        if ((item.kind == PlanItem::Kind::File || item.kind == PlanItem::Kind::Link) && item.discPath == boot)
            return;
    throw UsageError("--boot " + boot + ": no such file on the disc (name it by its path on the disc)");
}

// The burn of paths and links; md5 asks for the digests of linked files.
// One ".inf" line as cdrecord reads it; a quote or a control character cannot end the value early.
std::string infLine(const std::string& key, const std::string& value) {
    std::string clean;
    // Dropped characters leave no gap: "Don't Stop" becomes "Dont Stop". The cast to unsigned char
    // keeps bytes from 0x80 up, which a signed char would make negative, so UTF-8 text passes
    // unchanged.
    for (char c : value)
        if (c != '\'' && static_cast<unsigned char>(c) >= 0x20) clean += c;
    return key + "=\t'" + clean + "'\n";
}

// --title, --performer and --track-title/--track-performer N=TEXT become the tracks' ".inf" texts:
// the disc's CD-TEXT. What they leave open the server takes from the files' own tags.
void addTrackInfo(const ParsedArguments& args, Plan& plan) {
    bool any =
        args.has("title") || args.has("performer") || args.has("track-title") || args.has("track-performer");
    if (!any) return;
    if (!plan.audio) throw UsageError("--title, --performer and --track-... are for audio CDs (--audio)");
    // Pointers into plan.items, so the items must not be added to or removed until the texts are
    // stored. Their order gives the track numbers.
    std::vector<PlanItem*> tracks;
    for (PlanItem& item : plan.items)
        if (item.kind == PlanItem::Kind::Track) tracks.push_back(&item);
    std::vector<std::string> titles(tracks.size()), performers(tracks.size());
    for (const char* option : {"track-title", "track-performer"})
        for (const std::string& value : args.values(option)) {
            // The first equals sign splits number from text, so "3=A=B" gives track 3 the text
            // "A=B", stored at index 2. Without an equals sign the number becomes 0 and is
            // refused. When a track is named twice, the later text wins.
            size_t equals = value.find('=');
            int number = equals == std::string::npos ? 0 : std::atoi(value.c_str());
            if (number < 1 || number > static_cast<int>(tracks.size()))
                throw UsageError(std::string("--") + option + " takes N=TEXT with N a track from 1 to " +
                                 std::to_string(tracks.size()));
            (std::string(option) == "track-title" ? titles : performers)[number - 1] =
                value.substr(equals + 1);
        }
    // An empty text, as from "2=", writes no line for that track. The album title and performer
    // belong to the whole disc but are repeated in every track's text.
    for (size_t i = 0; i < tracks.size(); i++) {
        std::string text;
        if (!titles[i].empty()) text += infLine("Tracktitle", titles[i]);
        if (!performers[i].empty()) text += infLine("Performer", performers[i]);
        if (args.has("title")) text += infLine("Albumtitle", args.value("title"));
        if (args.has("performer")) text += infLine("Albumperformer", args.value("performer"));
        tracks[i]->trackInfo = text;
    }
}

int burnPlan(Context& context, const std::vector<std::string>& paths, const std::vector<std::string>& links,
             bool md5) {
    const ParsedArguments& args = context.args;
    Display& display = *context.display;
    bool audio = args.has("audio");
    std::vector<OptionCommand> options = jobOptionCommands(args, OptionUse::Burn, audio);
    PlanOptions planOptions;
    planOptions.audio = audio;
    Plan plan = buildPlan(paths, links, planOptions);
    // Only linked items are marked; files given as paths keep their setting.
    if (md5)
        for (PlanItem& item : plan.items)
            if (item.kind == PlanItem::Kind::Link) item.md5 = true;
    checkBoot(args, plan);
    for (const std::string& w : plan.warnings) display.warn(w);
    if (audio && args.has("manifest"))
        throw UsageError("--manifest is for data discs; an audio CD has no files");
    addTrackInfo(args, plan);
    // A dry run returns here, before the manifest is built and before a session exists.
    if (args.has("dry-run")) return printDryRun(args, plan, dryRunFileLimit(context));
    std::optional<ManifestUpload> manifest;
    // Nothing below uses this object by name: it acts through being constructed with the plan, so
    // it must come before the upload. The optional keeps it alive until burnPlan returns.
    if (args.has("manifest")) manifest.emplace(plan);
    int copies = static_cast<int>(args.number("copies", 1, 1, 100));
    if (!context.serverSet.empty()) {
        std::vector<Station> stations = probeServerSet(context, mediumArgument(args, audio ? "CD-R" : ""));
        std::vector<int> shares = shareCopies(stations, copies);
        int shared = 0, servers = 0;
        // Holds the index of the last server with a share. It is read only when exactly one server
        // has one, and is then that server's index.
        size_t only = 0;
        for (size_t i = 0; i < shares.size(); i++)
            if (shares[i] > 0) {
                shared += shares[i];
                servers++;
                only = i;
            }
        if (shared == 0) throw ConnectionError("none of the servers can take the job");
        // Shares of 2 and 2 for 5 copies give 4, so the job is refused here instead of burning
        // fewer discs than asked.
        if (shared < copies)
            throw UsageError("the servers take " + std::to_string(shared) + " of the " +
                             std::to_string(copies) + " copies (each at most its maxCopies); ask for fewer");
        if (servers > 1) {
            // Each server's zaf warns again, but cannot ask: the strictest image tool of them is asked about
            // here.
            ImageTool tool = ImageTool::Xorrisofs;
            for (size_t i = 0; i < shares.size(); i++)
                if (shares[i] > 0 && stations[i].imageTool == ImageTool::Genisoimage)
                    tool = ImageTool::Genisoimage;
            if (!audio) reviewNames(args, plan, display, tool);
            return runSharedBurn(context, stations, shares);
        }
        useStation(context, stations[only]);
        display.say("zaf: the job goes to " + stations[only].address.text() +
                    (stations[only].name.empty() ? "" : " (" + stations[only].name + ")"));
    }

    std::unique_ptr<Connection> connection = openConnection(context);
    // These checks need the features of the connected server, so they follow openConnection. They
    // come before session.create(), so a refusal here leaves no session behind.
    checkFeatures(args, OptionUse::Burn, &plan, connection->features());
    if (!audio) reviewNames(args, plan, display, imageToolOf(connection->features()));
    checkRoom(args, plan, connection->features().value("media"), [&] {
        const ServerAddress& address = context.connection.address;
        try {
            // Passed as a callback, so the status page is fetched only if checkRoom calls for it.
            // The client library's interrupt is rethrown as this program's own type.
            return fetchStatusPage(address.host, address.port, interruptDescriptor());
        } catch (const ZAFClient::Interrupted&) {
            throw Interrupted();
        }
    });
    int status;
    {
        // The inner block ends the session's lifetime while the connection it refers to is still
        // open; status is declared outside to outlive it.
        SpoolSession session(*connection);
        session.create();
        sendOptions(*connection, options);
        Uploader(*connection, plan).run();
        JobSettings settings;
        settings.kind = JobKind::Burn;
        settings.copies = copies;
        settings.medium = mediumArgument(args, audio ? "CD-R" : "");
        settings.verbose = context.verbose;
        Job job(*connection, settings);
        JobOutcome outcome = job.run("burnSession");
        if (outcome.result == JobOutcome::Result::Offline || outcome.result == JobOutcome::Result::Left) {
            // The server goes on with the session; it answers nothing more on this connection.
            session.forget();
            connection->client().close();
        }
        status = jobExitStatus(outcome, display, copies);
    }
    connection->close();
    return status;
}

}  // namespace

int runBurn(Context& context) {
    const ParsedArguments& args = context.args;
    std::vector<std::string> links = args.values("link");
    // Links alone are enough, so a burn may have no PATH at all.
    if (args.words().empty() && links.empty())
        throw UsageError("zaf burn needs at least one PATH (or --link)");
    return burnPlan(context, args.words(), links, false);
}

int runLink(Context& context) {
    const ParsedArguments& args = context.args;
    const std::vector<std::string>& words = args.words();
    if (words.empty() || words.size() > 2)
        throw UsageError("zaf link takes EXPORTPATH and, optionally, DISCPATH");
    // Builds the same EXPORTPATH=DISCPATH form for the link list: "music" and "Songs" become
    // "music=Songs". Without a second word the export path stands alone. Further --link values
    // follow it in the order given.
    std::string first = words[0];
    if (words.size() == 2) first += "=" + words[1];
    std::vector<std::string> links = {first};
    for (const std::string& more : args.values("link")) links.push_back(more);
    return burnPlan(context, {}, links, args.has("md5"));
}

}  // namespace zaf
