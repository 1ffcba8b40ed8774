// zaf image: plan (large files as placeholders), connect, session, options, upload, "createImage",
// and the image rebuilt from the stream into a file that appears only when it is complete.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "Commands.h"
#include "Display.h"
#include "Events.h"
#include "Format.h"
#include "ImageAssembler.h"
#include "Interrupt.h"
#include "JobOptions.h"
#include "Manifest.h"
#include "Preflight.h"
#include "SpoolSession.h"
#include "Terminal.h"
#include "Uploader.h"

namespace zaf {

namespace {

// 1 << 20 is 1,048,576 bytes. runImage() hands it to buildPlan() as placeholderMin, or -1 in its
// place with --no-placeholders.
constexpr long long kPlaceholderMin = 1 << 20;

// The output: FILE.zaf-XXXXXX beside FILE, renamed to FILE when complete, removed otherwise.
class Output {
  public:
    // Runs before runImage() connects, so an unusable output path fails before anything is
    // uploaded. The temporary file lies in FILE's own directory because rename() in commit() works
    // only within one file system. "-" gets descriptor 1 and no temporary name.
    explicit Output(const std::string& path) : path_(path) {
        if (path == "-") {
            if (isTerminal(1))
                throw UsageError("will not write an image to a terminal: redirect standard output");
            fd_ = 1;
            return;
        }
        struct stat st {};
        // rename() cannot replace a directory with a file, and without this test that would show
        // only after the whole image had been received.
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw UsageError(path + " is a directory");
        temporary_ = path + ".zaf-XXXXXX";
        // mkstemp() writes the chosen name over the X's in place, so temporary_ then holds the
        // real name that commit() and the destructor need.
        fd_ = mkstemp(temporary_.data());
        if (fd_ < 0) throw UsageError("cannot write " + path + ": " + std::strerror(errno));
        // mkstemp() creates the file with mode 0600. This gives it the mode of an ordinarily
        // created file: umask 022 leads to 0644, umask 077 to 0600.
        fchmod(fd_, 0644 & ~currentUmask());
    }
    // Standard output (1) and "no descriptor" (-1) are not closed here. The unlink covers each way
    // out of runImage() that does not get through commit(): exceptions, a cancelled stream, a job
    // that failed.
    ~Output() {
        if (fd_ > 1) close(fd_);
        if (!temporary_.empty() && !done_) unlink(temporary_.c_str());
    }
    int fd() const { return fd_; }
    // A file of zaf's own, empty when made: holes in it read as zeros.
    bool fresh() const { return !temporary_.empty(); }
    // The order matters: data to disk, close, then rename, so that FILE's name never stands for
    // data still unwritten. On an exception done_ stays false and the destructor removes the
    // temporary file. With standard output there is nothing to rename.
    void commit() {
        if (temporary_.empty()) return;
        if (fsync(fd_) != 0 || close(fd_) != 0) {
            fd_ = -1;
            throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
        }
        // The number may be given to another file once closed, so the destructor must not close it
        // again.
        fd_ = -1;
        // Replaces an existing FILE in one step: until then the old one stays whole.
        if (rename(temporary_.c_str(), path_.c_str()) != 0)
            throw std::runtime_error("cannot rename " + temporary_ + " to " + path_ + ": " +
                                     std::strerror(errno));
        done_ = true;
    }

