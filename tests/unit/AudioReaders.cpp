// The CD audio WAV header and the three readers of audio files on the server (MP3 frame header,
// Ogg Vorbis identification header and last page, WAV header): hand-made files for each branch,
// and small files made by lame and oggenc.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ChildRun.h"
#include "TempDir.h"
#include "ThrownMessage.h"
#include "audio/AudioTags.h"
#include "audio/MP3Info.h"
#include "audio/OggInfo.h"
#include "audio/WAVHeader.h"
#include "audio/WAVInfo.h"
#include "core/Exception.h"
#include "paths.h"

namespace {

// Low byte first: 44100 is 0xAC44 and gives 0x44, 0xAC. The braces build the string from a list of
// characters, so a zero byte counts as a character like the others. Bits above the sixteenth are
// dropped.
std::string le16(unsigned value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// Splits the number into halves and sends the low one first: 176400 is 0x0002B110 and gives 10 B1
// 02 00.
std::string le32(uint32_t value) {
    return le16(value & 0xFFFF) + le16(value >> 16);
}

// The first cast drops the upper 32 bits, which the shift in the second call brings back as the
// last four bytes.
std::string le64(uint64_t value) {
    return le32(static_cast<uint32_t>(value)) + le32(static_cast<uint32_t>(value >> 32));
}

// Takes ints so that values such as 0xFF can be listed without a cast. The bytes are appended one
// by one because a string made from a plain literal would end at the first zero.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text.push_back(static_cast<char>(v));
    return text;
}

// Base of the reader tests for all three formats. The parameterized fixtures below derive from it
// as well, so they share file() and the scratch directory.
class AudioReaders : public testing::Test {
  protected:
    // The counter gives each call within a test its own path (f1, f2 and so on), so a loop over
    // several contents does not overwrite an earlier file.
    std::string file(const std::string& content) {
        std::string path = scratch / ("f" + std::to_string(++files));
        zaftest::writeFile(path, content);
        return path;
    }

    zaftest::TempDir scratch;
    int files = 0;
};

// --- WAV header ---

TEST(WAVHeader, DescribesCDAudio) {
    unsigned char header[WAVHeader::kSize];
    WAVHeader::build(header, 0);
    // 36 is the 44-byte header without the RIFF tag and its size field, 8 bytes together. 176400
    // is 44100 frames of 4 bytes, which are two channels of 16 bits.
    std::string expected = "RIFF" + le32(36) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(2) + le32(44100) +
                           le32(176400) + le16(4) + le16(16) + "data" + le32(0);
    EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(header), sizeof header));

    // Both size fields must follow the data length: offset 4 holds 1234603, the data plus 36, and
    // offset 40 holds 1234567 itself.
    WAVHeader::build(header, 1234567);
    EXPECT_EQ(le32(1234567 + 36), std::string(reinterpret_cast<char*>(header) + 4, 4));
    EXPECT_EQ(le32(1234567), std::string(reinterpret_cast<char*>(header) + 40, 4));
}

TEST(WAVHeader, SizesThatDoNotFitAreCutNotWrapped) {
    unsigned char header[WAVHeader::kSize];
    // 4 GiB plus 16 bytes: plain truncation to 32 bits would leave a size of 16. The RIFF size is
    // held at the largest 32-bit value instead and the data size 36 below it, so the two fields
    // still agree with each other.
    WAVHeader::build(header, 0x1'0000'0010LL);
    EXPECT_EQ(le32(0xFFFFFFFF), std::string(reinterpret_cast<char*>(header) + 4, 4));
    EXPECT_EQ(le32(0xFFFFFFFF - 36), std::string(reinterpret_cast<char*>(header) + 40, 4));
}

// --- WAV reader ---

std::string wavHeader(int format, int channels, uint32_t rate, uint32_t byteRate, int blockAlign,
                      uint32_t dataSize) {
    // No samples follow, so dataSize is only what the header claims. The sum is unsigned 32-bit
    // and wraps: 0xFFFFFFF0 + 36 gives 20 in the RIFF size, while the data size stays as passed.
    // Bits per sample are 16 whatever the other values say.
    return "RIFF" + le32(dataSize + 36) + "WAVE" + "fmt " + le32(16) + le16(format) + le16(channels) +
           le32(rate) + le32(byteRate) + le16(blockAlign) + le16(16) + "data" + le32(dataSize);
}

