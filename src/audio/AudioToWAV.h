// Turns an uploaded audio track into CD audio while it streams in: a decoder child (mpg123,
// ogg123 or sox, see AudioDecoders.h) reads the upload on its standard input and writes raw
// 16-bit stereo samples at 44100 Hz on its standard output (the decoder may be fed by a first
// child whose standard output is its standard input: ogg123 into sox); nextBlock hands those back in blocks
// for the track file, and writeHeader finally puts the WAV header in front of them.
//
//     converter->setInput(stream);            // for each uploaded chunk of n bytes
//     converter->addInput(n);
//     const char* block;
//     while (int length = converter->nextBlock(block)) append(block, length);
//     ...
//     converter->inputComplete();             // the track is complete
//     while (int length = converter->nextBlock(block)) append(block, length);
//     converter->writeHeader(trackFile);
//
// The first block handed out begins with WAVHeader::kSize reserved bytes (zeros) that
// writeHeader overwrites later, so the track file is written in one pass: header space, then
// samples. Blocks of kBufferSize bytes come out as soon as they are full; the last, shorter one
// only after inputComplete, once the decoder has ended. Nothing beyond the two kBufferSize
// buffers is held in memory.
//
// Both pipes are used without blocking, so a full pipe in one direction never stops the other.
// The decoder's output pipe holds up to 1 MiB: when a chunk's bytes have all been taken, output of
// its last part may still be on its way and is counted with the next chunk or at the end.
// The children's standard errors have pipes of their own that are drained as well (their first
// lines are logged at level 3), so a chatty decoder cannot stall on them. A decoder that neither takes
// input nor gives output for the time-out (kDefaultTimeoutSeconds) is ended: nextBlock then
// fails with "converter timeout" after skipping the rest of the chunk. SIGPIPE from a decoder
// that stopped reading is kept from the process while nextBlock runs.
//
// Failures of nextBlock (heap Exception*):
//   "unexpected end of inStream"  - the upload stream ended while bytes of the chunk were due;
//   "unexpected end of converter" - the decoder ended before it had taken the whole upload; the
//                                   rest of the chunk has been skipped on the stream, so the
//                                   connection stays in step with the client;
//   "converter timeout"           - see above; the rest of the chunk has been skipped too.
// After any of them no bytes of the chunk are due any more: further calls drain what the
// decoder still gives and then return 0, so the caller can always drain until 0.
//
// Ownership and threads: the session owns the object from opening the track to closing it and
// uses it from its connection's thread only. The object owns the decoder Processes; destroying it
// ends them (SIGTERM, then waiting). The input stream is not owned.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class InputStream;
class Process;

class AudioToWAV {
  public:
    // Decoders write about a frame (4.6 KiB) at a time: gathering 64 KiB before a block goes to the
    // track file takes far fewer writes.
    static constexpr int kBufferSize = 65536;
    static constexpr int kDefaultTimeoutSeconds = 120;

    enum State { Feeding = 0, InputComplete = 1, InputClosed = 2, OutputEnded = 3 };

    // Takes ownership of an unstarted decoder (and of an unstarted feeder whose output the decoder
    // reads, when given) and starts them (no working directory, standard error apart). A failed
    // start deletes both and passes Process's exception on.
    explicit AudioToWAV(Process* decoder, Process* feeder = nullptr);
    virtual ~AudioToWAV();
    AudioToWAV(const AudioToWAV&) = delete;
    AudioToWAV& operator=(const AudioToWAV&) = delete;

    // Where the following bytes of the upload are read from.
    void setInput(InputStream* stream) { input = stream; }
    // count more bytes of the upload are to be read from the input (the session's chunks are
    // counted in 64 bits).
    void addInput(long long count);
    // No more upload bytes will come.
    void inputComplete();

    // The next block of decoder output in block (this object's buffer, valid until the next
    // call) and its length. 0 while Feeding: the chunk has been taken and more input is needed;
    // 0 after inputComplete: the track is finished. Failures as listed above.
    int nextBlock(const char*& block);

    // Seeks file to its start, writes the 44-byte WAV header for the samples received so far and
    // flushes it. False (logged at level 1) when that fails; the samples are left as they are.
    bool writeHeader(FILE* file);

    State getState() const { return state; }
    // The first bytes of the upload (at most kHeadBytes), where a file's tags lie (AudioTags).
    static constexpr size_t kHeadBytes = 65536;
    const std::string& uploadHead() const { return head; }
    // Decoder output received so far, without the reserved header bytes.
    long long getDataBytes() const { return dataBytes; }
    // Bytes of the current chunk not yet taken from the input.
    long long getRemaining() const { return remaining; }
    int decoderPid() const;
    // For tests: the time-out in seconds of one wait for the decoder.
    void setTimeoutSeconds(int seconds) { timeoutSeconds = seconds; }

  private:
    void waitForDecoder();
    void readDecoder();
    void readUpload();
    void writeDecoder();
    // What one child says on its standard error.
    struct Complaints {
        bool open = true;
        int logged = 0;
        int length = 0;
        char line[256];
    };
    void drainStderr(Process* child, Complaints& complaints);
    void drainAllStderr();
    void logStderrLine(Process* child, Complaints& complaints);
    // The child the upload goes to: the feeder when there is one.
    Process* inputSide() const { return feeder != nullptr ? feeder.get() : converter.get(); }
    int finish();
    // Reads and drops the bytes of the chunk still due; afterwards none are.
    void skipRemaining();

    InputStream* input = nullptr;
    std::string head;
    // Declared in this order so that the decoder goes before the feeder that writes into it.
    std::unique_ptr<Process> feeder;
    std::unique_ptr<Process> converter;
    long long remaining = 0;
    int feedPos = 0;
    int feedLen = 0;
    int outLen;
    long long dataBytes = 0;
    State state = Feeding;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    Complaints decoderComplaints;
    Complaints feederComplaints;
    char feedBuffer[kBufferSize];
    char outBuffer[kBufferSize] = {};
};
