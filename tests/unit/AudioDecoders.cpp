// The three converters with Debian's mpg123, ogg123 and sox: uploads of the fixtures (made with
// lame and oggenc) and of WAV files made here come out as the decoder gives them when run by
// hand, behind a CD audio header; the configuration items choose the decoder and its arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ChildRun.h"
#include "TempDir.h"
#include "TestLogSettings.h"
#include "audio/AudioDecoders.h"
#include "audio/OggInfo.h"
#include "audio/WAVHeader.h"
#include "audio/WAVInfo.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/InputStream.h"
#include "core/Log.h"
#include "paths.h"
#include "tools/Process.h"

namespace {

// The decoders' items come from a configuration loaded from an empty throw-away directory, so
// the tool paths are the installation's defaults in /usr/bin.
class ConfigurationEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        setenv("CONFIGDIR", directory.path().c_str(), 1);
        setenv("LOGDIR", directory.path().c_str(), 1);
        unsetenv("BINDIR");
        unsetenv("ZAFserverConfig");
        gConfig.load("");
        settings.dir = directory.path();
        gLog.setSettings(&settings);
        gLog.init(false);
    }

    zaftest::TempDir directory;
    TestLogSettings settings;
};

ConfigurationEnvironment* const environment =
    static_cast<ConfigurationEnvironment*>(testing::AddGlobalTestEnvironment(new ConfigurationEnvironment));

std::string le16(unsigned value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

std::string le32(uint32_t value) {
    return le16(value & 0xFFFF) + le16(value >> 16);
}

// A 16-bit PCM WAV file of a 440 Hz tone.
std::string toneWAV(int channels, int rate, double seconds) {
    std::string samples;
    int frames = static_cast<int>(rate * seconds);
    for (int i = 0; i < frames; i++) {
        int value = static_cast<int>(8000 * std::sin(2 * M_PI * 440 * i / rate));
        for (int c = 0; c < channels; c++) samples += le16(static_cast<unsigned>(value + c * 100) & 0xFFFF);
    }
    uint32_t size = static_cast<uint32_t>(samples.size());
    return "RIFF" + le32(size + 36) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(channels) + le32(rate) +
           le32(rate * channels * 2) + le16(channels * 2) + le16(16) + "data" + le32(size) + samples;
}

class AudioDecoders : public testing::Test {
  protected:
    void TearDown() override {
        gConfig.getActiveValue("mpg123Path") = "/usr/bin/mpg123";
        gConfig.getActiveValue("mpg123Args") = "-q -r 44100 -s --stereo -";
    }

    // Uploads the file's bytes in chunks of chunkSize through the converter, as the session
    // does, and returns the track file.
    std::string convert(AudioToWAV& converter, const std::string& bytes, int chunkSize = 1000) {
        std::string uploadPath = scratch / "upload", trackPath = scratch / "track.wav";
        zaftest::writeFile(uploadPath, bytes);
        int fd = open(uploadPath.c_str(), O_RDONLY);
        InputStream in(fd, 16384);
        FILE* track = fopen(trackPath.c_str(), "w+b");
        const char* block;
        auto take = [&] {
            while (int length = converter.nextBlock(block)) fwrite(block, 1, length, track);
        };
        try {
            for (size_t at = 0; at < bytes.size(); at += chunkSize) {
                converter.setInput(&in);
                converter.addInput(static_cast<int>(std::min<size_t>(chunkSize, bytes.size() - at)));
                take();
            }
            converter.inputComplete();
            take();
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            ADD_FAILURE() << e->getMessage();
        }
        converter.writeHeader(track);
        fclose(track);
        close(fd);
        return zaftest::readFile(trackPath);
    }

    // What the decoder writes when it is run by hand on the file.
    std::string byHand(const std::string& program, const std::string& arguments, const std::string& bytes) {
        std::string path = scratch / "byhand";
        zaftest::writeFile(path, bytes);
        Process p(program.c_str());
        p.addArgs(arguments.c_str());
        p.setStdin(open(path.c_str(), O_RDONLY));
        p.start(nullptr, true);
        std::string out;
        char buffer[8192];
        ssize_t n;
        while ((n = read(p.stdoutFd(), buffer, sizeof buffer)) > 0) out.append(buffer, n);
        EXPECT_EQ(0, p.getResult());
        return out;
    }

    static void expectCDHeader(const std::string& track) {
        ASSERT_GE(track.size(), 44u);
        unsigned char header[WAVHeader::kSize];
        WAVHeader::build(header, static_cast<long long>(track.size() - 44));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header), sizeof header), track.substr(0, 44));
    }

    std::string log() { return zaftest::readFile(environment->directory / "log"); }

    zaftest::TempDir scratch;
};