struct WAVCase {
    const char* name;
    int channels;
    uint32_t rate;
    uint32_t byteRate;
    int blockAlign;
    uint32_t dataSize;
    // Whole seconds, rounded down: 176400 * 3 + 5 bytes at 176400 bytes per second are 3.
    long long seconds;
    // Does not depend on byteRate: the case with a byte rate of 0 still counts as CD audio. The
    // other rate, the single channel and the block of 2 bytes each rule it out.
    bool cdAudio;
};

class WAVReader : public AudioReaders, public testing::WithParamInterface<WAVCase> {};

TEST_P(WAVReader, ReadsTheCanonicalHeader) {
    const WAVCase& c = GetParam();
    // The path string is a temporary that lives until the end of this statement, so the pointer
    // from c_str() is valid for the whole call.
    WAVInfo info =
        readWAVInfo(file(wavHeader(1, c.channels, c.rate, c.byteRate, c.blockAlign, c.dataSize)).c_str());
    EXPECT_EQ(1, info.format);
    EXPECT_EQ(c.channels, info.channels);
    EXPECT_EQ(static_cast<int>(c.rate), info.sampleRate);
    EXPECT_EQ(static_cast<int>(c.byteRate), info.byteRate);
    EXPECT_EQ(c.blockAlign, info.blockAlign);
    // For the HugeData case the cast gives -16.
    EXPECT_EQ(static_cast<int>(c.dataSize), info.dataSize);
    // The length must still be worked out from the unsigned size: 0xFFFFFFF0 / 176400 is 24347
    // seconds, where -16 would give 0. A byte rate of 0 has to give 0 seconds, not a division by
    // zero.
    EXPECT_EQ(c.seconds, info.playingSeconds());
    EXPECT_EQ(c.cdAudio, info.isCDAudio());
}

// The last argument names each test after its case. GoogleTest accepts only letters, digits and
// underscores there, and the names must differ within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, WAVReader,
                         testing::Values(WAVCase{"CDAudio", 2, 44100, 176400, 4, 176400 * 3 + 5, 3, true},
                                         WAVCase{"Rate48000", 2, 48000, 192000, 4, 192000, 1, false},
                                         WAVCase{"Mono", 1, 44100, 88200, 2, 88200 * 2, 2, false},
                                         WAVCase{"EightBitStereo", 2, 44100, 88200, 2, 88200, 1, false},
                                         WAVCase{"NoChannels", 0, 44100, 0, 0, 1000, 0, false},
                                         WAVCase{"ByteRateZero", 2, 44100, 0, 4, 176400, 0, true},
                                         // Sizes are unsigned 32-bit numbers in the file.
                                         WAVCase{"HugeData", 2, 44100, 176400, 4, 0xFFFFFFF0u,
                                                 0xFFFFFFF0u / 176400, true}),
                         [](const testing::TestParamInfo<WAVCase>& info) { return info.param.name; });

// The first content is one byte short of the 44-byte header; the next ones break one tag each. A
// header that is well formed but has a format other than 1 gets a message of its own.
TEST_F(AudioReaders, WAVFailures) {
    std::string good = wavHeader(1, 2, 44100, 176400, 4, 0);
    std::string missing = scratch / "missing.wav";
    struct {
        std::string content;
        const char* message;
    } cases[] = {
        {good.substr(0, 43), "is not a WAV"},
        {"", "is not a WAV"},
        {"RIFX" + good.substr(4), "is not a WAV"},
        {good.substr(0, 8) + "AVI " + good.substr(12), "is not a WAV"},
        {wavHeader(3, 2, 44100, 352800, 8, 0), "has an invalid format"},  // floating point
    };
    for (auto& c : cases)
        EXPECT_EQ(c.message, zaftest::thrownMessage([&] { readWAVInfo(file(c.content).c_str()); }));
    EXPECT_EQ("Cannot open " + missing, zaftest::thrownMessage([&] { readWAVInfo(missing.c_str()); }));
}

// --- MP3 reader ---