  private:
    // umask() can be read only by setting it. The mask belongs to the whole process, hence the
    // second call that puts the old value back at once.
    static mode_t currentUmask() {
        mode_t mask = umask(022);
        umask(mask);
        return mask;
    }
    std::string path_;
    // Empty means standard output. fresh(), commit() and the destructor all decide by that.
    std::string temporary_;
    int fd_ = -1;
    bool done_ = false;
};

// ok and cancelled are independent: after a Ctrl-C the stream is still read to its closing line,
// which may well be an OK. Callers must therefore test cancelled first. text is that of the
// closing line and serves as the error message when ok is false.
struct StreamResult {
    bool ok = false;
    bool cancelled = false;  // Ctrl-C: the rest of the stream was read and dropped
    std::string text;
};

// Reads the createImage stream up to its closing line. The percent shown is the share of
// expectedBytes (the tree's estimate) received, at most 99 until the closing line: mkisofs' own
// percents end before the image's last sectors are sent, and a small image has none.
StreamResult receiveImage(Connection& connection, ImageAssembler& image, bool verbose,
                          long long expectedBytes) {
    ZAFClient& client = connection.client();
    Display& display = connection.display();
    std::string sector;
    sector.reserve(ImageAssembler::kSector);
    double start = monotonicSeconds(), lastEvent = 0;
    // -1 means unknown. It stays so when expectedBytes is not positive, and the progress text then
    // leaves out the "(n%)".
    double percent = -1;
    bool discard = false;
    long long dropped = 0;  // sectors read and dropped after a Ctrl-C
    // The first Ctrl-C only switches to dropping, the second throws Interrupted, which runImage()
    // catches to give up the connection. The pending interrupt has to be taken first, or the next
    // check in the loop would count the same Ctrl-C as the second.
    auto interrupted = [&] {
        takeInterrupts();
        if (discard) throw Interrupted();
        // The protocol cannot stop the stream: read it to its end and drop it, so that the session can
        // still be removed.
        discard = true;
        display.say("zaf: stopping: dropping the rest of the image (Ctrl-C again leaves at once)");
    };
    std::string line;
    for (;;) {
        bool ended = false;
        bool got;
        try {
            got = client.readLineNow(line, ended);
        } catch (const ZAFClient::Error& e) {
            connection.lost(e);
        }
        if (!got) {
            if (ended)
                throw ConnectionError("the server at " + connection.options().address.text() +
                                      " closed the connection during the image");
            // Waits for the server or for Ctrl-C, whichever comes first, for at most a second. The
            // result of poll() can be ignored: after data, a timeout or a signal the loop just
            // tries to read a line again.
            pollfd fds[2] = {{client.descriptor(), POLLIN, 0}, {interruptDescriptor(), POLLIN, 0}};
            ::poll(fds, 2, 1000);
            // The continue below skips the check at the end of the loop, so a Ctrl-C during a wait
            // has to be handled here.
            if (interruptPending()) interrupted();
            continue;
        }
        ServerLine l = parseLine(line, connection.protocol());
        // A 701 line is followed by kSector raw bytes. They are read even while dropping, since
        // otherwise image data would be parsed as the next lines.
        if (l.kind == ServerLine::Kind::Code && l.code == 701) {
            bool whole;
            sector.clear();
            try {
                whole = client.readBytes(sector, ImageAssembler::kSector);
            } catch (const ZAFClient::Error& e) {
                connection.lost(e);
            }
            if (!whole)
                throw ConnectionError("the server at " + connection.options().address.text() +
                                      " ended the stream inside a sector");
            // "sector 1234" is read from its eighth character and gives 1234. A text without that
            // word is read from its start.
            long long number = std::atoll(l.text.c_str() + (l.text.rfind("sector ", 0) == 0 ? 7 : 0));
            if (discard)
                ++dropped;
            else
                image.sector(number, sector.data());
        } else if (l.kind == ServerLine::Kind::Code && l.code == 702) {
            display.event(Json().set("event", "placeholder").set("text", l.text));
            if (!discard) image.placeholder(l.text);
        } else if (l.kind == ServerLine::Kind::Ok || l.kind == ServerLine::Kind::Err) {
            display.event(
                Json().set("event", l.kind == ServerLine::Kind::Ok ? "ok" : "err").set("text", l.text));
            // The only normal way out of the loop. discard becomes the result's cancelled,
            // whatever the server answered.
            return {l.kind == ServerLine::Kind::Ok, discard, l.text};
        } else if (l.kind == ServerLine::Kind::Hint) {
            Hint h = parseHint(l.text);
            display.event(Json().set("event", "hint").set("text", l.text));
            // "writer reserved", "CD detected", "making image": the usual stages, shown although no
            // writer is used for an image; they say nothing here. Nor does mkisofs' "percentDone".
            if (h.type == Hint::Type::Text) display.say(l.text);
        } else if (l.kind == ServerLine::Kind::Tool) {
            display.event(Json().set("event", "tool").set("tool", l.tag).set("text", l.text));
            if (verbose) display.say(l.tag + ": " + l.text);
        } else if (l.kind == ServerLine::Kind::Info) {
            display.event(Json().set("event", "info").set("text", l.text));
            display.say(l.text);
        } else {
            display.event(Json().set("event", "line").set("line", line));
            display.say(line);
        }
        // While lines keep coming the loop never gets to poll(), so a Ctrl-C must be looked for
        // after each line too.
        if (interruptPending()) interrupted();
        // With 1,000,000 bytes expected and 500,000 received this gives 50. The limit also catches
        // an estimate that was too low. Dropped sectors do not reach the image, so the percent
        // stands still after a Ctrl-C.
        if (expectedBytes > 0)
            percent = std::min(
                99.0, 100.0 * static_cast<double>(image.bytes()) / static_cast<double>(expectedBytes));
        double now = monotonicSeconds();
        double rate = now > start ? static_cast<double>(image.bytes()) / (now - start) : 0;
        std::string text =
            discard ? "dropping the rest of the image: " + formatBytes(dropped * ImageAssembler::kSector)
                    : "receiving the image: " + formatBytes(image.bytes());
        if (percent >= 0) text += " (" + std::to_string(static_cast<int>(percent)) + "%)";
        // A rate taken over less than a second would jump about, so it is left out at first.
        if (now - start >= 1) text += ", " + formatRate(rate);
        display.progress("image", text, percent);
        // At most two image events a second, however many sectors arrive.
        if (now - lastEvent >= 0.5) {
            lastEvent = now;
            display.event(Json().set("event", "image").set("bytes", image.bytes()).set("percent", percent));
        }
    }
}

}  // namespace

// Goes from cheap checks to costly steps: arguments, options, plan, output file, connection,
// upload, stream. Each may throw, and the later ones find the output already guarded by Output's
// destructor.
int runImage(Context& context) {
    const ParsedArguments& args = context.args;
    Display& display = *context.display;
    std::vector<std::string> links = args.values("link");
    if (args.words().empty() && links.empty())
        throw UsageError("zaf image needs at least one PATH (or --link)");
    if (!args.has("output") && !args.has("dry-run"))
        throw UsageError("zaf image needs -o FILE (or -o - for standard output)");
    std::vector<OptionCommand> options = jobOptionCommands(args, OptionUse::Image, false);
    PlanOptions planOptions;
    planOptions.placeholderMin = args.has("no-placeholders") ? -1 : kPlaceholderMin;
    Plan plan = buildPlan(args.words(), links, planOptions);
    for (const std::string& w : plan.warnings) display.warn(w);
    // Returns before the Output is made and the connection opened, so a dry run leaves no
    // temporary file behind.
    if (args.has("dry-run")) return printDryRun(args, plan, dryRunFileLimit(context));
    std::optional<ManifestUpload> manifest;
    if (args.has("manifest")) manifest.emplace(plan);
    // Maps the names used in the stream to local files: an item whose placeholder is 3 is entered
    // as "p3" with its path and size. Items with 0 are uploaded whole and have no entry.
    std::map<std::string, ImageAssembler::Placeholder> placeholders;
    for (const PlanItem& item : plan.items)
        if (item.placeholder > 0)
            placeholders["p" + std::to_string(item.placeholder)] = {item.localPath, item.size};
    Output output(args.value("output"));

    std::unique_ptr<Connection> connection = openConnection(context);
    checkFeatures(args, OptionUse::Image, &plan, connection->features());
    reviewNames(args, plan, display, imageToolOf(connection->features()));
    StreamResult result;
    long long sectors = 0, bytes = 0;
    double start = 0;
    {
        // The session lives only in this block, so it is destroyed while the connection is still
        // open and before the output is committed.
        SpoolSession session(*connection);
        session.create();
        sendOptions(*connection, options);
        Uploader(*connection, plan).run();
        try {
            connection->client().sendLine("createImage");
        } catch (const ZAFClient::Error& e) {
            connection->lost(e);
        }
        // Taken after the upload, so that the duration and rate reported at the end are those of
        // the image alone.
        start = monotonicSeconds();
        // Only a file made by Output counts as fresh. Standard output may be a pipe, or a file
        // with old contents, where skipped bytes would not read as zeros.
        ImageAssembler image(output.fd(), placeholders, output.fresh());
        try {
            result = receiveImage(*connection, image, context.verbose,
                                  estimatedSectors(plan, !args.has("no-joliet")) * ImageAssembler::kSector);
        } catch (const Interrupted&) {
            // The stream cannot be stopped in the protocol: leave it; the server drops the session.
            display.closeStage();
            // Must come before close(): the rethrow below destroys the session when the connection
            // is already gone.
            session.forget();
            connection->client().close();
            throw;
        }
        if (!result.cancelled) image.flush();
        // Copied out because the assembler ends with this block, while the messages below still
        // need the counts.
        sectors = image.sectors();
        bytes = image.bytes();
    }
    double seconds = monotonicSeconds() - start;
    if (result.ok && !result.cancelled)
        display.finish("received the image: " + formatBytes(bytes) + " in " + formatDuration(seconds) + " (" +
                       formatRate(seconds > 0 ? static_cast<double>(bytes) / seconds : 0) + ")");
    display.closeStage();
    // Tested before ok, because a dropped stream can end with an OK although the image has gaps.
    // Returning without commit() deletes the temporary file.
    if (result.cancelled) {
        connection->close();
        display.error("cancelled: no image written", "cancelled");
        return kExitCancelled;
    }
    if (!result.ok) {
        connection->close();
        display.error(result.text, "job");
        return kExitFailure;
    }
    // Comes before the success message and event, so neither is given when the file could not be
    // put in place.
    output.commit();
    connection->close();
    std::string where = args.value("output") == "-" ? "standard output" : args.value("output");
    display.say(
        "zaf: image written to " + where + ": " + std::to_string(sectors) + " sectors" +
        (placeholders.empty() ? "" : ", " + std::to_string(placeholders.size()) + " file(s) put in by zaf"));
    display.event(
        Json().set("event", "image written").set("file", where).set("sectors", sectors).set("bytes", bytes));
    return kExitOk;
}

}  // namespace zaf
