// The CD-TEXT of an audio CD: cdrecord writes it from each track's ".inf" file (with -text and
// -useinfo). Before the burn, every audio track's ".inf" is completed from the tags its upload
// carried (spool/TrackTags): the title and performer of the track, the album and its performer for
// the disc. What the client sent in a ".inf" of its own ("putTrack inf") stays and wins.
//
//     Tracktitle=	'Tone'
//     Performer=	'ZAF'
//     Albumtitle=	'Test tones'
//     Albumperformer=	'ZAF'
//
// Called by the connection's thread before the copies start, so the files are written once.
// A file that cannot be written is logged and left as it is.
#pragma once

#include <map>
#include <string>
#include <vector>

// The ".inf" text of fields (in cdrecord's form, values quoted); keys in the order given.
std::string infText(const std::vector<std::pair<std::string, std::string>>& fields);
// The key=value fields of an ".inf" text, quotes taken off.
std::map<std::string, std::string> parseInf(const std::string& text);

// Completes the ".inf" files of the ".wav" tracks of sessionDir; true when at least one track then
// has one (the burn asks cdrecord for CD-TEXT).
bool prepareTrackInfo(const char* sessionDir, const std::vector<std::string>& tracks);