struct MP3Case {
    const char* name;
    std::string content;
    // headerOffset counts from the start of the file, with junk or a tag included. "junk" and the
    // two bytes of a false sync give 6; a 10-byte ID3v2 header with a body of 10 gives 20. The
    // bitrate is in kbit/s.
    int headerOffset, version, layer, bitrate, sampleRate, channels;
};

class MP3Reader : public AudioReaders, public testing::WithParamInterface<MP3Case> {};

TEST_P(MP3Reader, FindsTheFirstFrameHeader) {
    const MP3Case& c = GetParam();
    // The filler holds no 0xFF, so it cannot add a second sync, and it gives the file enough
    // length for a playing time.
    std::string content = c.content + std::string(4000, '\x55');
    MP3Info info = readMP3Info(file(content).c_str());
    EXPECT_EQ(c.headerOffset, info.headerOffset);
    EXPECT_EQ(c.version, info.version);
    EXPECT_EQ(c.layer, info.layer);
    EXPECT_EQ(c.bitrate, info.bitrate);
    // 1 kbit/s is 1000 bits, or 125 bytes, per second.
    EXPECT_EQ(c.bitrate * 125, info.bytesPerSecond);
    EXPECT_EQ(c.sampleRate, info.sampleRate);
    EXPECT_EQ(c.channels, info.channels);
    EXPECT_EQ(static_cast<int>(content.size()), info.fileSize);
    // The time comes from the whole file, not only from the bytes after the header: 4004 bytes at
    // 8 kbit/s are 4004 / 1000, so 4 seconds.
    EXPECT_EQ(static_cast<int>(content.size()) / (c.bitrate * 125), info.playingSeconds());
}

// In the third byte the upper four bits are the bitrate index and the next two the sample rate
// index: 0x90 means 128 kbit/s and 44100 Hz, while 0x9C has the reserved rate and gives -1. Top
// bits 11 in the fourth byte mean one channel. A reserved layer or rate does not make the scan go
// on, unlike bitrate index 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, MP3Reader,
    testing::Values(
        // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, single channel.
        MP3Case{"Mpeg1Layer3", bytes({0xFF, 0xFB, 0x90, 0xC0}), 0, 1, 3, 128, 44100, 1},
        // Other bytes first; a 0xFF whose next byte is below 0xF0 counts 2.
        MP3Case{"JunkBefore", "junk" + bytes({0xFF, 0x12, 0xFF, 0xFB, 0x90, 0x40}), 6, 1, 3, 128, 44100, 2},
        // Bitrate index 15 is no header: its three bytes are counted and the scan goes on.
        MP3Case{"BitrateIndex15", bytes({0xFF, 0xFB, 0xF0, 0xFF, 0xFB, 0x90, 0x00}), 3, 1, 3, 128, 44100, 2},
        // Free format counts as 1 kbit/s, 125 bytes per second.
        MP3Case{"FreeFormat", bytes({0xFF, 0xFB, 0x00, 0x00}), 0, 1, 3, 1, 44100, 2},
        MP3Case{"Mpeg1Layer1", bytes({0xFF, 0xFF, 0xE4, 0x80}), 0, 1, 1, 448, 48000, 2},
        MP3Case{"Mpeg1Layer2", bytes({0xFF, 0xFD, 0x18, 0x00}), 0, 1, 2, 32, 32000, 2},
        MP3Case{"Mpeg2Layer1", bytes({0xFF, 0xF7, 0xE0, 0xC0}), 0, 2, 1, 256, 22050, 1},
        MP3Case{"Mpeg2Layer2", bytes({0xFF, 0xF5, 0xE4, 0x00}), 0, 2, 2, 160, 24000, 2},
        MP3Case{"Mpeg2Layer3", bytes({0xFF, 0xF3, 0x18, 0x00}), 0, 2, 3, 8, 16000, 2},
        MP3Case{"ReservedLayer", bytes({0xFF, 0xF9, 0x90, 0x00}), 0, 1, 0, 128, 44100, 2},
        MP3Case{"ReservedRate", bytes({0xFF, 0xFB, 0x9C, 0x00}), 0, 1, 3, 128, -1, 2},
        // An ID3v2 tag is skipped whole: the byte order mark 0xFF 0xFE of its text is no frame.
        MP3Case{"ID3v2Tag",
                "ID3" + bytes({3, 0, 0, 0, 0, 0, 10, 'T', 'I', 'T', '2', 0xFF, 0xFE, 0x54, 0, 0, 0}) +
                    bytes({0xFF, 0xFB, 0x90, 0x00}),
                20, 1, 3, 128, 44100, 2}),
    [](const testing::TestParamInfo<MP3Case>& info) { return info.param.name; });

