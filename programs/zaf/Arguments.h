// Command-line parsing for zaf: long options ("--speed 8", "--speed=8"), short ones ("-o FILE",
// "-oFILE"), flags, repeated options, "--" ending the options, and the words in between.
//
// Each subcommand describes its options in a table of OptionSpecs; the same table prints the help
// text, so that what the parser takes and what the help says cannot drift apart. A word that is not
// an option of the table, a missing value or a value given to a flag throws UsageError, which main
// turns into exit status 2.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zaf {

class UsageError : public std::runtime_error {
  public:
    explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

struct OptionSpec {
    const char* name;       // long name without "--"
    char shortName;         // 0 when there is none
    const char* valueName;  // "N", "FILE", ...; nullptr for a flag
    const char* help;
};

class ParsedArguments {
  public:
    bool has(const std::string& name) const { return values_.count(name) > 0; }
    // The last value given for the option, or fallback.
    std::string value(const std::string& name, const std::string& fallback = "") const;
    // Every value of a repeated option, in order.
    std::vector<std::string> values(const std::string& name) const;
    // The value as a whole number from least to most; throws UsageError naming the option otherwise.
    long long number(const std::string& name, long long fallback, long long least, long long most) const;
    const std::vector<std::string>& words() const { return words_; }

    void add(const std::string& name, const std::string& value) { values_[name].push_back(value); }
    void addWord(const std::string& word) { words_.push_back(word); }

  private:
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> words_;
};

// Parses args against specs. With stopAtWord the parse ends before the first word (the subcommand),
// whose index is then returned; otherwise every word is collected and args.size() returned.
size_t parseArguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                      ParsedArguments& into, bool stopAtWord = false);

// The option lines of a help text: "  -o, --output FILE  text", aligned.
std::string optionHelp(const std::vector<OptionSpec>& specs);

// A size with an optional K, M or G suffix (powers of 1024); throws UsageError naming what.
long long parseSize(const std::string& text, const std::string& what);

}  // namespace zaf