TEST_F(AudioDecoders, MP3ComesOutAsMpg123DecodesIt) {
    for (const char* name : {"audio/stereo44-id3.mp3", "audio/mono22.mp3"}) {
        SCOPED_TRACE(name);
        std::string mp3 = zaftest::readFile(zaftest::fixture(name));
        MP3ToWAV converter;
        std::string track = convert(converter, mp3);
        expectCDHeader(track);
        std::string samples = track.substr(44);
        EXPECT_EQ(byHand("/usr/bin/mpg123", "-q -r 44100 -s --stereo -", mp3), samples);
        // 0.3 s of stereo samples at 44100 Hz, and the coder's delay and padding.
        EXPECT_EQ(0u, samples.size() % 4);
        EXPECT_GE(samples.size(), 52920u);
        EXPECT_LT(samples.size(), 2 * 52920u);
    }
}

TEST_F(AudioDecoders, OggComesOutAsOgg123DecodesIt) {
    std::string path = zaftest::fixture("audio/stereo44.ogg");
    std::string ogg = zaftest::readFile(path);
    OggToWAV converter;
    std::string track = convert(converter, ogg, 777);
    expectCDHeader(track);
    // Every sample of the stream, as the last page counts them.
    EXPECT_EQ(static_cast<size_t>(readOggInfo(path.c_str()).granulePosition * 4), track.size() - 44);
    EXPECT_EQ(byHand("/usr/bin/ogg123", "-d raw -f - -q -", ogg), track.substr(44));
}

TEST_F(AudioDecoders, OggAtOtherRatesAndChannelsBecomesCDAudio) {
    // Two seconds of a mono stream at half the CD rate, encoded here by sox.
    std::string path = scratch / "mono22.ogg";
    zaftest::ChildResult made = zaftest::runChild(
        {"/usr/bin/sox", "-n", "-r", "22050", "-c", "1", path, "synth", "2", "sine", "440"});
    ASSERT_EQ(0, made.exitCode) << made.err;
    OggInfo info = readOggInfo(path.c_str());
    ASSERT_EQ(1, info.channels);
    ASSERT_EQ(22050, info.sampleRate);
    OggToWAV converter;
    std::string track = convert(converter, zaftest::readFile(path), 1500);
    expectCDHeader(track);
    // Two seconds of 44100 Hz stereo, not the half second the raw mono samples would play as.
    EXPECT_NEAR(2 * 176400.0, static_cast<double>(track.size() - 44), 4000);
    EXPECT_EQ(0u, (track.size() - 44) % 4);
}

TEST_F(AudioDecoders, CDAudioWAVKeepsItsSamples) {
    std::string wav = toneWAV(2, 44100, 0.2);
    WAVToWAV converter;
    std::string track = convert(converter, wav, 4096);
    expectCDHeader(track);
    EXPECT_EQ(wav.substr(44), track.substr(44));
}

