/*
 * Fills the connection's burn job record from its open session before copies start. A directory as
 * first entry makes a data session and ends the reading there; otherwise each track's path is kept
 * and its length measured, short audio tracks may be padded on disk, and the lengths are judged
 * together. The record is reset only once a session is known to be open, so after "no open
 * session" the old values still stand.
 */
#include "burn/writers/BurnJobState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "audio/WAVHeader.h"
#include "burn/parse/AudioTrackLimits.h"
#include "burn/parse/JobOptions.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/TrackInfo.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "spool/File.h"
#include "spool/Session.h"

namespace {

bool endsWith(const std::string& text, const char* tail) {
    // The size test comes first because the subtraction is unsigned: for "a" and ".wav", 1 - 4
    // would wrap and compare would throw.
    std::string end(tail);
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Lengthens the session's own CD audio track at path to 4 seconds with silence: the samples grow by
// a hole (zeros, no disk), the header tells the new length. A linked track (another's file) is never
// written: false.
bool padWithSilence(const char* path) {
    int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char header[WAVHeader::kSize];
    WAVHeader::build(header, kMinAudioTrackBytes);
    // The header is written only after the file has its new length, so a failed ftruncate leaves
    // the track unchanged. The caller's length check keeps ftruncate from cutting a longer track.
    bool done = ftruncate(fd, WAVHeader::kSize + kMinAudioTrackBytes) == 0 &&
                pwrite(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    close(fd);
    if (done) gLog.log(3, String::tmp + "padded " + path + " to 4 seconds");
    return done;
}

}  // namespace

void readSessionContent(BurnClient& client) {
    BurnJob& job = client.burnJob();
    client.requireOpenSession();
    Session* session = client.jobSession();
    job.kind = CopyKind::kUnknown;
    job.trackInfo = false;
    job.firstTrack.clear();
    job.tracks.clear();
    File* first = session->firstTrack();
    if (first == nullptr) throw new Exception("empty session");
    job.firstTrack = first->cStr();
    bool directory = first->isDirectory();
    job.dvdSource = directory ? DvdSource::kDataSession : DvdSource::kImage;
    if (directory) {
        job.kind = CopyKind::kSession;
        return;
    }
    // The first entry alone decides the kind, and case counts: "a.WAV" gives kImage.
    job.kind = endsWith(first->getName(), ".wav") ? CopyKind::kAudio : CopyKind::kImage;
    std::vector<TrackLength> lengths;
    for (File* track = first; track != nullptr; track = session->nextTrack()) {
        job.tracks.push_back(track->cStr());
        TrackLength length;
        struct stat st;
        length.audio = endsWith(track->getName(), ".wav");
        if (length.audio && stat(track->cStr(), &st) == 0)
            length.dataBytes = static_cast<long long>(st.st_size) - WAVHeader::kSize;
        // When padding is off or fails, the short length stays and audioTrackProblem judges it.
        if (length.audio && length.dataBytes < kMinAudioTrackBytes && client.jobOptions().padShortTracks &&
            padWithSilence(track->cStr()))
            length.dataBytes = kMinAudioTrackBytes;
        lengths.push_back(length);
    }
    std::string problem = audioTrackProblem(lengths);
    if (!problem.empty()) throw new Exception(String::tmp + problem.c_str());
    job.trackInfo =
        job.kind == CopyKind::kAudio && prepareTrackInfo(session->getDirectory().cStr(), job.tracks);
}
