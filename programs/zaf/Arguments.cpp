/*
 * Turns argument strings into values stored under long option names, prints the help for the same
 * table, and converts text into bounded numbers and sizes. parseArguments looks each option up in
 * the caller's table and adds to the ParsedArguments it is handed, which value, values and number
 * read later. A bad option or a missing value is thrown while parsing, but a bad number only when
 * number is called for it. number and parseSize both rest on wholeNumber.
 */
#include "Arguments.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zaf {

namespace {

const OptionSpec* findLong(const std::vector<OptionSpec>& specs, const std::string& name) {
    for (const OptionSpec& s : specs)
        if (name == s.name) return &s;
    return nullptr;
}

const OptionSpec* findShort(const std::vector<OptionSpec>& specs, char c) {
    for (const OptionSpec& s : specs)
        if (s.shortName != 0 && s.shortName == c) return &s;
    return nullptr;
}

// Sets out only on success. errno is cleared first because strtoll reports overflow through it and
// never resets it. Trailing text fails ("8x"), while leading blanks and a sign pass, as strtoll
// allows them.
bool wholeNumber(const std::string& text, long long& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    out = v;
    return true;
}

}  // namespace

// A flag is stored with an empty value, so asking for a flag that was given returns "" and not the
// fallback; use has for flags.
std::string ParsedArguments::value(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    return it == values_.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> ParsedArguments::values(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>() : it->second;
}

long long ParsedArguments::number(const std::string& name, long long fallback, long long least,
                                  long long most) const {
    // The fallback is returned as it is, without the range check.
    if (!has(name)) return fallback;
    long long v;
    std::string text = value(name);
    if (!wholeNumber(text, v) || v < least || v > most)
        throw UsageError("--" + name + " takes a whole number from " + std::to_string(least) + " to " +
                         std::to_string(most) + ", not \"" + text + "\"");
    return v;
}

size_t parseArguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                      ParsedArguments& into, bool stopAtWord) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" counts as a word, not as an option.
        if (optionsEnded || a == "-" || a.size() < 2 || a[0] != '-') {
            if (stopAtWord) return i;
            into.addWord(a);
            continue;
        }
        if (a == "--") {
            // The index returned is that of the word after "--", or args.size() when nothing
            // follows.
            if (stopAtWord) return i + 1 < args.size() ? i + 1 : args.size();
            optionsEnded = true;
            continue;
        }
        if (a[1] == '-') {
            std::string name = a.substr(2);
            std::string value;
            bool inlineValue = false;
            // Only the first "=" splits, so "--link=a=b" gives the name "link" and the value
            // "a=b".
            size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
                inlineValue = true;
            }
            const OptionSpec* spec = findLong(specs, name);
            if (spec == nullptr) throw UsageError("unknown option --" + name);
            if (spec->valueName == nullptr) {
                if (inlineValue) throw UsageError("--" + name + " takes no value");
                into.add(name, "");
                continue;
            }
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    throw UsageError("--" + name + " needs a value (" + spec->valueName + ")");
                // The next argument is taken whatever it looks like, even with a leading dash, and
                // the loop skips it.
                value = args[++i];
            }
            into.add(name, value);
            continue;
        }
        // One or more short options: "-v", "-oFILE", "-o FILE".
        for (size_t k = 1; k < a.size(); ++k) {
            const OptionSpec* spec = findShort(specs, a[k]);
            if (spec == nullptr) throw UsageError(std::string("unknown option -") + a[k]);
            if (spec->valueName == nullptr) {
                // Stored under the long name, so that callers look up one name for both spellings.
                into.add(spec->name, "");
                continue;
            }
            // The rest of the cluster is the value: with a flag v and a valued o, "-voFILE" sets v
            // and gives o "FILE". Hence the break below, which keeps "FILE" from being read as
            // more options.
            std::string value = a.substr(k + 1);
            if (value.empty()) {
                if (i + 1 >= args.size())
                    throw UsageError(std::string("-") + a[k] + " needs a value (" + spec->valueName + ")");
                value = args[++i];
            }
            into.add(spec->name, value);
            break;
        }
    }
    return args.size();
}

std::string optionHelp(const std::vector<OptionSpec>& specs) {
    std::vector<std::string> heads;
    size_t width = 0;
    for (const OptionSpec& s : specs) {
        std::string head = s.shortName != 0 ? std::string("-") + s.shortName + ", " : "    ";
        head += std::string("--") + s.name;
        if (s.valueName != nullptr) head += std::string(" ") + s.valueName;
        width = std::max(width, head.size());
        heads.push_back(head);
    }
    // The text column is capped so that one long head does not push all texts to the right; a head
    // longer than 28 gets its text on the next line.
    width = std::min<size_t>(width, 28);
    std::string text;
    for (size_t i = 0; i < specs.size(); ++i) {
        std::string line = "  " + heads[i];
        if (heads[i].size() > width)
            line += "\n" + std::string(width + 4, ' ');
        else
            line += std::string(width - heads[i].size() + 2, ' ');
        // Continuation lines of the help text line up with its first line.
        std::string help = specs[i].help;
        size_t at = 0;
        while ((at = help.find('\n', at)) != std::string::npos) {
            help.insert(at + 1, std::string(width + 4, ' '));
            // Steps over the newline and the width + 4 blanks just inserted; with a width of 28
            // that is 33 characters.
            at += width + 5;
        }
        text += line + help + "\n";
    }
    return text;
}

long long parseSize(const std::string& text, const std::string& what) {
    if (text.empty()) throw UsageError(what + " needs a size");
    std::string digits = text;
    long long factor = 1;
    char last = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
    if (last == 'K' || last == 'M' || last == 'G') {
        factor = last == 'K' ? 1024LL : last == 'M' ? 1024LL * 1024 : 1024LL * 1024 * 1024;
        digits.pop_back();
    }
    long long v;
    // The limit is divided before anything is multiplied, so the product cannot overflow. "64K"
    // gives 64 * 1024 = 65536; "K" alone leaves no digits and is refused.
    if (!wholeNumber(digits, v) || v < 0 || v > LLONG_MAX / factor)
        throw UsageError(what + " takes a size such as 4096, 64K or 1M, not \"" + text + "\"");
    return v * factor;
}

}  // namespace zaf
