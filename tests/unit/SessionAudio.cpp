// Audio tracks of a session: uploads converted through the decoder, the WAV header written at the
// end, the ".inf" sibling, WAV files on the server linked or converted, and a decoder that quits.
#include <cstring>

#include "StoreSandbox.h"
#include "audio/WAVHeader.h"
#include "spool/Session.h"

namespace {

// A canonical 44-byte WAV header followed by dataBytes bytes of samples.
std::string wavFile(int channels, int rate, int bits, int dataBytes) {
    auto put16 = [](std::string& s, int v) {
        s.push_back(static_cast<char>(v & 0xff));
        s.push_back(static_cast<char>((v >> 8) & 0xff));
    };
    auto put32 = [&](std::string& s, int v) {
        put16(s, v & 0xffff);
        put16(s, (v >> 16) & 0xffff);
    };
    int align = channels * bits / 8;
    std::string w = "RIFF";
    put32(w, dataBytes + 36);
    w += "WAVEfmt ";
    put32(w, 16);
    put16(w, 1);
    put16(w, channels);
    put32(w, rate);
    put32(w, rate * align);
    put16(w, align);
    put16(w, bits);
    w += "data";
    put32(w, dataBytes);
    for (int i = 0; i < dataBytes; i++) w.push_back(static_cast<char>(i * 7));
    return w;
}

std::string cdHeader(long long dataBytes) {
    unsigned char header[WAVHeader::kSize];
    WAVHeader::build(header, dataBytes);
    return std::string(reinterpret_cast<char*>(header), sizeof header);
}

class SessionAudio : public StoreSandbox {
  protected:
    void open(const std::string& decoders) {
        configure(decoders);
        store = std::make_unique<Store>();
        session = std::make_unique<Session>(-1, "owner-cd", spool("owner-cd").c_str(), store.get());
    }
    void openWithCat() {
        std::string cat = zaftest::fixture("spool/catdecoder");
        open("soxPath=" + cat + "\nmpg123Path=" + cat + "\nogg123Path=" + cat + "\n");
    }
    void TearDown() override {
        session.reset();
        store.reset();
    }
    std::string read(const std::string& relative) const { return sandbox.read("spool/owner-cd/" + relative); }

