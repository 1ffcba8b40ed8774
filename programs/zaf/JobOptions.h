// The job options zaf sets on the server (the protocol's "set" commands) from its command line, and the
// checks of the command line against the features the server announced in its greeting, so that a
// job the server would refuse is refused before anything is uploaded.
//
// "newSession" resets the options, so they are sent after it. Above protocol 1 the server's own
// defaults leave the disc open and switch Joliet and Rock Ridge off; zaf's defaults are a closed disc
// (--multi leaves it open) with Joliet and Rock Ridge (--no-joliet, --no-rock-ridge).
#pragma once

#include <string>
#include <vector>

#include "Arguments.h"

namespace zaf {

class Connection;
class Features;
struct Plan;

struct OptionCommand {
    std::string word;
    std::vector<std::string> args;
};

enum class OptionUse { Burn, Image, Copy, Blank };

// Throws UsageError for values that are wrong whatever the server (a copy count of 0, a volume ID
// over 32 characters, contradicting flags).
std::vector<OptionCommand> jobOptionCommands(const ParsedArguments& args, OptionUse use, bool audio);

// Throws ServerError naming the server's limit (copies, size, audio, MP3/Ogg, verification, copying).
void checkFeatures(const ParsedArguments& args, OptionUse use, const Plan* plan, const Features& features);

// Sends each command; an "ERR" throws ServerError with the command and the server's text.
void sendOptions(Connection& connection, const std::vector<OptionCommand>& commands);

}  // namespace zaf
