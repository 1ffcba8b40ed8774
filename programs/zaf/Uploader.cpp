/*
 * Turns each plan item, in order, into server commands plus the bytes they announce, and hands
 * both to a Pipeline. go() drives the loop: send() chooses the commands for an item, sendFile()
 * cuts contents into pieces, and readSome() supplies the bytes. A local reason to stop is kept in
 * stop_, a refusal in the pipeline; both are looked at between items and between pieces, so an
 * announced piece is completed first. After the loop go() drains the pipeline, and only then
 * returns the totals or throws.
 */
#include "Uploader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Connection.h"
#include "Display.h"
#include "Format.h"
#include "Interrupt.h"
#include "Pipeline.h"
#include "Printable.h"
#include "Sha256.h"
#include "client/Client.h"

namespace zaf {

namespace {

// Gives the digits without a leading 0, so mode 493 becomes "755". A 32-bit value needs at most 11
// octal digits, which fit with the terminator.
std::string octal(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%o", mode);
    return text;
}

// Why the upload stops early; the first reason wins.
struct Stop {
    bool interrupted = false;
    std::string localError;
    // Leaves out refusals by the server, which the pipeline keeps; the loops therefore test
    // pipeline_.failed() next to this.
    bool any() const { return interrupted || !localError.empty(); }
};

// The state of a single upload, used for one call of go(). The callbacks set in the constructor
// capture this, so the object must stay where it was built.
class Run {
  public:
    Run(Connection& connection, const Plan& plan)
        : connection_(connection),
          plan_(plan),
          pipeline_(connection),
          display_(connection.display()),
          buffer_(256 * 1024),
          digests_(connection.features().has("sha256")) {
        pipeline_.onLine = [this](const std::string& label, const std::string& line) {
            ServerText(label, line);
        };
        // waited_ is set before report() because the progress text reads it, and the report is
        // forced so that the 0.1 second throttle cannot swallow the notice.
        pipeline_.onWait = [this](double seconds) {
            waited_ = seconds;
            report(false, true);
            display_.event(Json().set("event", "wait").set("for", "upload").set("seconds", seconds));
        };
        // A reply ends the wait, so the next progress line goes back to showing rate and time
        // left.
        pipeline_.onReply = [this](const std::string&, const std::string&) { waited_ = 0; };
    }

    UploadResult go() {
        // Must be set before the first report(), which works out the elapsed time and the rate
        // from it.
        start_ = monotonicSeconds();
        for (const PlanItem& item : plan_.items) {
            // Tested ahead of each item. A stop caused by the last item is not seen here but by
            // the checks after the drain.
            if (stop_.any() || pipeline_.failed()) break;
            if (interruptPending() || pipeline_.interrupted()) {
                stop_.interrupted = true;
                break;
            }
            send(item);
            report(false);
        }
        // Runs on stopped uploads too, before anything is thrown. The reply count is read after it
        // so that it takes in the replies collected here.
        pipeline_.drain();
        result_.commands = pipeline_.replies();
        result_.seconds = monotonicSeconds() - start_;
        // Interruption is tested ahead of both kinds of failure, so a Ctrl-C that coincides with a
        // read error or a refusal is reported as the Ctrl-C.
        if (stop_.interrupted || pipeline_.interrupted() || takeInterrupts() > 0) {
            display_.finish("upload interrupted");
            throw Interrupted();
        }
        if (!stop_.localError.empty()) {
            display_.finish("upload stopped");
            throw UploadFailed(stop_.localError);
        }
        if (pipeline_.failed()) {
            display_.finish("upload stopped");
            const Pipeline::Failure& f = pipeline_.failure();
            // The label is the path given with the command, so the message reads "path: reason"; a
            // failure without a label gives its text alone.
            throw UploadFailed(f.label.empty() ? f.text : f.label + ": " + f.text);
        }
        report(true);
        return result_;
    }