TEST_F(AudioDecoders, OtherWAVBecomesCDAudio) {
    std::string wav = toneWAV(1, 48000, 0.2);
    WAVToWAV converter;
    std::string track = convert(converter, wav);
    expectCDHeader(track);
    // sox dithers after changing the rate, with random noise: only the lengths agree.
    EXPECT_EQ(byHand("/usr/bin/sox", "-t .wav - -t .raw -r 44100 -b 16 -c 2 -", wav).size(),
              track.size() - 44);
    EXPECT_NEAR(0.2 * 176400, static_cast<double>(track.size() - 44), 0.01 * 176400);
    // Both channels carry the tone: near the mono input's sample at the same time.
    for (size_t frame = 100; frame < 8000; frame += 997) {
        const unsigned char* out = reinterpret_cast<const unsigned char*>(track.data()) + 44 + frame * 4;
        int left = static_cast<int16_t>(out[0] | out[1] << 8),
            right = static_cast<int16_t>(out[2] | out[3] << 8);
        double expected = 8000 * std::sin(2 * M_PI * 440 * frame / 44100.0);
        EXPECT_NEAR(expected, left, 800) << frame;
        EXPECT_NEAR(expected, right, 800) << frame;
    }

    // The track passes the check that lets a WAV file on the server be linked unchanged.
    std::string trackPath = scratch / "track.wav";
    EXPECT_TRUE(readWAVInfo(trackPath.c_str()).isCDAudio());
}

// sox gives up on an upload that is no WAV: the rest of the upload is skipped, its complaint is
// logged, and the track is a bare header.
TEST_F(AudioDecoders, UploadThatIsNoWAV) {
    std::string junk(300000, 'x');
    std::string uploadPath = scratch / "upload";
    zaftest::writeFile(uploadPath, junk + "NEXT\n");
    int fd = open(uploadPath.c_str(), O_RDONLY);
    InputStream in(fd, 16384);
    WAVToWAV converter;
    converter.setInput(&in);
    converter.addInput(static_cast<int>(junk.size()));
    const char* block;
    std::string message;
    try {
        while (converter.nextBlock(block) > 0) {
        }
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        message = e->getMessage();
    }
    EXPECT_EQ("unexpected end of converter", message);
    char line[16];
    EXPECT_STREQ("NEXT", in.readLine(line, sizeof line));
    close(fd);
    converter.inputComplete();
    EXPECT_EQ(44, converter.nextBlock(block));
    EXPECT_EQ(0, converter.nextBlock(block));
    EXPECT_NE(std::string::npos, log().find("sox FAIL")) << log();
}

TEST_F(AudioDecoders, ItemsChooseTheDecoderAndItsArguments) {
    // mpg123Args is split at blanks and tabs, with no shell between.
    gConfig.getActiveValue("mpg123Path") = "/usr/bin/tr";
    gConfig.getActiveValue("mpg123Args") = " ab\t AB ";
    MP3ToWAV converter;
    std::string track = convert(converter, "a cab; $(echo no) *");
    EXPECT_EQ("A cAB; $(echo no) *", track.substr(44));
}

TEST_F(AudioDecoders, ConverterByUploadType) {
    auto is = [](const char* type, auto* kind) {
        std::unique_ptr<AudioToWAV> converter(newAudioToWAV(type));
        return converter && converter->decoderPid() > 0 &&
               dynamic_cast<std::remove_pointer_t<decltype(kind)>*>(converter.get()) != nullptr;
    };
    EXPECT_TRUE(is("mp3", static_cast<MP3ToWAV*>(nullptr)));
    EXPECT_TRUE(is("MP3", static_cast<MP3ToWAV*>(nullptr)));
    EXPECT_TRUE(is("ogg", static_cast<OggToWAV*>(nullptr)));
    EXPECT_TRUE(is("Ogg", static_cast<OggToWAV*>(nullptr)));
    EXPECT_TRUE(is("wav", static_cast<WAVToWAV*>(nullptr)));
    EXPECT_TRUE(is("WAV", static_cast<WAVToWAV*>(nullptr)));
    for (const char* other : {"iso", "image", "inf", "dir", "", "mp3 "})
        EXPECT_EQ(nullptr, newAudioToWAV(other));
    EXPECT_EQ(nullptr, newAudioToWAV(nullptr));
}

}  // namespace
