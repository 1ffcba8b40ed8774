#include "audio/AudioDecoders.h"

#include <strings.h>

#include "config/Config.h"
#include "core/Exception.h"
#include "tools/Process.h"

namespace {

// A decoder Process for the tool path item with its arguments; the caller owns it.
Process* decoder(const char* pathItem, const char* argumentWords) {
    std::unique_ptr<Process> process(new Process(gConfig.getActiveValue(pathItem)));
    process->addArgs(argumentWords);
    return process.release();
}

Process* mpg123() {
    return decoder("mpg123Path", gConfig.getActiveValue("mpg123Args").cStr());
}

}  // namespace

MP3ToWAV::MP3ToWAV() : AudioToWAV(mpg123()) {}

// ogg123 cannot change the rate or the channels; sox turns its WAV output, whose header tells both,
// into CD audio.
OggToWAV::OggToWAV()
    : AudioToWAV(decoder("soxPath", "-t wav - -t .raw -r 44100 -b 16 -c 2 -"),
                 decoder("ogg123Path", "-d wav -f - -q -")) {}

// sox releases since 14 know the sample size as "-b 16"; the "-w" of older ones makes them print
// their usage text on standard output instead of samples.
WAVToWAV::WAVToWAV() : AudioToWAV(decoder("soxPath", "-t .wav - -t .raw -r 44100 -b 16 -c 2 -")) {}

AudioToWAV* newAudioToWAV(const char* type) {
    if (type == nullptr) return nullptr;
    if (strcasecmp(type, "mp3") == 0) return new MP3ToWAV();
    if (strcasecmp(type, "ogg") == 0) return new OggToWAV();
    if (strcasecmp(type, "wav") == 0) return new WAVToWAV();
    return nullptr;
}
