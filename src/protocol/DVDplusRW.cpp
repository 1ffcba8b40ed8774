#include "protocol/DVDplusRW.h"

#include <cstring>
#include <memory>

#include "burn/tools/MediumInspection.h"
#include "burn/tools/MediumPolicy.h"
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

const MediumPolicy& DVDplusRW::mediumPolicy() const {
    return kDvdMediumPolicy;
}
