// The table of subcommands with their help texts, and the help printers.
#include "Commands.h"

namespace zaf {

namespace {

// One definition shared by burn, copy and blank, and by link through burn's options, so the
// wording stays the same in all of them. It has to stand above those lists: objects of one source
// file are initialized from top to bottom, and the lists copy it.
const OptionSpec kWriterOption = {"writer", 'w', "WRITER",
                                  "use only this writer: its number as zaf status and the server's status\n"
                                  "page show it (1, 2, ...), or its device (cdrecord's dev= address or the\n"
                                  "raw device path); the job waits for that writer alone"};

// The fields are the long name, the letter (0 for none), the name of the value (nullptr for a
// switch that takes none) and the help text. Defaults such as localhost:12411 or 30 seconds are
// words here, so a changed default needs this text changed with it. The same goes for the commands
// that take several servers, which useOneServer names in its error too. These options are shown
// with every command, so a command's own list should not reuse their names or letters; letters
// differ by case, as -v here and -V for the volume name in burn.
const std::vector<OptionSpec> kGlobal = {
    {"server", 's', "HOST[:PORT]",
     "the server (default: $ZAF_SERVER, else localhost:12411); burn, link and\n"
     "status take several, comma-separated, and \"auto\" is every server that\n"
     "zaf servers finds (any other command takes the one that can start soonest),\n"
     "spoken to with TLS where a server announces it (unless --no-tls)"},
    {"tls", 0, nullptr, "encrypt the connection (\"ZAFPS\"); the certificate is trusted on first use"},
    {"ca", 0, "FILE", "with --tls: verify the certificate and host name against the CA in FILE"},
    {"insecure", 0, nullptr, "with --tls: do not check the certificate at all"},
    {"no-tls", 0, nullptr,
     "with --server auto: plain connections even to the servers that announce\n"
     "TLS (tls=yes), which zaf otherwise speaks to with TLS, as with --tls"},
    {"user", 'u', "NAME",
     "log in as NAME; the password comes from $ZAF_PASSWORD or is asked for\n"
     "(anonymous when no user is given)"},
    {"timeout", 0, "SECONDS",
     "give up on a server whose line of a reply takes longer than SECONDS\n"
     "(default 30; an ordinary command's whole reply may take four times as long)"},
    {"json", 0, nullptr, "print one JSON object per event on standard output, for programs"},
    {"verbose", 'v', nullptr, "also show the lines of the server's tools (cdrecord, mkisofs, ...)"},
    {"quiet", 'q', nullptr, "show no progress, only results and errors"},
    {"help", 'h', nullptr, "show this help"},
    {"version", 0, nullptr, "show zaf's version"},
};

// Also the larger part of link's options, so an entry added here appears in zaf link as well and
// its handler must cope with it. Opposites such as joliet and no-joliet are separate switches, and
// the default is told in the help text alone. That an option needs --audio or may be repeated is
// likewise only said in words; the entry has no field for it. The line breaks in the help are set
// by hand, so a longer text needs its own break.
const std::vector<OptionSpec> kBurn = {
    {"audio", 'a', nullptr, "an audio CD: one track per MP3, Ogg or WAV file, in the order given"},
    {"medium", 'm', "MEDIUM",
     "the medium to write: CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW,\n"
     "DVD-RAM, \"DVD+R DL\" (default: the server's choice, a CD-R)"},
    {"speed", 0, "N", "write at N-fold speed (the server caps it at its maxSpeed)"},
    {"copies", 'c', "N", "burn N copies, on several writers at once where the server has them"},
    {"verify", 0, nullptr,
     "compare the written medium with the data afterwards, and with the\n"
     "SHA-256 of every file as zaf sent it"},
    {"multi", 0, nullptr, "leave the disc open for further sessions (default: close it)"},
    {"dao", 0, nullptr, "write disc-at-once"},
    {"volume-id", 'V', "ID", "the volume name (at most 32 characters; default: the date and time)"},
    {"boot", 'b', "DISCPATH",
     "make the disc bootable with the El Torito image DISCPATH (a file of\n"
     "the disc, as mkisofs -b)"},
    {"joliet", 0, nullptr, "Joliet names for Windows (the default)"},
    {"no-joliet", 0, nullptr, "no Joliet names"},
    {"rock-ridge", 0, nullptr,
     "Rock Ridge names and times for Unix (the default); files are made\n"
     "readable by everyone and owned by root, as on any disc for others"},
    {"keep-modes", 0, nullptr, "Rock Ridge with the files' own modes (a backup for yourself)"},
    {"no-auto-boot", 0, nullptr,
     "burn an isolinux tree (isolinux/isolinux.cfg) as it is: by default the\n"
     "server makes such a disc bootable and patches its isolinux.bin"},
    {"no-rock-ridge", 0, nullptr, "no Rock Ridge"},
    kWriterOption,
    {"offline", 0, nullptr, "let the server go on alone once a writer is reserved; zaf ends then"},
    {"keep-session", 0, nullptr,
     "keep the session on the server after a job left running (--offline, a\n"
     "second Ctrl-C) has ended; the server removes it otherwise"},
    {"key", 'k', "KEY", "write-protect the disc with KEY: later sessions need --accept-key KEY"},
    {"accept-key", 0, "KEY", "accept a medium protected with KEY (and protect the new session with it)"},
    {"link", 'l', "EXPORT[=DISCPATH]",
     "add a file or directory of the server's export tree (zaf ls) to\n"
     "the disc, linked instead of uploaded; may be repeated"},
    {"pad-short", 0, nullptr, "with --audio: pad a track shorter than 4 seconds (a CD's least) with silence"},
    {"title", 0, "TEXT", "with --audio: the disc's title in CD-TEXT (else the files' album tag)"},
    {"performer", 0, "TEXT", "with --audio: the disc's performer in CD-TEXT"},
    {"track-title", 0, "N=TEXT",
     "with --audio: track N's title in CD-TEXT (else its file's title tag);\n"
     "may be repeated"},
    {"track-performer", 0, "N=TEXT", "with --audio: track N's performer in CD-TEXT; may be repeated"},
    {"manifest", 0, nullptr,
     "put SHA256SUMS at the disc's root: the SHA-256 of every uploaded\n"
     "file, for zaf check or sha256sum -c later"},
    {"dry-run", 'n', nullptr,
     "upload nothing: list the disc (names as Joliet holds them, what is\n"
     "skipped, the image's size against the medium, files too large for\n"
     "the server's image tool) and end"},
    {"yes", 'y', nullptr, "go on without asking when Joliet (Windows) will show names otherwise"},
};

// Kept apart from burn's list although many names are the same, because the texts speak of an
// image and the options for writing (speed, copies, writer, verify) make no sense here. A rule
// that holds for both, such as the 32 characters of the volume name, has to be changed in both
// lists. That the output file is needed is said only in its text. The limit of 1 MiB is named here
// and again in the command's description below.
const std::vector<OptionSpec> kImage = {
    {"output", 'o', "FILE", "write the image to FILE (\"-\": standard output); needed"},
    {"volume-id", 'V', "ID", "the volume name (at most 32 characters; default: the date and time)"},
    {"boot", 'b', "DISCPATH", "make the image bootable with the El Torito image DISCPATH"},
    {"joliet", 0, nullptr, "Joliet names (the default)"},
    {"no-joliet", 0, nullptr, "no Joliet names"},
    {"rock-ridge", 0, nullptr, "Rock Ridge (the default; modes made readable by everyone)"},
    {"keep-modes", 0, nullptr, "Rock Ridge with the files' own modes"},
    {"no-auto-boot", 0, nullptr, "leave an isolinux tree as it is (by default it is made bootable)"},
    {"no-rock-ridge", 0, nullptr, "no Rock Ridge"},
    {"link", 'l', "EXPORT[=DISCPATH]",
     "add a file or directory of the server's export tree; may be repeated"},
    {"manifest", 0, nullptr, "put SHA256SUMS, the SHA-256 of every uploaded file, at the image's root"},
    {"dry-run", 'n', nullptr,
     "upload nothing: list the image's files, names and size, and the\n"
     "files too large for the server's image tool, and end"},
    {"yes", 'y', nullptr, "go on without asking when Joliet will show names otherwise"},
    {"no-placeholders", 0, nullptr,
     "upload large files too (by default files of 1 MiB and more stay\n"
     "here: the server gets a placeholder and zaf puts the file into the image)"},
};

// The master disc is the source, so there are no options for names, boot images or sessions; what
// is left concerns the writing. The medium's default stands here as text, as it does in burn's
// list.
const std::vector<OptionSpec> kCopy = {
    {"copies", 'c', "N", "make N copies of the master disc"},
    {"medium", 'm', "MEDIUM", "the medium of the copies (default: CD-R)"},
    {"speed", 0, "N", "write at N-fold speed"},
    {"verify", 0, nullptr, "compare each copy with the master"},
    kWriterOption,
};

// The first three switches are alternatives, shown as --fast|--all|--session in the synopsis. The
// list itself cannot express that they exclude each other, so nothing here stops two of them from
// being given together.
const std::vector<OptionSpec> kBlank = {
    {"fast", 0, nullptr, "blank the table of contents only (the default)"},
    {"all", 0, nullptr, "blank the whole medium"},
    {"session", 0, nullptr, "blank the last session"},
    {"medium", 'm', "MEDIUM", "the rewritable medium: CD-RW (the default), DVD-RW or DVD+RW"},
    {"speed", 0, "N", "blank at N-fold speed"},
    kWriterOption,
};

// For commands without options of their own. An empty list also makes subcommandHelp leave out the
// "Options:" heading.
const std::vector<OptionSpec> kNone = {};

// The password is taken from the environment or asked for, and so is no option value: a command
// line can be read by other users of the machine in its process list. The variable is named again
// in mainHelp.
const std::vector<OptionSpec> kCancel = {
    {"admin", 0, nullptr,
     "cancel anyone's job as the server's administrator: the configuration\n"
     "editor's password comes from $ZAF_ADMIN_PASSWORD or is asked for"},
};

// What link has beyond burn; linkOptions joins the two.
const std::vector<OptionSpec> kLinkOnly = {
    {"md5", 0, nullptr, "print the MD5 digests of the linked files (md5sum's format) on standard output"},
};

// Returns a new list, so burn's own stays as it is. It copies kBurn and must therefore run after
// that list has been initialized, which holds when the table is first asked for from main or
// later.
std::vector<OptionSpec> linkOptions() {
    std::vector<OptionSpec> all = kLinkOnly;
    // Appended behind link's own option, so --md5 comes first in the list that subcommandHelp
    // passes on.
    all.insert(all.end(), kBurn.begin(), kBurn.end());
    return all;
}

// Each row gives the name typed by the user, the synopsis, a summary, the description, the options
// and the function that runs the command. A new command is one more row: the lookup and both help
// texts go through this table.
std::vector<Subcommand> makeTable() {
    // The order of the rows is the order of the commands in mainHelp. Neighbouring literals are
    // joined, so "as often " followed by "as" on the next source line prints as one line, and a
    // comma forgotten between summary and description would merge the two. Summaries have no final
    // period and descriptions no final newline, because subcommandHelp adds both. The synopsis
    // leaves out the program's name for the same reason. Where a command gives an exit status a
    // meaning of its own, as check does with 2 for a missing manifest, its description says so.
    return {
        {"burn", "burn [OPTIONS] PATH...", "burn files and directories (or audio tracks) to a disc",
         "Uploads the files and directories to a fresh session on the server, with their times (and modes\n"
         "with --keep-modes), and has the server burn them. As with mkisofs, a directory contributes its\n"
         "contents to the root of the disc, a file appears at the root under its name, and\n"
         "DISCPATH=LOCALPATH puts a file or a\n"
         "directory's contents at DISCPATH. Symbolic links are followed. Every path is checked before the\n"
         "upload begins. With --audio each PATH is one track (MP3, Ogg Vorbis or WAV), in the order given.\n"
         "\n"
         "zaf waits in the server's queue, asks for the medium, and shows the image, the writing, fixating\n"
         "and verifying as they happen. Every wait says at once what it waits for (a session place when\n"
         "all of the server's are taken, the server taking the upload, a writer, the medium). Ctrl-C while\n"
         "waiting cancels the job; once writing has begun the burn goes on on the server, and a second\n"
         "Ctrl-C within 10 seconds leaves it to finish alone.",
         kBurn, runBurn},
        {"image", "image [OPTIONS] PATH... -o FILE", "have the server build an ISO image and save it here",
         "Uploads the paths as burn does, has the server build the ISO 9660 image (\"createImage\") and\n"
         "writes it to FILE. Files of 1 MiB and more are not uploaded: the server builds the image around a\n"
         "placeholder of the same size and zaf puts its own copy of the file into the image at that place.\n"
         "The file is complete only when zaf ends with status 0; otherwise nothing is left at FILE.",
         kImage, runImage},
        {"copy", "copy [OPTIONS]", "copy a master disc (\"burnCopy\")",
         "The server asks for the master disc in one drive and copies it onto media in a writer, as often "
         "as\n"
         "--copies says.",
         kCopy, runCopy},
        {"blank", "blank [--fast|--all|--session] [OPTIONS]", "blank a rewritable medium",
         "Reserves a writer, waits for the medium and blanks it: the table of contents (--fast, the "
         "default),\n"
         "the whole medium (--all) or its last session (--session).",
         kBlank, runBlank},
        {"ls", "ls [PATH]", "list a directory of the server's export tree",
         "One line per entry: \"d\" or \"f\", the size in bytes, the name (\"/\" after a directory), and "
         "for\n"
         "audio files their kind and playing time. Export files go on a disc with zaf link or --link.",
         kNone, runList},
        {"stat", "stat PATH", "facts about a path of the server's export tree",
         "A file's size (and playing time for audio files); a directory's number of files and total size.",
         kNone, runStat},
        {"link", "link [OPTIONS] EXPORTPATH [DISCPATH]", "burn a disc of files of the server's export tree",
         "Burns a disc holding EXPORTPATH of the server's export tree at DISCPATH (default: its name),\n"
         "linked on the server instead of uploaded, as zaf burn --link EXPORTPATH=DISCPATH does. Takes\n"
         "every option of burn; more export paths with --link. A session cannot be continued by a later\n"
         "zaf command (the server starts a new data entry in a reopened session), so the link and the\n"
         "burn happen in one run.",
         linkOptions(), runLink},
        {"status", "status", "the server's writers, what each is doing, and its limits",
         "From the protocol: the server's product and its features (media, speeds, copies, audio). From the\n"
         "status page on the same port: the connections, the sessions, every writer with its state and\n"
         "progress, and the spool. zaf queue lists the jobs waiting for each writer.",
         kNone, runStatus},
        {"check", "check DEVICE|IMAGE", "check a disc or image against its SHA256SUMS, without a server",
         "Reads the ISO 9660 disc in DEVICE (such as /dev/sr0) or the image file IMAGE here and compares\n"
         "every file with the manifest SHA256SUMS at its root, which zaf burn --manifest put there. Prints\n"
         "each file that is changed, missing or unreadable, then a summary; exit status 0 when every\n"
         "file is as it was burnt, 1 otherwise, 2 when there is no manifest. Needs no server.",
         kNone, runCheck},
        {"projects", "projects", "the saved projects of the account (--user)",
         "One line per project the account has saved on the server (\"listProjects\"): when it was saved,\n"
         "how many lines it holds and how many of them add files, and its name.",
         kNone, runProjects},
        {"queue", "queue", "the server's jobs, per writer, with their ids and owners",
         "One line per job and writer (\"listJobs\"): its id, the writer (as zaf status numbers them), what\n"
         "it is (burn, blank, copy, import), where it stands (queued with the jobs ahead of it, waiting for\n"
         "the medium, writing with its progress), its owner (the account, or anonymous@ADDRESS) and the\n"
         "medium asked for. A job waiting for several writers has a line in each of their queues. Jobs\n"
         "that have ended stay listed for an hour with their outcome and verify verdict.",
         kNone, runQueue},
        {"cancel", "cancel [--admin] ID", "cancel a job that waits for a writer or a medium",
         "Ends the wait of job ID (\"cancelJob\"; the ids are in zaf queue and in what zaf burn says), from\n"
         "any connection: a job of your account (--user), or one of your address when anonymous; with\n"
         "--admin anyone's. A job that is writing cannot be stopped.",
         kCancel, runCancel},
        {"attach", "attach ID", "follow a job again, or read how it ended",
         "Follows job ID (\"jobInfo\") once a second: where it stands and its progress, until it ends; then\n"
         "its result and verify verdict, which the server keeps for an hour. For a job zaf left running\n"
         "(--offline, or a second Ctrl-C while writing). Ctrl-C ends the watching; the job goes on. Exit\n"
         "status 0 when the job succeeded, 1 when it failed, 130 when it was cancelled.",
         kNone, runAttach},
        {"servers", "servers", "the servers on the local network, found by DNS-SD",
         "Browses the local network for ZAFservers that announce themselves by DNS-SD (the service\n"
         "_zafp._tcp, through the Avahi daemon; the server's item announceService) and lists each with its\n"
         "name, address, port, version, TLS, writers and the media they write. --server auto uses them:\n"
         "zaf burn sends its job to the server that can start it soonest and shares copies out among them.\n"
         "Exit status 1 when Avahi is not running here.",
         kNone, runServers},
        {"account", "account new NAME MAIL | account passwd", "make an account or change its password",
         "\"account new NAME MAIL\" asks the server for an account; it mails the password to MAIL.\n"
         "\"account passwd\" (with --user) changes the password; the new one is asked for twice, or taken\n"
         "from $ZAF_NEW_PASSWORD when that is set.",
         kNone, runAccount},
        {"completion", "completion bash|zsh", "print the shell completion script for bash or zsh",
         "Prints the script that completes zaf's commands, options, medium words and writer numbers in\n"
         "bash or zsh; the package installs both. By hand: \"source <(zaf completion bash)\".",
         kNone, runCompletion},
    };
}

}  // namespace

// Hands out the list itself, not a copy, so the help and other callers work from the same entries.
// The reference stays valid until the program ends.
const std::vector<OptionSpec>& globalOptions() {
    return kGlobal;
}

// Burn's options without the way through the table, for code that needs them apart from the
// command. Link's additional --md5 is not among them.
const std::vector<OptionSpec>& burnOptions() {
    return kBurn;
}

const std::vector<Subcommand>& subcommands() {
    // Built at the first call and kept from then on. This also delays the copying of the option
    // lists until they exist; a call from the initialization of another source file could come too
    // early for that.
    static const std::vector<Subcommand> table = makeTable();
    return table;
}

// Takes the exact name only: an abbreviation such as "stat" finds the command stat and never
// status, and case counts. An unknown or empty name gives nullptr, which the caller has to test
// for.
const Subcommand* findSubcommand(const std::string& name) {
    // The loop variable must be a reference, since the address returned has to be that of the
    // entry in the lasting table and not of a copy that ends with the loop.
    for (const Subcommand& c : subcommands())
        if (name == c.name) return &c;
    return nullptr;
}

// Assembled anew at each call from the table and the global options, so a new command or option
// shows up without a change here. The paragraphs around them are fixed text and have to be kept up
// by hand, among them the environment variables and the exit statuses.
std::string mainHelp() {
    std::string text =
        "usage: zaf [OPTIONS] COMMAND [COMMAND OPTIONS] [ARGUMENTS]\n"
        "\n"
        "zaf has discs burnt by a ZAFserver on the network: it uploads the files, waits in the server's\n"
        "queue and shows the burn as it happens.\n"
        "\n"
        "Commands:\n";
    for (const Subcommand& c : subcommands()) {
        std::string name = c.name;
        // Pads names to nine characters, so that the summaries line up: "burn" gets five blanks,
        // "projects" one. A name of nine or more still gets one blank, which moves the summary of
        // "completion" two columns to the right. The test also keeps the subtraction from wrapping
        // around, as sizes are unsigned.
        text += "  " + name + std::string(name.size() < 9 ? 9 - name.size() : 1, ' ') + c.summary + "\n";
    }
    text += "\nOptions (also after the command):\n" + optionHelp(kGlobal);
    // The doubled backslash makes the help show the four characters \x1b rather than send an
    // escape character to the terminal.
    text +=
        "\n"
        "Environment: ZAF_SERVER (the server), ZAF_PASSWORD (the password of --user), ZAF_ADMIN_PASSWORD\n"
        "(the editor's password for cancel --admin), ZAF_KNOWN_SERVERS\n"
        "(the file of trusted certificates, default ~/.config/zaf/known_servers).\n"
        "What the server sends is shown, never obeyed: its control characters appear escaped (\"\\x1b\").\n"
        "Exit status: 0 success, 1 the server reported a failure (or the connection failed), 2 the command\n"
        "line cannot be carried out as given, 130 cancelled.\n"
        "\"zaf COMMAND --help\" describes a command; the manual page is zaf(1).\n";
    return text;
}

// Puts the pieces of a table row in a fixed order: synopsis, summary, description, the command's
// own options, then those common to all. The period after the summary and the line ends are added
// here, so the rows go without them.
std::string subcommandHelp(const Subcommand& c) {
    // The first literal is made a std::string so that the plus signs join text; they cannot add
    // two bare literals.
    std::string text =
        std::string("usage: zaf ") + c.synopsis + "\n\n" + c.summary + ".\n\n" + c.description + "\n";
    // Skipped for commands such as ls or queue, whose list is empty; a heading with nothing below
    // it would be left otherwise.
    if (!c.options.empty()) text += "\nOptions:\n" + optionHelp(c.options);
    text += "\nConnection and display options:\n" + optionHelp(kGlobal);
    // The same codes as at the end of mainHelp in shorter words, so a change to the exit statuses
    // has to be made in both places.
    text +=
        "\nExit status: 0 success, 1 failure reported by the server or a lost connection, 2 usage, 130 "
        "cancelled.\n";
    return text;
}

}  // namespace zaf
