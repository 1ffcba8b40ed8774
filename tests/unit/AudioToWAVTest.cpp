// The streaming converter's mechanics with stand-in decoders whose output is known: /bin/cat
// (output = input), /bin/true (nothing), head (stops reading early), sleep (stuck), and a shell
// that floods standard error. The track file is written as the session writes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestLogSettings.h"
#include "audio/AudioToWAV.h"
#include "audio/WAVHeader.h"
#include "core/Exception.h"
#include "core/InputStream.h"
#include "core/Log.h"
#include "core/String.h"
#include "tools/Process.h"

namespace {

TestLogSettings gSettings;

Process* tool(std::vector<const char*> argv) {
    Process* p = new Process(argv[0]);
    for (size_t i = 1; i < argv.size(); i++) p->addArg("%s", argv[i]);
    return p;
}

std::string pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; i++) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

uint32_t le32At(const std::string& text, size_t at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

class AudioToWAVTest : public testing::Test {
  protected:
    void SetUp() override {
        gSettings.dir = scratch.path();
        gLog.setSettings(&gSettings);
        gLog.init(false);
        track = fopen((scratch / "track.wav").c_str(), "w+b");
        ASSERT_NE(nullptr, track);
    }
    void TearDown() override {
        if (track) fclose(track);
        delete upload;
        if (uploadFd >= 0) close(uploadFd);
    }

    // The upload arrives on a descriptor, as from a connection: the bytes, then the end.
    InputStream& stream(const std::string& bytes) {
        zaftest::writeFile(scratch / "upload", bytes);
        uploadFd = open((scratch / "upload").c_str(), O_RDONLY);
        upload = new InputStream(uploadFd, 16384);
        return *upload;
    }

    // Appends every block up to the next 0, as the session does; the lengths go to blocks.
    void takeBlocks(AudioToWAV& converter) {
        const char* block = nullptr;
        while (int length = converter.nextBlock(block)) {
            ASSERT_GT(length, 0);
            ASSERT_LE(length, AudioToWAV::kBufferSize);
            blocks.push_back(length);
            ASSERT_EQ(static_cast<size_t>(length), fwrite(block, 1, length, track));
        }
    }

    // One chunk of count bytes from the stream.
    void chunk(AudioToWAV& converter, InputStream& in, int count) {
        converter.setInput(&in);
        converter.addInput(count);
        takeBlocks(converter);
        EXPECT_EQ(0, converter.getRemaining());
    }

    // The end of the track: the rest of the output, then the header.
    std::string finish(AudioToWAV& converter) {
        converter.inputComplete();
        takeBlocks(converter);
        EXPECT_EQ(AudioToWAV::OutputEnded, converter.getState());
        EXPECT_TRUE(converter.writeHeader(track));
        fclose(track);
        track = nullptr;
        return zaftest::readFile(scratch / "track.wav");
    }

    std::string failure(AudioToWAV& converter) {
        const char* block;
        try {
            while (converter.nextBlock(block) > 0) {
            }
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            return e->getMessage();
        }
        return "";
    }

    std::string log() { return zaftest::readFile(scratch / "log"); }

    zaftest::TempDir scratch;
    FILE* track = nullptr;
    InputStream* upload = nullptr;
    int uploadFd = -1;
    std::vector<int> blocks;
};

// Chunk sizes of one upload, and what the track file must hold.
struct ChunkCase {
    const char* name;
    std::vector<int> chunks;
};

class AudioToWAVChunks : public AudioToWAVTest, public testing::WithParamInterface<ChunkCase> {};

TEST_P(AudioToWAVChunks, PassesEveryByteInFullBlocksBehindTheHeader) {
    size_t total = 0;
    for (int n : GetParam().chunks) total += n;
    std::string data = pattern(total);
    InputStream& in = stream(data);
    AudioToWAV converter(tool({"/bin/cat"}));
    for (int n : GetParam().chunks) {
        chunk(converter, in, n);
        EXPECT_EQ(AudioToWAV::Feeding, converter.getState());
    }
    std::string file = finish(converter);

    ASSERT_EQ(WAVHeader::kSize + total, file.size());
    unsigned char header[WAVHeader::kSize];
    WAVHeader::build(header, static_cast<long long>(total));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), sizeof header), file.substr(0, WAVHeader::kSize));
    EXPECT_EQ(data, file.substr(WAVHeader::kSize));
    EXPECT_EQ(static_cast<long long>(total), converter.getDataBytes());
    // Every block but the last is full; the last one comes only at the end of the track.
    for (size_t i = 0; i + 1 < blocks.size(); i++) EXPECT_EQ(AudioToWAV::kBufferSize, blocks[i]) << i;
    EXPECT_EQ((WAVHeader::kSize + total + AudioToWAV::kBufferSize - 1) / AudioToWAV::kBufferSize,
              blocks.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioToWAVChunks,
                         testing::Values(ChunkCase{"NoData", {}}, ChunkCase{"OneByte", {1}},
                                         // 44 reserved bytes and 4052 bytes of data fill the first block.
                                         ChunkCase{"FirstBlockExactly", {4052}},
                                         ChunkCase{"MultipleOf4096", {4096, 8192}},
                                         ChunkCase{"OddChunks", {1, 4095, 3, 9000, 0, 70001}},
                                         // More than the pipes hold: both directions must keep moving.
                                         ChunkCase{"LargeChunk", {300000}}),
                         [](const testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

TEST_F(AudioToWAVTest, FirstBlockStartsWithTheReservedBytes) {
    // More than one block, the header's room included.
    const int size = AudioToWAV::kBufferSize + 904;
    InputStream& in = stream(pattern(size));
    AudioToWAV converter(tool({"/bin/cat"}));
    converter.setInput(&in);
    converter.addInput(size);
    const char* block = nullptr;
    // A chunk can be taken before the decoder gave anything; the first block then comes later.
    int length = converter.nextBlock(block);
    if (length == 0) {
        converter.inputComplete();
        length = converter.nextBlock(block);
    }
    ASSERT_EQ(AudioToWAV::kBufferSize, length);
    EXPECT_EQ(std::string(WAVHeader::kSize, '\0'), std::string(block, WAVHeader::kSize));
    const int samples = AudioToWAV::kBufferSize - WAVHeader::kSize;
    EXPECT_EQ(pattern(size).substr(0, samples), std::string(block + WAVHeader::kSize, samples));
}

TEST_F(AudioToWAVTest, DecoderWithoutOutputLeavesOnlyTheHeader) {
    AudioToWAV converter(tool({"/bin/true"}));
    std::string file = finish(converter);
    ASSERT_EQ(44u, file.size());
    EXPECT_EQ(36u, le32At(file, 4));
    EXPECT_EQ(0u, le32At(file, 40));
    EXPECT_EQ(std::vector<int>{44}, blocks);
}

// The decoder ends while bytes of the chunk are still due: the rest of the chunk is skipped, so
// the next command starts at the right byte, and the track keeps what the decoder gave.
struct EarlyEndCase {
    const char* name;
    std::vector<const char*> argv;
    size_t output;
};

class AudioToWAVEarlyEnd : public AudioToWAVTest, public testing::WithParamInterface<EarlyEndCase> {};

TEST_P(AudioToWAVEarlyEnd, SkipsTheRestOfTheChunk) {
    const int size = 300000;  // more than the pipe to the decoder holds
    std::string data = pattern(size);
    InputStream& in = stream(data + "NEXT COMMAND\n" + pattern(100) + "AFTER\n");
    AudioToWAV converter(tool(GetParam().argv));
    converter.setInput(&in);
    converter.addInput(size);
    EXPECT_EQ("unexpected end of converter", failure(converter));
    EXPECT_EQ(0, converter.getRemaining());
    char line[64];
    EXPECT_STREQ("NEXT COMMAND", in.readLine(line, sizeof line));
    // A later chunk cannot reach the ended decoder either; its bytes are skipped as well.
    converter.addInput(100);
    EXPECT_EQ("unexpected end of converter", failure(converter));
    EXPECT_STREQ("AFTER", in.readLine(line, sizeof line));
    // Draining after the failure ends without a further one.
    std::string file = finish(converter);
    EXPECT_EQ(WAVHeader::kSize + GetParam().output, file.size());
    EXPECT_EQ(data.substr(0, GetParam().output), file.substr(WAVHeader::kSize));
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioToWAVEarlyEnd,
                         testing::Values(EarlyEndCase{"ReadsNothing", {"/bin/true"}, 0},
                                         EarlyEndCase{
                                             "StopsAfter10Bytes", {"/usr/bin/head", "-c", "10"}, 10}),
                         [](const testing::TestParamInfo<EarlyEndCase>& info) { return info.param.name; });

TEST_F(AudioToWAVTest, UploadEndingEarlyFailsTheChunk) {
    std::string data = pattern(6000);
    InputStream& in = stream(data);
    AudioToWAV converter(tool({"/bin/cat"}));
    converter.setInput(&in);
    converter.addInput(10000);
    EXPECT_EQ("unexpected end of inStream", failure(converter));
    EXPECT_EQ(0, converter.getRemaining());
    // What came is still converted, and the track is closed normally.
    std::string file = finish(converter);
    EXPECT_EQ(data, file.substr(WAVHeader::kSize));
    EXPECT_EQ(6000u, le32At(file, 40));
}

TEST_F(AudioToWAVTest, StuckDecoderIsEndedAfterTheTimeout) {
    const int size = 300000;  // more than the pipe to the decoder holds
    InputStream& in = stream(pattern(size) + "NEXT\n");
    AudioToWAV converter(tool({"/bin/sleep", "60"}));
    converter.setTimeoutSeconds(1);
    converter.setInput(&in);
    converter.addInput(size);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("converter timeout", failure(converter));
    char line[16];
    EXPECT_STREQ("NEXT", in.readLine(line, sizeof line));
    std::string file = finish(converter);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(44u, file.size());
    EXPECT_NE(std::string::npos, log().find("stuck for 1 seconds")) << log();
}

// A decoder that writes much more to standard error than a pipe holds before it starts on its
// input: without draining that pipe the conversion would stall for good.
TEST_F(AudioToWAVTest, ChattyDecoderDoesNotStall) {
    std::string data = pattern(20000);
    InputStream& in = stream(data);
    AudioToWAV converter(tool({"/bin/sh", "-c",
                               "i=0; while [ $i -lt 6000 ]; do echo \"warning $i: clipped\" >&2; "
                               "i=$((i+1)); done; exec cat"}));
    converter.setTimeoutSeconds(10);
    chunk(converter, in, 20000);
    std::string file = finish(converter);
    EXPECT_EQ(data, file.substr(WAVHeader::kSize));
    std::string text = log();
    EXPECT_NE(std::string::npos, text.find(": warning 0: clipped")) << text;
    EXPECT_NE(std::string::npos, text.find(": warning 19: clipped")) << text;
    EXPECT_EQ(std::string::npos, text.find(": warning 20: clipped")) << text;
}

TEST_F(AudioToWAVTest, DestroyingEndsTheDecoder) {
    int pid;
    {
        AudioToWAV converter(tool({"/bin/cat"}));
        pid = converter.decoderPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(0, kill(pid, 0));
    }
    EXPECT_EQ(-1, kill(pid, 0));
}

TEST_F(AudioToWAVTest, UnwritableHeaderIsReported) {
    AudioToWAV converter(tool({"/bin/true"}));
    FILE* readOnly = fopen((scratch / "upload-ro").c_str(), "w");
    fclose(readOnly);
    readOnly = fopen((scratch / "upload-ro").c_str(), "r");
    EXPECT_FALSE(converter.writeHeader(readOnly));
    fclose(readOnly);
    EXPECT_NE(std::string::npos, log().find("AudioToWAV::writeHeader(): cannot write")) << log();
}

}  // namespace