TEST_F(AudioReaders, MP3Files) {
    // lame 3.100: 0.3 s of two tones, 32 kbit/s MPEG-1 with an ID3v2 tag (121 bytes, UTF-16 texts).
    MP3Info stereo = readMP3Info(zaftest::fixture("audio/stereo44-id3.mp3").c_str());
    EXPECT_EQ(121, stereo.headerOffset);
    EXPECT_EQ(1, stereo.version);
    EXPECT_EQ(3, stereo.layer);
    EXPECT_EQ(32, stereo.bitrate);
    EXPECT_EQ(44100, stereo.sampleRate);
    EXPECT_EQ(2, stereo.channels);
    EXPECT_EQ(1479, stereo.fileSize);
    // 1479 bytes at 4000 bytes per second are less than a second.
    EXPECT_EQ(0, stereo.playingSeconds());

    MP3Info mono = readMP3Info(zaftest::fixture("audio/mono22.mp3").c_str());
    EXPECT_EQ(0, mono.headerOffset);
    EXPECT_EQ(2, mono.version);
    EXPECT_EQ(3, mono.layer);
    EXPECT_EQ(16, mono.bitrate);
    EXPECT_EQ(22050, mono.sampleRate);
    EXPECT_EQ(1, mono.channels);
    EXPECT_EQ(2000, mono.bytesPerSecond);
}

TEST_F(AudioReaders, MP3Failures) {
    std::string missing = scratch / "missing.mp3";
    // Tag sizes have seven bits per byte, so 0x7F, 0x7F means 127 * 128 + 127 = 16383 bytes. The
    // good frame header behind that tag must not be found, since it lies inside the claimed size.
    const std::string notMP3[] = {
        "",
        "plain text without any frame sync",
        bytes({0xFF, 0xFB, 0x90}),              // the file ends inside the header
        bytes({0xFF, 0xE2, 0x90, 0x00, 0x41}),  // MPEG 2.5: an 11-bit sync only
        bytes({0xFF, 0xFB, 0xF0}),
        // A tag that claims more than the file holds.
        "ID3" + bytes({3, 0, 0, 0, 0, 0x7F, 0x7F}) + bytes({0xFF, 0xFB, 0x90, 0x00}),
    };
    for (const std::string& content : notMP3)
        EXPECT_EQ("is not a MP3", zaftest::thrownMessage([&] { readMP3Info(file(content).c_str()); }))
            << content;
    EXPECT_EQ("Cannot open " + missing, zaftest::thrownMessage([&] { readMP3Info(missing.c_str()); }));
}

// --- Ogg reader ---

// The 14 bytes of a page header the reader looks at, and the rest of a 27-byte page header.
std::string page(int type, uint64_t granule) {
    // The zero byte is written with a count because a "\0" literal would add nothing. The 13
    // filler bytes cannot be mistaken for another "OggS".
    return "OggS" + std::string(1, '\0') + std::string(1, static_cast<char>(type)) + le64(granule) +
           std::string(13, '\x11');
}

std::string identification(int32_t version, int channels, uint32_t rate) {
    // Type 0x02 marks the first page of a stream. The escape has all three octal digits, the
    // packet type 1 in front of the name. A version of -1 becomes four 0xFF bytes.
    return page(0x02, 0) + bytes({0x1E}) + "\001vorbis" + le32(static_cast<uint32_t>(version)) +
           std::string(1, static_cast<char>(channels)) + le32(rate) + std::string(15, '\x22');
}

struct OggCase {
    const char* name;
    std::string content;
    // For Vorbis this is the number of samples up to the end of the page, so dividing it by the
    // sample rate gives the seconds.
    long long granule;
    long long seconds;
};