  private:
    // Every line goes out unchanged as an event first; what follows only decides what a person
    // sees of it.
    void ServerText(const std::string& label, const std::string& line) {
        display_.event(Json().set("event", "line").set("command", label).set("line", line));
        if (line.rfind("710 ", 0) == 0) {
            // An MD5 digest of a linked file: "DIGEST  NAME", md5sum's format, the name decoded.
            std::string text = line.substr(4);
            // Splits at the first pair of blanks. A hex digest holds none, so a name that has
            // double blanks itself stays in one piece. Without a pair the text is printed
            // undecoded.
            size_t gap = text.find("  ");
            if (gap != std::string::npos)
                text = text.substr(0, gap + 2) + ZAFClient::decodeName(text.substr(gap + 2));
            // In JSON mode the event above has already carried the line, so nothing is printed
            // beside it.
            if (!display_.json()) std::printf("%s\n", printable(text).c_str());
            return;
        }
        if (line.rfind("711 ", 0) == 0) return;  // kilobytes digested so far
        // Other INFO or HINT lines during an upload are rare; the user sees every text of the server.
        size_t blank = line.find(' ');
        // Drops the leading code: "200 done" is shown as "done", and a line without a blank is
        // shown whole.
        display_.say(blank == std::string::npos ? line : line.substr(blank + 1));
    }

    std::string cmd(const std::string& word, const std::vector<std::string>& args) const {
        return connection_.line(word, args);
    }

    // The last argument of each pipeline call is the label that go() puts before a failure's text.
    // The file count goes up for linkTrack, putDummy and sendFile(), not for mkdir or linkFile.
    void send(const PlanItem& item) {
        switch (item.kind) {
            case PlanItem::Kind::Directory:
                pipeline_.send(cmd("mkdir", {item.discPath, octal(item.mode), std::to_string(item.mtime)}),
                               item.discPath);
                break;
            case PlanItem::Kind::Link:
                if (item.md5)
                    pipeline_.send(cmd("linkFile", {item.exportPath, item.discPath, "md5"}), item.exportPath);
                else
                    pipeline_.send(cmd("linkFile", {item.exportPath, item.discPath}), item.exportPath);
                break;
            case PlanItem::Kind::LinkTrack:
                pipeline_.send(cmd("linkTrack", {item.exportPath, item.discPath}), item.exportPath);
                result_.files++;
                break;
            case PlanItem::Kind::File:
                // The size is announced but no data follows, so result_.bytes stays as it is.
                // Placeholder 3 is sent as the word "p3".
                if (item.placeholder > 0) {
                    pipeline_.send(
                        cmd("putDummy", {item.discPath, std::to_string(item.size), octal(item.mode),
                                         std::to_string(item.mtime), "p" + std::to_string(item.placeholder)}),
                        item.discPath);
                    result_.files++;
                } else {
                    sendFile(item);
                }
                break;
            case PlanItem::Kind::Track:
                sendFile(item);
                // The track's information follows its audio as one more putTrack of type "inf".
                // sendFile() returns nothing, so both stop tests are needed here, and the data may
                // go out only after begin() has accepted the command.
                if (!item.trackInfo.empty() && !stop_.any() && !pipeline_.failed() &&
                    pipeline_.begin(cmd("putTrack", {"inf", std::to_string(item.trackInfo.size())}),
                                    item.localPath, static_cast<long long>(item.trackInfo.size())))
                    pipeline_.data(item.trackInfo.data(), item.trackInfo.size());
                break;
        }
    }

    // Up to want bytes of the file into into; zeros once reading has failed or stops (the upload then
    // stops, and the bytes announced are sent all the same). The number of bytes given.
    size_t readSome(int fd, const PlanItem& item, char* into, size_t want) {
        // Only an interrupted system call goes round again; every other path returns.
        for (;;) {
            ssize_t n = 0;
            // Once a reason to stop is set the file is no longer read, and the rest of the
            // announced bytes become zeros.
            if (fd >= 0 && stop_.localError.empty() && !stop_.interrupted) {
                n = read(fd, into, want);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    stop_.localError = "cannot read " + item.localPath + ": " + std::strerror(errno);
                    n = 0;
                } else if (n == 0) {
                    // End of file while bytes are still wanted. With 100 bytes announced and 60
                    // left in the file, the first read gives 60, the next gives 0, and the missing
                    // 40 are zeros.
                    stop_.localError = item.localPath + " became shorter during the upload";
                }
            }
            if (n > 0) return static_cast<size_t>(n);
            std::memset(into, 0, want);
            return want;
        }
    }

