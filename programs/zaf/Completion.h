// Shell completion for zaf, made from the same tables the parser and the help use (the subcommands
// and their options, the medium words), so that what the shell offers cannot drift from what zaf
// takes. "zaf completion bash|zsh" prints a script; the build installs both.
//
// The scripts complete subcommands, options (the global ones everywhere), the medium words after
// --medium, files after the options that take one and in place of arguments, and the writer numbers
// after --writer, which they ask the server for ("zaf --json status", with the --server of the
// command line) when the person presses Tab. Pure functions.
#pragma once

#include <string>

namespace zaf {

std::string bashCompletion();
std::string zshCompletion();

}  // namespace zaf
