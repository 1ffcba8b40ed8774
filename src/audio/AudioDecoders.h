// The three converters of uploaded audio tracks, which differ only in the decoder they start:
//
//   MP3ToWAV  "mp3"  the mpg123Path item with the words of the mpg123Args item
//                    (default "-q -r 44100 -s --stereo -")
//   OggToWAV  "ogg"  the ogg123Path item with "-d wav -f - -q -", its output read by the soxPath
//                    item with "-t wav - -t .raw -r 44100 -b 16 -c 2 -"
//   WAVToWAV  "wav"  the soxPath item with "-t .wav - -t .raw -r 44100 -b 16 -c 2 -"
//
// All three are asked for 16-bit stereo samples at 44100 Hz, what the track's header declares;
// ogg123 itself writes the stream's own rate and channels, which sox converts.
//
// Construction reads the items at that moment (a missing or wrongly typed item throws the
// configuration store's lookup error) and starts the decoder; a failed start throws Process's
// exception. Ownership and threads as for AudioToWAV.
#pragma once

#include "audio/AudioToWAV.h"

class MP3ToWAV : public AudioToWAV {
  public:
    MP3ToWAV();
};

class OggToWAV : public AudioToWAV {
  public:
    OggToWAV();
};

class WAVToWAV : public AudioToWAV {
  public:
    WAVToWAV();
};

// The converter for an upload type ("mp3", "ogg" or "wav", any letter case), or NULL for any
// other type. The caller owns it.
AudioToWAV* newAudioToWAV(const char* type);