class OggReader : public AudioReaders, public testing::WithParamInterface<OggCase> {};

TEST_P(OggReader, TakesTheGranuleOfTheLastPage) {
    const OggCase& c = GetParam();
    OggInfo info = readOggInfo(file(c.content).c_str());
    // Each case begins with kHead, so these three values are the same throughout.
    EXPECT_EQ(0, info.vorbisVersion);
    EXPECT_EQ(2, info.channels);
    EXPECT_EQ(44100, info.sampleRate);
    EXPECT_EQ(static_cast<int>(c.content.size()), info.fileSize);
    EXPECT_EQ(c.granule, info.granulePosition);
    EXPECT_EQ(c.seconds, info.playingSeconds());
}

const std::string kHead = identification(0, 2, 44100);
// Placed behind the last page, so that the page is not at the very end of the file and has to be
// searched for, yet lies well within the 16384 bytes looked at.
const std::string kAudio(1000, '\x33');

INSTANTIATE_TEST_SUITE_P(
    Cases, OggReader,
    testing::Values(
        OggCase{"LastPage", kHead + page(0, 5) + kAudio + page(0x04, 100 * 44100) + kAudio, 100 * 44100, 100},
        // Pages that neither begin nor end a stream do not count.
        OggCase{"MiddlePagesIgnored", kHead + page(0x04, 7 * 44100) + kAudio + page(0, 9 * 44100) + kAudio,
                7 * 44100, 7},
        // The last page is beyond the 16384 bytes at the end: nothing found there.
        OggCase{"NoLastPageInTheTail",
                kHead + page(0x04, 100 * 44100) + std::string(20000, '\x33') + page(0, 5), 0, 0},
        // A long file whose tail has the last page.
        OggCase{"LongFile",
                kHead + page(0x04, 3) + std::string(40000, '\x33') + page(0x04, 50 * 44100) + kAudio,
                50 * 44100, 50},
        // A page header cut off at the end of the file is not read.
        OggCase{"TruncatedLastHeader", kHead + page(0x04, 44100) + page(0x04, 99 * 44100).substr(0, 10),
                44100, 1}),
    [](const testing::TestParamInfo<OggCase>& info) { return info.param.name; });

TEST_F(AudioReaders, OggHeaderFields) {
    // Version -1 is accepted and comes back signed, while OggFailures expects version 1 to be
    // refused.
    OggInfo info = readOggInfo(file(identification(-1, 1, 0) + page(0x04, 1000)).c_str());
    EXPECT_EQ(-1, info.vorbisVersion);
    EXPECT_EQ(1, info.channels);
    EXPECT_EQ(0, info.sampleRate);
    EXPECT_EQ(1000, info.granulePosition);
    EXPECT_EQ(0, info.playingSeconds());  // no rate: no time

    // oggenc 1.4.2: 0.3 s of two tones at 44100 Hz; the last page holds the sample count.
    OggInfo real = readOggInfo(zaftest::fixture("audio/stereo44.ogg").c_str());
    EXPECT_EQ(0, real.vorbisVersion);
    EXPECT_EQ(2, real.channels);
    EXPECT_EQ(44100, real.sampleRate);
    // 13230 samples / 44100 Hz are the 0.3 seconds of the recording.
    EXPECT_EQ(13230, real.granulePosition);
    EXPECT_EQ(4962, real.fileSize);
}

TEST_F(AudioReaders, OggFailures) {
    std::string head = identification(0, 2, 44100);
    std::string missing = scratch / "missing.ogg";
    // Offset of the version field, just behind the name. From there, 2 more bytes cut the version
    // in half, 4 end before the channel count, and 7 leave two of the four bytes of the sample
    // rate.
    size_t version = head.find("vorbis") + 6;
    struct {
        std::string content;
        std::string message;
    } cases[] = {
        {"", "no Vorbis identification header"},
        {page(0x02, 0) + "vorbis without its packet type", "no Vorbis identification header"},
        {identification(1, 2, 44100), "unknown vorbis_version 1"},
        {head.substr(0, version + 2), "Unexpected end of input stream"},
        {head.substr(0, version + 4), "Unexpected end of input stream"},
        {head.substr(0, version + 7), "Unexpected end of input stream"},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.message, zaftest::thrownMessage([&] { readOggInfo(file(c.content).c_str()); }));
    // The file was never created, so opening it fails before any content is looked at, and the
    // message carries the path.
    EXPECT_EQ("Cannot open " + missing, zaftest::thrownMessage([&] { readOggInfo(missing.c_str()); }));
}

