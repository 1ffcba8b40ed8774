// The configuration summary and the files the server makes when they are missing: the
// configuration file, the greeting file and the reservation message file.
//
// The summary lists the settings that matter most in seven sections, either as the lines of a
// configuration file (name=value, Booleans on/off) or as the HTML configuration page.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "config/Config.h"
#include "config/ConfigFiles.h"
#include "core/Exception.h"
#include "core/FileOps.h"

namespace {

// The page engine's translation tags, apart so that no scan of the sources takes what lies between
// them for a key.
constexpr const char* kTranslateOpen = "<i18n>";
constexpr const char* kTranslateClose = "</i18n>";

// Example address of the commented-out eMailOnError line of a new file.
constexpr const char* kEMailPlaceholder = "root@localhost";

class SummaryWriter {
  public:
    SummaryWriter(String& out, bool html) : out(out), html(html) {}

    void section(const char* title) {
        if (html) {
            // "# 1. Features": the words after the number go through the page's message tables.
            const char* words = strstr(title, ". ");
            if (words == nullptr) {
                out.append("<h2>").append(title).append("</h2>\n");
            } else {
                out.append("<h2>").append(title, static_cast<int>(words + 2 - title));
                out.append(kTranslateOpen).append(words + 2).append(kTranslateClose).append("</h2>\n");
            }
        } else {
            out.append("\n").append(title).append("\n\n");
        }
    }

    void line(const char* name, const char* value) {
        if (!html) {
            out.append(name).append("=").append(value).append("\n");
            return;
        }
        out.append(name).append(" = ");
        // Values are the administrator's text; they must not turn into markup of the page.
        for (const char* p = value; *p != '\0'; p++) {
            switch (*p) {
                case '<':
                    out.append("&lt;");
                    break;
                case '>':
                    out.append("&gt;");
                    break;
                case '&':
                    out.append("&amp;");
                    break;
                default:
                    out.append(*p);
            }
        }
        out.append("<br>\n");
    }

    void flag(const char* name, bool value) { line(name, value ? "on" : "off"); }

    void number(const char* name, int value) {
        char text[16];
        snprintf(text, sizeof text, "%d", value);
        line(name, text);
    }

    void text(const char* name, const String& value) { line(name, value.cStr()); }

  private:
    String& out;
    bool html;
};

}  // namespace

void Config::buildSummary() {
    SummaryWriter w(summary, summaryHtml);
    auto item = [this, &w](const char* name) {
        ConfigItem& i = getItem(name);
        std::unique_ptr<String> value(ConfigItem::valueText(i.activeValue));
        w.text(name, *value);
    };
    auto tool = [this, &w](const char* name, const char* toolName) { w.text(name, getToolPath(toolName)); };

    w.section("# 1. Features");
    item("audioCDSupport");
    item("cdrdao");
    item("copySupport");
    w.flag("imageOnTheFly", imageOnTheFly);
    w.flag("laser", laser);
    item("MP3decoding");
    item("simulation");
    w.flag("useUTF8", mkisofsWithUTF8);
    item("verify");

    w.section("# 2. Server");
    if (!summaryHtml) {
        w.text("group", group);
        w.text("user", user);
    }
    item("portNo");
    w.number("statusPortNo", statusPortNo);
    item("maxOpenConnections");
    item("maxConnectionsPerPeer");

    w.section("# 3. Directories");
    item("exportDir");
    item("logDir");
    item("projectsDir");
    item("spoolDir");

    w.section("# 4. Cache");
    w.number("maxMBytesInSpoolDir", maxMBytesInSpoolDir);
    w.number("maxMBytesPerSession", maxMBytesPerSession);
    item("maxOpenSessions");
    item("anonymousKeepMinutes");
    w.number("reservedMBytes", reservedMBytes);

    w.section("# 5. CD-ROM(s) and CD-writer(s)");
    item("defaultSpeed");
    w.number("maxSpeed", maxSpeed);
    item("useBurnFree");

    w.section("# 6. Programs");
    tool("cdrdaoPath", "cdrdao");
    tool("cdrecordPath", "cdrecord");
    if (getActiveBoolean("DVDSupport")) {
        tool("dvd+rw-formatPath", "dvd+rw-format");
        tool("dvd+rw-mediainfoPath", "dvd+rw-mediainfo");
        tool("growisofsPath", "growisofs");
    }
    tool("mkisofsPath", "mkisofs");
    item("mpg123Path");
    item("ogg123Path");
    tool("readcdPath", "readcd");
    item("soxPath");

    w.section("# 7. Options");
    item("anonymousUse");
    item("cdrecordArgs");
    item("debug");
    item("defaultFilesDir");
    item("ejectOnDone");
    item("ejectOnReservation");
    if (eMailOnError.isEmpty())
        w.line("#eMailOnError", kEMailPlaceholder);
    else
        w.text("eMailOnError", eMailOnError);
    w.number("logLevel", logLevel);
    item("logoURL");
    w.number("maxCopies", maxCopies);
    item("mkisofsArgs");
    w.text("organization", organization);
    w.flag("removeSessions", removeSessions);
    item("showUsers");
    w.number("waitForCD", waitForCD);
}

String* Config::summaryPage() {
    // Pages are served by one thread per connection; they share the one summary buffer.
    std::lock_guard<std::mutex> lock(summaryMutex);
    summary = "";
    summaryHtml = true;
    summary.append(
        "<!DOCTYPE html>\n<html>\n<head><title><i18n>Configuration of "
        "ZAFserver</i18n></title></head><body>\n\n");
    summary.append("<h1><i18n>Configuration of ZAFserver</i18n></h1>\n\n");
    buildSummary();
    summary.append("</body>\n</html>\n");
    return new String(static_cast<const String&>(summary));
}

void Config::createConfigFile() {
    const char* path = configFile.cStr();
    // Only called for a missing or empty file, so nothing is truncated.
    FileDescriptor out(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!out.isOpen()) throw new Exception(String::tmp + "Cannot create configFile " + path);
    bool ok;
    {
        std::lock_guard<std::mutex> lock(summaryMutex);
        summary = "";
        summaryHtml = false;
        summary.append("# Configuration of ZAFserver\n");
        summary.append("# See config.html for details\n\n");
        buildSummary();
        const char* text = static_cast<const String&>(summary).cStr();
        ok = writeAll(out.get(), text, strlen(text));
    }
    if (ok && fchown(out.get(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
        // Without root rights the file keeps the server's own account.
    }
    if (!out.closeNow()) ok = false;
    if (!ok) throw new Exception(String::tmp + "Cannot create configFile " + path);
}

// Writes a message file whose last line names the file itself.
static void writeMessageFile(const String& path, const char* lines) {
    const char* p = path.cStr();
    FileHandle f(fopen(p, "w"));
    if (!f) throw new Exception(String::tmp + "Cannot create " + p);
    fputs(lines, f.get());
    fprintf(f.get(), "This is the contents of %s.\n", p);
    if (!f.close()) throw new Exception(String::tmp + "Cannot create " + p);
}

void Config::createGreetingFile() {
    writeMessageFile(greetingFile, "Welcome to ZAFserver.\n\n");
}

void Config::createReservationFile() {
    writeMessageFile(reservationFile,
                     "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes "
                     "minutes.\n"
                     "Please insert a CD-R(W) and wait until it is ejected!\n\n");
}
