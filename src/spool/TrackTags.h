// The tags (title, performer, album) of a session's converted MP3 and Ogg tracks, kept for the
// disc's CD-TEXT in "ZAFserver.tags" beside the info file: one line per track, its number and the
// three texts separated by tabs. The burn turns them into the tracks' ".inf" files.
//
// Any thread; the session's connection is the only writer. recordTrackTags logs and otherwise
// ignores a failed write (the disc then has no CD-TEXT for that track); readTrackTags gives what it
// can read.
#pragma once

#include <map>
#include <string>

#include "audio/AudioTags.h"

constexpr const char* kTrackTagsFileName = "ZAFserver.tags";

// The tags of an upload of kind ("mp3", "ogg"; anything else has none) from its first bytes.
AudioTags tagsOfUpload(const char* kind, const std::string& head);
// Adds track's tags to the session directory's file; nothing when tags are empty.
void recordTrackTags(const char* sessionDir, int track, const AudioTags& tags);
// The tags by track number; a later line for a track replaces an earlier one.
std::map<int, AudioTags> readTrackTags(const char* sessionDir);
