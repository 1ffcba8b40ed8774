/*
 * Adds DVD handling on top of the CD server by overriding its medium check, blanking and DVD
 * writing steps. The medium option decides whether blanking goes to the DVD tools or back to the
 * base class, while the writing step takes its source from the current burn job and passes its
 * outcome on to the verification.
 */
#include "protocol/DVDplusRW.h"

#include <cstring>
#include <memory>

#include "burn/DvdMediumInfo.h"
#include "burn/Growisofs.h"
#include "burn/MediumInspection.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/StringTokenizer.h"

DVDplusRW::DVDplusRW(Socket* socket) : Server(socket) {}

DVDplusRW::~DVDplusRW() = default;

void DVDplusRW::checkMediumSupport(const char* medium) {
    if (!gConfig.getActiveBoolean("DVDSupport")) throw new Exception("%s support disabled!", medium);
    // Whole words: a part of one ("R" of "DVD+R") names no medium.
    std::unique_ptr<String> list(getSupportedMedia());
    StringTokenizer words(list->cStr(), ", ");
    while (words.hasMoreTokens())
        if (std::strcmp(words.nextToken(), medium) == 0) return;
    throw new Exception("No %s writer available!", medium);
}

void DVDplusRW::run_cdrecordBlank(const char* mode) {
    if (!options.medium.equals("DVD-RW") && !options.medium.equals("DVD+RW")) {
        Server::run_cdrecordBlank(mode);
        return;
    }
    blankDvd(*this, mode);
}

void DVDplusRW::burnDVD() {
    // A false result leaves the flag as it was, so the reload setting made earlier still holds.
    if (writeDvd(*this, burnJob().dvdSource, burnJob().masterWriter))
        verification().reloadBeforeVerify = false;
}

void DVDplusRW::run_DVDplusRW_mediainfo() {
    readDvdMediumInfo(*this);
}