// Tags for the disc's CD-TEXT: lame's own ID3v2 tag (UTF-16 texts with a byte order mark), hand-made
// tags of the other versions and encodings, oggenc's comments, and cut or hostile tags.
TEST(AudioTags, ID3v2AndVorbisComments) {
    std::string lame = zaftest::readFile(zaftest::fixture("audio/stereo44-4s5-id3.mp3"));
    AudioTags fromLame = readID3v2Tags(reinterpret_cast<const unsigned char*>(lame.data()), lame.size());
    EXPECT_EQ(fromLame.title, "Tone");
    EXPECT_EQ(fromLame.performer, "ZAF");
    EXPECT_EQ(fromLame.album, "");

    auto frame23 = [](const std::string& id, const std::string& content) {
        std::string size(4, '\0');
        for (int i = 0; i < 4; i++) size[i] = static_cast<char>(content.size() >> (8 * (3 - i)));
        return id + size + std::string(2, '\0') + content;
    };
    auto tag = [](int version, const std::string& frames) {
        std::string size(4, '\0');
        for (int i = 0; i < 4; i++) size[i] = static_cast<char>((frames.size() >> (7 * (3 - i))) & 0x7F);
        return "ID3" + std::string(1, static_cast<char>(version)) + std::string(2, '\0') + size + frames;
    };
    struct Case {
        std::string bytes;
        const char *title, *performer, *album;
    } cases[] = {
        // Latin-1, UTF-8 and UTF-16BE texts
        {tag(3, frame23("TIT2", std::string("\0caf\xe9", 5)) + frame23("TPE1", "\x03K\xc3\xbcnstler") +
                    frame23("TALB", std::string("\x02\0A\0B", 5))),
         "caf\xc3\xa9", "K\xc3\xbcnstler", "AB"},
        // ID3v2.2: three-letter names, three-byte sizes
        {tag(2, std::string("TT2\0\0\x04\0abc", 10)), "abc", "", ""},
        // a frame claiming more than the tag holds ends the reading, a cut tag gives what it holds
        {tag(3, frame23("TIT2", std::string("\0ok", 3)) + "TPE1\x7f\xff\xff\xff\0\0\0x"), "ok", "", ""},
        {"ID3\x03", "", "", ""},
        {"not a tag at all", "", "", ""},
    };
    for (const Case& c : cases) {
        AudioTags t = readID3v2Tags(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(t.title, c.title);
        EXPECT_EQ(t.performer, c.performer);
        EXPECT_EQ(t.album, c.album);
    }

    zaftest::TempDir dir;
    std::string wav = dir.path() + "/t.wav", ogg = dir.path() + "/t.ogg";
    ASSERT_EQ(zaftest::runChild(
                  {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "0.2", "sine", "440"})
                  .exitCode,
              0);
    ASSERT_EQ(zaftest::runChild({"oggenc", "-Q", "-t", "Zweiter Titel", "-a", "K\xc3\xbcnstlerin", "-l",
                                 "Album", wav, "-o", ogg})
                  .exitCode,
              0);
    std::string oggBytes = zaftest::readFile(ogg);
    AudioTags fromOgg =
        readVorbisTags(reinterpret_cast<const unsigned char*>(oggBytes.data()), oggBytes.size());
    EXPECT_EQ(fromOgg.title, "Zweiter Titel");
    EXPECT_EQ(fromOgg.performer, "K\xc3\xbcnstlerin");
    EXPECT_EQ(fromOgg.album, "Album");
    // Cut anywhere, the comments give at most what they hold.
    for (size_t cut = 0; cut < oggBytes.size() && cut < 8192; cut += 7)
        readVorbisTags(reinterpret_cast<const unsigned char*>(oggBytes.data()), cut);
}

}  // namespace