    // A small file whole in memory, so that its digest can go on the "putFile" line ahead of it.
    void readWhole(int fd, const PlanItem& item, long long size) {
        // The buffer is reused from file to file. sendFile() calls this for sizes up to kPiece
        // only, which bounds the memory; size 0 leaves it empty and the loop does not run.
        whole_.resize(static_cast<size_t>(size));
        for (size_t at = 0; at < whole_.size();)
            at += readSome(fd, item, whole_.data() + at, whole_.size() - at);
    }

    // The file's bytes for one command: size bytes from fd, added to hash when there is one.
    void sendData(int fd, const PlanItem& item, long long size, Sha256* hash = nullptr) {
        // Sends exactly size bytes whatever happens to the file, since the command has announced
        // them. A 4 MiB piece takes at least 16 turns of the 256 KiB buffer.
        long long left = size;
        while (left > 0) {
            size_t want =
                static_cast<size_t>(std::min<long long>(left, static_cast<long long>(buffer_.size())));
            ssize_t n = static_cast<ssize_t>(readSome(fd, item, buffer_.data(), want));
            // The digest covers the bytes as sent, filler zeros included, so it agrees with what
            // the server receives.
            if (hash != nullptr) hash->update(buffer_.data(), static_cast<size_t>(n));
            pipeline_.data(buffer_.data(), static_cast<size_t>(n));
            left -= n;
            result_.bytes += n;
            // Only noted here. The loop goes on to the end of the piece, with readSome() now
            // giving zeros.
            if (interruptPending() || pipeline_.interrupted()) stop_.interrupted = true;
            report(false);
        }
    }