    std::unique_ptr<Store> store;
    std::unique_ptr<Session> session;
};

TEST_F(SessionAudio, UploadIsConvertedAndGetsItsHeader) {
    openWithCat();
    std::string mp3(10000, 'm');
    for (size_t i = 0; i < mp3.size(); i++) mp3[i] = static_cast<char>(i % 251);
    StreamOf stream(mp3 + "trackinfoNEXT");
    session->openTrack("mp3", false);
    EXPECT_TRUE(session->isConvertingAudio());
    session->putTrackData(stream.get(), 6000);  // in two chunks, as "continue" uploads come
    session->putTrackData(stream.get(), 4000);
    session->openTrack("inf", false);  // finishes the audio track first
    EXPECT_FALSE(session->isConvertingAudio());
    session->putTrackData(stream.get(), 9);
    EXPECT_EQ("NEXT", stream.rest());
    EXPECT_EQ(cdHeader(10000) + mp3, read("track001.wav"));
    EXPECT_EQ("trackinfo", read("track001.inf"));
    EXPECT_EQ(1, session->getTracks());
    EXPECT_EQ(44 + 10000 + 9, session->getSize());
}

TEST_F(SessionAudio, ClosingFinishesTheOpenTrack) {
    openWithCat();
    StreamOf stream("oggdata");
    session->openTrack("OGG", false);
    session->putTrackData(stream.get(), 7);
    session.reset();  // closing the session finishes the track and writes the info file
    EXPECT_EQ(cdHeader(7) + "oggdata", read("track001.wav"));
    EXPECT_EQ("sizeInKBytes=1\nfiles=0\ntracks=1\n", read("ZAFserver.info"));
}

TEST_F(SessionAudio, TrackWithoutDataLeavesNoFile) {
    openWithCat();
    session->openTrack("wav", false);
    session->closeAudioTrack();
    EXPECT_FALSE(session->isConvertingAudio());
    EXPECT_FALSE(exists(spool("owner-cd/track001.wav")));
    session->closeAudioTrack();  // nothing open: only logged
    // The track walk finishes an open track before it lists the entries.
    StreamOf stream("abc");
    session->openTrack("wav", false);
    session->putTrackData(stream.get(), 3);
    EXPECT_EQ(nullptr, session->firstTrack());  // track001 is missing: the walk ends at once
    EXPECT_FALSE(session->isConvertingAudio());
    EXPECT_EQ(cdHeader(3) + "abc", read("track002.wav"));
}

TEST_F(SessionAudio, DecoderThatQuitsKeepsTheStreamInStep) {
    open("mpg123Path=" + zaftest::fixture("spool/quitdecoder") + "\n");
    std::string body(300000, 'q');  // more than the pipe to the decoder holds
    StreamOf stream(body + "next command\n");
    session->openTrack("mp3", false);
    EXPECT_EQ("unexpected end of converter", thrownMessage([&] {
                  session->putTrackData(stream.get(), static_cast<long long>(body.size()));
              }));
    EXPECT_EQ("next command\n", stream.rest());
    session->closeAudioTrack();
}

TEST_F(SessionAudio, SizeLimitDuringConversionKeepsTheStreamInStep) {
    std::string cat = zaftest::fixture("spool/catdecoder");
    open("maxMBytesPerSession=1\nmpg123Path=" + cat + "\n");
    // Past the limit by more than the decoder's pipes and buffers hold, so the chunk itself meets it.
    std::string body(4 * 1024 * 1024, 's');
    StreamOf stream(body + "next command\n");
    session->openTrack("mp3", false);
    EXPECT_EQ("session to big", thrownMessage([&] {
                  session->putTrackData(stream.get(), static_cast<long long>(body.size()));
              }));
    EXPECT_EQ("next command\n", stream.rest());
    EXPECT_LE(session->getSize(), 1024 * 1024);
    session->closeAudioTrack();
}

TEST_F(SessionAudio, ServerFilesAreLinkedOrConverted) {
    openWithCat();
    sandbox.write("cd.wav", wavFile(2, 44100, 16, 400));
    std::string slow = wavFile(2, 22050, 16, 400);
    sandbox.write("slow.wav", slow);
    sandbox.write("image.iso", "iso image");
    sandbox.write("song.mp3", "mp3 bytes");

    session->linkTrack(sandbox.path("cd.wav").c_str(), "wav");
    EXPECT_EQ(sandbox.path("cd.wav"), std::filesystem::read_symlink(spool("owner-cd/track001.wav")).string());
    session->linkTrack(sandbox.path("image.iso").c_str(), "iso");
    EXPECT_EQ(sandbox.path("image.iso"),
              std::filesystem::read_symlink(spool("owner-cd/track002.iso")).string());

    // Not CD audio: the whole file goes through the decoder (here one that passes it on).
    session->linkTrack(sandbox.path("slow.wav").c_str(), "wav");
    EXPECT_TRUE(session->isConvertingAudio());
    session->linkTrack(sandbox.path("song.mp3").c_str(), "mp3");
    session->closeAudioTrack();
    EXPECT_FALSE(std::filesystem::is_symlink(spool("owner-cd/track003.wav")));
    EXPECT_EQ(cdHeader(static_cast<long long>(slow.size())) + slow, read("track003.wav"));
    EXPECT_EQ(cdHeader(9) + "mp3 bytes", read("track004.wav"));

    std::string missing = sandbox.path("missing.mp3");
    EXPECT_EQ("Cannot open track " + missing + " on the server",
              thrownMessage([&] { session->linkTrack(missing.c_str(), "mp3"); }));
    EXPECT_EQ(4, session->getTracks());
}

TEST_F(SessionAudio, RealSoxResamplesToCDAudio) {
    if (access("/usr/bin/sox", X_OK) != 0) GTEST_SKIP() << "sox is not installed";
    open("soxPath=/usr/bin/sox\n");
    sandbox.write("half.wav", wavFile(2, 22050, 16, 22050 * 4));  // one second
    session->linkTrack(sandbox.path("half.wav").c_str(), "wav");
    session->closeAudioTrack();
    std::string track = read("track001.wav");
    ASSERT_GE(track.size(), 44u);
    long long samples = static_cast<long long>(track.size()) - 44;
    EXPECT_NEAR(176400, samples, 2000);  // one second of CD audio
    EXPECT_EQ(cdHeader(samples), track.substr(0, 44));
}

}  // namespace
