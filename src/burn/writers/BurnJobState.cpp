#include "burn/writers/BurnJobState.h"

#include "burn/writers/BurnClient.h"
#include "core/Exception.h"
#include "spool/File.h"
#include "spool/Session.h"

namespace {

bool endsWith(const std::string& text, const char* tail) {
    std::string end(tail);
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

void readSessionContent(BurnClient& client) {
    BurnJob& job = client.burnJob();
    client.requireOpenSession();
    Session* session = client.jobSession();
    job.kind = '?';
    job.firstTrack.clear();
    job.tracks.clear();
    File* first = session->firstTrack();
    if (first == nullptr) throw new Exception("empty session");
    job.firstTrack = first->cStr();
    bool directory = first->isDirectory();
    job.dvdSource = directory ? 1 : 2;
    if (directory) {
        job.kind = 'S';
        return;
    }
    job.kind = endsWith(first->getName(), ".wav") ? 'A' : 'I';
    for (File* track = first; track != nullptr; track = session->nextTrack())
        job.tracks.push_back(track->cStr());
}