    void sendFile(const PlanItem& item) {
        int fd = open(item.localPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        // Nothing has been announced for this file yet, so it can be left without filler bytes.
        if (fd < 0) {
            stop_.localError = "cannot read " + item.localPath + ": " + std::strerror(errno);
            return;
        }
        bool track = item.kind == PlanItem::Kind::Track;
        // The size is the one the plan recorded, not the file's present one; readSome() and the
        // probe at the end notice a difference.
        long long size = item.size;
        bool ok;
        // A file of exactly 4194304 bytes still goes as one putFile; one byte more and it is sent
        // as pieces of 4194304 and 1.
        if (!track && size <= Uploader::kPiece && digests_) {
            // The server checks the bytes against the digest and keeps it for the verification.
            readWhole(fd, item, size);
            Sha256 hash;
            hash.update(whole_.data(), whole_.size());
            ok = pipeline_.begin(cmd("putFile", {item.discPath, std::to_string(size), octal(item.mode),
                                                 std::to_string(item.mtime), hash.hex()}),
                                 item.discPath, size);
            if (ok) {
                pipeline_.data(whole_.data(), whole_.size());
                result_.bytes += size;
                if (interruptPending() || pipeline_.interrupted()) stop_.interrupted = true;
            }
        } else if (!track && size <= Uploader::kPiece) {
            ok = pipeline_.begin(cmd("putFile", {item.discPath, std::to_string(size), octal(item.mode),
                                                 std::to_string(item.mtime)}),
                                 item.discPath, size);
            if (ok) sendData(fd, item, size);
        } else {
            // One hash runs over all pieces of the file. The null pointer stands for "no digest"
            // and is passed on to sendData() as such.
            std::unique_ptr<Sha256> hash = digests_ && !track ? std::make_unique<Sha256>() : nullptr;
            // A track has no start command: its first putTrack carries the track type and the
            // later ones the word "continue".
            ok = track || pipeline_.send(cmd("putFileStart", {item.discPath}), item.discPath);
            long long done = 0;
            bool first = true;
            // The second condition lets an empty track through once, so that it is still announced
            // with 0 bytes.
            while (ok && (done < size || (track && first))) {
                // A file of 10 MiB gives pieces of 4, 4 and 2 MiB.
                long long piece = std::min(Uploader::kPiece, size - done);
                std::string line =
                    track ? cmd("putTrack", {first ? item.trackType : "continue", std::to_string(piece)})
                          : cmd("putFileContinue", {std::to_string(piece)});
                ok = pipeline_.begin(line, track ? item.localPath : item.discPath, piece);
                if (!ok) break;
                sendData(fd, item, piece, hash.get());
                done += piece;
                first = false;
                // Looked at only after the piece is complete, because the server expects all the
                // bytes begin() announced.
                if (stop_.any() || pipeline_.failed()) break;
            }
            if (ok && !track && hash)
                pipeline_.send(cmd("putFileEnd", {octal(item.mode), std::to_string(item.mtime), hash->hex()}),
                               item.discPath);
            else if (ok && !track)
                pipeline_.send(cmd("putFileEnd", {octal(item.mode), std::to_string(item.mtime)}),
                               item.discPath);
        }
        // A file that grew meanwhile would be cut short on the disc without anyone noticing.
        if (ok && stop_.localError.empty() && !stop_.interrupted) {
            char probe;
            // The descriptor now stands just behind the announced size, so a single byte more
            // proves that the file has grown.
            ssize_t more = read(fd, &probe, 1);
            if (more > 0) stop_.localError = item.localPath + " became longer during the upload";
        }
        close(fd);
        result_.files++;
    }

    void report(bool done, bool force = false) {
        double now = monotonicSeconds();
        double elapsed = now - start_;
        // Called for every buffer sent, so it redraws at most ten times a second unless the upload
        // is done or the call is forced.
        if (!done && !force && now - lastReport_ < 0.1) return;
        lastReport_ = now;
        long long total = plan_.bytes;
        double rate = elapsed > 0 ? static_cast<double>(result_.bytes) / elapsed : 0;
        // A plan without bytes counts as complete, which also avoids dividing by zero.
        double percent =
            total > 0 ? 100.0 * static_cast<double>(result_.bytes) / static_cast<double>(total) : 100;
        if (done) {
            std::string text = "uploaded " + std::to_string(result_.files) + " file" +
                               (result_.files == 1 ? "" : "s") + ", " + formatBytes(result_.bytes) + " in " +
                               formatDuration(elapsed) + " (" + formatRate(rate) + ")";
            display_.finish(text);
            display_.event(Json()
                               .set("event", "uploaded")
                               .set("files", result_.files)
                               .set("bytes", result_.bytes)
                               .set("commands", pipeline_.replies())
                               .set("seconds", elapsed));
            return;
        }
        std::string text = "uploading: " + std::to_string(result_.files) + " of " +
                           std::to_string(plan_.files) + " files, " + formatBytes(result_.bytes) + " of " +
                           formatBytes(total);
        if (waited_ >= 1) {
            // Said at once, since the server itself says nothing while it holds the upload.
            text += ": waiting " + formatDuration(waited_) +
                    " for the server to take more (it stores nothing while it writes a disc)";
            if (pipeline_.interrupted()) text += "; stopping";
        } else if (elapsed >= 1 && rate > 0) {
            text += ", " + formatRate(rate);
            text += ", " + formatDuration(static_cast<double>(total - result_.bytes) / rate) + " left";
        }
        display_.progress("upload", text, percent);
        // Events have a slower clock of their own, half a second, behind the throttle above.
        if (now - lastEvent_ >= 0.5) {
            lastEvent_ = now;
            display_.event(Json()
                               .set("event", "upload")
                               .set("files", result_.files)
                               .set("totalFiles", plan_.files)
                               .set("bytes", result_.bytes)
                               .set("totalBytes", total));
        }
    }

    Connection& connection_;
    const Plan& plan_;
    Pipeline pipeline_;
    Display& display_;
    std::vector<char> buffer_;
    std::vector<char> whole_;  // a small file read ahead of its "putFile"
    bool digests_;             // the server takes the SHA-256 of each file (its greeting's "sha256")
    UploadResult result_;
    Stop stop_;
    double start_ = 0;
    double lastReport_ = 0;
    double lastEvent_ = 0;
    double waited_ = 0;  // seconds the reply awaited now has been in coming
};

}  // namespace

// Each call builds a fresh Run, so counters and stop reasons start from nothing. The connection
// and the plan are held by reference and must outlive the call.
UploadResult Uploader::run() {
    Run run(connection_, plan_);
    return run.go();
}

}  // namespace zaf
