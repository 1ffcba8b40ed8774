/*
 * Builds the bash and zsh completion scripts as text from the option, subcommand and medium
 * tables, and prints the one asked for. The helpers turn table rows into word lists or zsh specs,
 * and the two builders join these with fixed script text. Table text lands inside quoted shell
 * code, so the quoting and separators here must fit the shell that reads them.
 */
#include "Completion.h"

#include <cstdio>
#include <vector>

#include "Commands.h"
#include "Media.h"

namespace zaf {

namespace {

// The words of the medium table as a shell offers them: "DVD+R DL" in its one-word spelling.
std::string mediumWordList() {
    std::string words;
    for (const MediumKind& m : media()) {
        std::string word = m.word;
        // Both shells split the list at blanks, so a medium of two words would be offered as two:
        // "DVD+R DL" becomes "DVD+R_DL".
        for (char& c : word)
            if (c == ' ') c = '_';
        words += (words.empty() ? "" : " ") + word;
    }
    return words;
}

// The value name must be exactly "FILE". The null test comes first because an option without a
// value has no name to build a string from.
bool takesFile(const OptionSpec& o) {
    return o.valueName != nullptr && std::string(o.valueName) == "FILE";
}

// "--name -x" of every option of the table.
std::string optionWords(const std::vector<OptionSpec>& specs) {
    std::string words;
    for (const OptionSpec& o : specs) {
        words += (words.empty() ? "" : " ") + std::string("--") + o.name;
        // A short name of 0 means that the option has only its long form.
        if (o.shortName != 0) words += std::string(" -") + o.shortName;
    }
    return words;
}

// The first line of a help text, without what zsh's option descriptions cannot hold.
std::string zshText(const char* help) {
    std::string text;
    for (const char* p = help; *p && *p != '\n'; ++p) {
        char c = *p;
        // These characters are dropped rather than escaped: brackets and colons separate the parts
        // of a spec, and the others have a meaning in shell quoting. "Speed [x]: 8" becomes "Speed
        // x 8".
        if (c == '[' || c == ']' || c == ':' || c == '\'' || c == '\\' || c == '"' || c == '`' || c == '$')
            continue;
        text += c;
    }
    return text;
}

// The zsh _arguments spec of one option.
std::string zshSpec(const OptionSpec& o) {
    std::string longName = std::string("--") + o.name;
    // With a short name the result begins '(-x --name)'{-x,--name}' and with only a long one
    // '--name. The braces stay outside the quotes so that zsh expands them into one spec per
    // spelling, and the list in parentheses keeps it from offering one spelling after the other.
    // Both forms leave a quote open, which the return closes.
    std::string names = o.shortName != 0 ? "'(-" + std::string(1, o.shortName) + " " + longName + ")'{-" +
                                               std::string(1, o.shortName) + "," + longName + "}'"
                                         : "'" + longName;
    std::string spec = names + "[" + zshText(o.help) + "]";
    if (o.valueName != nullptr) {
        std::string name = o.name;
        // A lone blank as the action tells zsh that a value is required but that there are no
        // matches to offer.
        std::string action = name == "medium"   ? "(" + mediumWordList() + ")"
                             : name == "writer" ? "_zaf_writers"
                             : takesFile(o)     ? "_files"
                                                : " ";
        spec += ":" + zshText(o.valueName) + ":" + action;
    }
    return spec + "'";
}

}  // namespace

// Gathers the command names, the options with values and the file options first, then sets them
// into the script. The script's words stay in single quotes, so the table names must hold none.
std::string bashCompletion() {
    std::string commands;
    for (const Subcommand& c : subcommands()) commands += (commands.empty() ? "" : " ") + std::string(c.name);
    // help gets its own branch in the script, where it completes command names instead of options.
    commands += " help";
    // The options that take a value, each once.
    std::string valued;
    auto addValued = [&](const std::vector<OptionSpec>& specs) {
        for (const OptionSpec& o : specs) {
            std::string word = std::string("--") + o.name;
            // Blanks around both the list and the word make this a whole-word search: "--speed" is
            // not taken as present because "--speed-limit" is. Options shared by several
            // subcommands are thus added once.
            if (o.valueName == nullptr || (" " + valued + " ").find(" " + word + " ") != std::string::npos)
                continue;
            valued += (valued.empty() ? "" : " ") + word;
            if (o.shortName != 0) valued += std::string(" -") + o.shortName;
        }
    };
    addValued(globalOptions());
    for (const Subcommand& c : subcommands()) addValued(c.options);
    // Alternatives of a shell case pattern, in the form "--name|-x", hence the bar as separator.
    std::string files = "";
    auto addFiles = [&](const std::vector<OptionSpec>& specs) {
        for (const OptionSpec& o : specs)
            if (takesFile(o)) {
                std::string words = std::string("--") + o.name;
                if (o.shortName != 0) words += std::string("|-") + o.shortName;
                if (files.find(words) == std::string::npos) files += (files.empty() ? "" : "|") + words;
            }
    };
    addFiles(globalOptions());
    for (const Subcommand& c : subcommands()) addFiles(c.options);

    // In the script, the loop over the earlier words finds the subcommand and the server, skipping
    // option values so that a value is not taken for the command. The branches for media, writers
    // and files must stand before the general test for options with values, which returns with no
    // matches and would hide them.
    std::string s =
        "# bash completion for zaf, made by \"zaf completion bash\" from zaf's own tables.\n"
        "\n"
        "# The writer numbers of the server, as zaf status gives them.\n"
        "_zaf_writers() {\n"
        "    zaf ${1:+--server \"$1\"} --json --timeout 3 status 2>/dev/null |\n"
        "        grep -o '\"writer\":[0-9]*' | cut -d: -f2\n"
        "}\n"
        "\n"
        "_zaf() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local commands='" +
        commands +
        "'\n"
        "    local global='" +
        optionWords(globalOptions()) +
        "'\n"
        "    local valued=' " +
        valued +
        " '\n"
        "    local media='" +
        mediumWordList() +
        "'\n"
        "    local command='' server='' options='' i word\n"
        "    COMPREPLY=()\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        word=${COMP_WORDS[i]}\n"
        "        case $word in --server=*) server=${word#--server=} ;; esac\n"
        "        # An option's value is no command.\n"
        "        if [[ $valued == *\" ${COMP_WORDS[i-1]} \"* ]]; then\n"
        "            case ${COMP_WORDS[i-1]} in --server|-s) server=$word ;; esac\n"
        "            continue\n"
        "        fi\n"
        "        if [[ -z $command && $word != -* ]]; then command=$word; fi\n"
        "    done\n"
        "    case $prev in\n"
        "        --medium|-m) COMPREPLY=($(compgen -W \"$media\" -- \"$cur\")); return ;;\n"
        "        --writer|-w) COMPREPLY=($(compgen -W \"$(_zaf_writers \"$server\")\" -- \"$cur\")); return "
        ";;\n"
        "        " +
        files +
        ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
        "    esac\n"
        "    [[ $valued == *\" $prev \"* ]] && return\n"
        "    case $command in\n"
        "        '')\n"
        "            if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$global\" -- \"$cur\"))\n"
        "            else COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\")); fi\n"
        "            return ;;\n"
        "        help) COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\")); return ;;\n";
    // Each subcommand's branch only sets its options; the lines after the case offer them together
    // with the global ones. An unknown command leaves options empty and so gets the global ones
    // alone.
    for (const Subcommand& c : subcommands())
        s += "        " + std::string(c.name) + ") options='" + optionWords(c.options) + "' ;;\n";
    s += "    esac\n"
         "    if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$options $global\" -- \"$cur\"))\n"
         "    else COMPREPLY=($(compgen -f -- \"$cur\")); fi\n"
         "}\n"
         "\n"
         "complete -o default -o filenames -F _zaf zaf\n";
    return s;
}

// The global specs are written once into a zsh array that the outer and the inner _arguments calls
// share, while each subcommand's own specs are written out in its branch.
std::string zshCompletion() {
    std::string s =
        "#compdef zaf\n"
        "# zsh completion for zaf, made by \"zaf completion zsh\" from zaf's own tables.\n"
        "\n"
        "# The writer numbers of the server, as zaf status gives them.\n"
        "_zaf_writers() {\n"
        "    local server=${opt_args[--server]:-${opt_args[-s]}}\n"
        "    local -a writers\n"
        "    writers=(${(f)\"$(zaf ${server:+--server $server} --json --timeout 3 status 2>/dev/null |\n"
        "        grep -o '\"writer\":[0-9]*' | cut -d: -f2)\"})\n"
        "    _describe -t writers writer writers\n"
        "}\n"
        "\n"
        "_zaf() {\n"
        "    local curcontext=$curcontext state line ret=1\n"
        "    typeset -A opt_args\n"
        "    local -a global commands\n"
        "    global=(\n";
    for (const OptionSpec& o : globalOptions()) s += "        " + zshSpec(o) + "\n";
    s += "    )\n"
         "    commands=(\n";
    // _describe splits each entry at a colon into name and description, and zshText keeps further
    // colons and quotes out of the summary.
    for (const Subcommand& c : subcommands())
        s += "        '" + std::string(c.name) + ":" + zshText(c.summary) + "'\n";
    // The outer _arguments only finds out which part of the line is being completed and sets
    // state. The double colon in '*::argument' narrows the words to the arguments, so that the
    // inner calls see the subcommand as their command word.
    s += "        'help:describe a command'\n"
         "    )\n"
         "    _arguments -C -s $global '1:command:->command' '*::argument:->argument' && ret=0\n"
         "    case $state in\n"
         "        command) _describe -t commands command commands && ret=0 ;;\n"
         "        argument)\n"
         "            case $line[1] in\n"
         "                help) _describe -t commands command commands && ret=0 ;;\n";
    for (const Subcommand& c : subcommands()) {
        s += "                " + std::string(c.name) + ")\n                    _arguments -s $global";
        // The backslash and line break go before each spec, not after it, so the last line of the
        // call ends without a continuation.
        for (const OptionSpec& o : c.options) s += " \\\n                        " + zshSpec(o);
        s += " \\\n                        '*:file:_files' && ret=0 ;;\n";
    }
    s += "            esac ;;\n"
         "    esac\n"
         "    return ret\n"
         "}\n"
         "\n"
         "_zaf \"$@\"\n";
    return s;
}

int runCompletion(Context& context) {
    const std::vector<std::string>& words = context.args.words();
    // No word, or more than one, leaves shell empty and ends in the same usage error as an unknown
    // shell, before anything is printed.
    std::string shell = words.size() == 1 ? words[0] : "";
    if (shell != "bash" && shell != "zsh") throw UsageError("zaf completion takes bash or zsh");
    std::fputs((shell == "bash" ? bashCompletion() : zshCompletion()).c_str(), stdout);
    return kExitOk;
}

}  // namespace zaf
