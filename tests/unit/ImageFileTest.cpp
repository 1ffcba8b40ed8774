// Making the image file of a held CD writer with the real genisoimage, and the size-only run of
// images on the fly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "RecordingClient.h"
#include "StoreSandbox.h"
#include "ThrownMessage.h"
#include "burn/jobs/BurnJob.h"
#include "burn/tools/ImageFile.h"
#include "burn/writers/WriterTable.h"
#include "spool/Session.h"

using zaftest::thrownMessage;

namespace {

class ImageFile : public StoreSandbox {
  protected:
    // Runs run_mkisofs for writer 0, held by this thread, on a session with one 300 KB file.
    std::string make(const std::string& config, bool onTheFly) {
        configure("mkisofsInternalPath=/usr/bin/genisoimage\n" + config);
        gConfig.imageOnTheFly = onTheFly;
        gConfig.writerCount = 1;
        gConfig.writers[0].imageFile = image().c_str();
        gConfig.writers[0].writer = "/dev/null";
        WriterEntry& entry = gWriterTable[0];
        entry.medium.reset();
        entry.medium.status = MediumStatus::kBlank;  // blank: no multi-session query
        entry.medium.mediumType = "CD-R";
        entry.state = kWriterReserved;
        entry.setOwnerToCaller();
        Store store;
        zaftest::RecordingClient server;
        server.repliesOff = true;
        server.session = store.createSession(&server, "alice", "disc", true);
        std::string text(300 * 1024, 'c');
        server.session->putDummy(text.c_str(), "data.bin", text.size(), 0644, 1700000000);
        std::string error = thrownMessage([&] {
            readSessionContent(server);  // as the burn job does before its copies
            run_mkisofs(server, entry);
        });
        delete server.session;
        server.session = nullptr;
        state = entry.state;
        entry.state = kWriterFree;
        entry.clearOwner();
        gConfig.writerCount = 0;
        return error;
    }
    std::string image() const { return sandbox.path("cdimage0.iso"); }
    int state = 0;
};

TEST_F(ImageFile, ImageFileWrittenAndSizeRecorded) {
    ASSERT_EQ(make("", false), "");
    struct stat st;
    ASSERT_EQ(stat(image().c_str(), &st), 0);
    EXPECT_EQ(st.st_size % 2048, 0);
    EXPECT_EQ(gWriterTable[0].medium.imageKB, st.st_size / 1024);
    EXPECT_GT(gWriterTable[0].medium.imageKB, 300);
    EXPECT_EQ(state, kWriterCreatingImage);
}

TEST_F(ImageFile, OnTheFlyOnlyMeasures) {
    ASSERT_EQ(make("", true), "");
    struct stat st;
    EXPECT_NE(stat(image().c_str(), &st), 0);
    EXPECT_GT(gWriterTable[0].medium.extentsScheduled, 150);
}

TEST_F(ImageFile, FailingMkisofs) {
    EXPECT_EQ(make("mkisofsArgs=-no-such-option\n", false),
              "can't make CD-image: /usr/bin/genisoimage: unrecognized option '-no-such-option'");
}

}  // namespace
