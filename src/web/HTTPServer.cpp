#include "web/HTTPServer.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <memory>
#include <vector>

#include "BuildSettings.h"
#include "config/Config.h"
#include "config/SettingsGate.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/MonotonicClock.h"
#include "core/PrintWriter.h"
#include "core/SigpipeBlock.h"
#include "net/Socket.h"
#include "net/SocketReader.h"
#include "protocol/LoginThrottle.h"
#include "protocol/Server.h"
#include "tools/Process.h"
#include "web/EditorLogin.h"
#include "web/EditorPage.h"
#include "web/EditorSession.h"
#include "web/FormToken.h"
#include "web/HTMLEscape.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"
#include "web/JobCancel.h"
#include "web/Metrics.h"
#include "web/PageHooks.h"
#include "web/PeerLinks.h"
#include "web/Template.h"
#include "web/WebSocketUpgrade.h"

namespace {

// Sends the response (deleting it) and writes the access log line; a failed write is only logged. A HEAD
// request gets the head alone.
void answer(Socket* socket, HTTPRequest& request, HTTPResponse* response, PrintWriter& writer) {
    // Owning the response from here on frees it on the path through the catch as well; callers
    // must not touch it after this call.
    std::unique_ptr<HTTPResponse> owned(response);
    try {
        if (request.method.equalsIgnoreCase("HEAD"))
            owned->sendHead(writer);
        else
            owned->send(writer);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(2, e->message.cStr());
    }
    // Comes after sending because the line reports the bytes sent; a response cut short by a
    // failure is logged too.
    HTTPResponse::logAccess(socket, request, *owned);
}

// The name the pages give this server: the address the request reached. The client's Host is its own
// word and goes into no page or address.
String serverName(Socket* socket) {
    return socket->getLocalName();
}

// One of the kMaxRequests requests that are read and answered at a time, at most kMaxRequestsPerPeer
// of them for one peer address. A slot not taken means the server, or the peer's share of it, is busy.
class RequestSlot {
  public:
    enum State { kHeld, kServerBusy, kPeerBusy };

    explicit RequestSlot(const String& peer) : peer(peer.cStr()) {
        std::lock_guard<std::mutex> guard(lock);
        auto entry = byPeer.find(this->peer);
        int fromPeer = entry != byPeer.end() ? entry->second : 0;
        result = inProgress >= HTTPServer::kMaxRequests        ? kServerBusy
                 : fromPeer >= HTTPServer::kMaxRequestsPerPeer ? kPeerBusy
                                                               : kHeld;
        if (result != kHeld) return;
        ++inProgress;
        ++byPeer[this->peer];
    }
    ~RequestSlot() {
        if (result != kHeld) return;
        std::lock_guard<std::mutex> guard(lock);
        --inProgress;
        auto entry = byPeer.find(peer);
        if (entry != byPeer.end() && --entry->second == 0) byPeer.erase(entry);
    }
    RequestSlot(const RequestSlot&) = delete;
    RequestSlot& operator=(const RequestSlot&) = delete;
    State state() const { return result; }

  private:
    static std::mutex lock;
    static int inProgress;
    static std::map<std::string, int> byPeer;
    std::string peer;
    State result;
};
std::mutex RequestSlot::lock;
int RequestSlot::inProgress = 0;
std::map<std::string, int> RequestSlot::byPeer;

// True when the bytes the client has sent so far begin with the method "ZAFP" or "ZAFPS" (any letter
// case) and the separator after it. A protocol client sends that line in one write; it is no request
// to read and answer, so it needs no request slot and never waits behind slow heads. Only the first
// read may wait (for the head's deadline); the bytes are given back.
bool opensCommandProtocol(SocketReader& reader) {
    constexpr int kLongest = 5;
    reader.mark(kLongest + 2);
    char word[kLongest + 1] = {};
    int length = 0;
    bool separated = false;
    for (int c = reader.read(); c >= 0; c = reader.available() > 0 ? reader.read() : -1) {
        if (c <= 32 || c == ':' || c == ',') {
            separated = true;
            break;
        }
        if (length == kLongest) break;
        word[length++] = static_cast<char>(c);
    }
    reader.reset();
    return separated && (strcasecmp(word, "ZAFP") == 0 || strcasecmp(word, "ZAFPS") == 0);
}

// A browser names the site a form was sent from in Origin (older ones in Referer only); a form from
// a page that is not one of this server's own is no administrator's. A client that names no page at
// all is no browser led by another site, and its post still needs the form token.
bool postedFromOwnPage(const HTTPRequest& request) {
    if (request.origin.isEmpty() && request.referer.isEmpty()) return true;
    // With no Host there is nothing to compare the page's address with, so the post counts as
    // foreign.
    if (request.hostAndPort.isEmpty()) return false;
    String own(String::tmp + "http://" + request.hostAndPort);
    if (!request.origin.isEmpty()) return request.origin.equals(own);
    if (request.referer.equals(own)) return true;
    own.append("/");
    return request.referer.startsWith(own.cStr());
}

// The note of a refused login, as the editor's other refusals are shown.
constexpr const char* kInvalidPasswordNote = "<font color=\"#FF0000\"><i18n>Invalid password</i18n></font>";

// Held by a form post from applying the form until the editor values are reset, and by a GET or
// HEAD below /config/, so no editor page shows another client's half-finished post.
std::mutex postLock;
// Guards the three pending values below, which belong together.
std::mutex launchLock;
// Launch arguments as ready-made <argument> elements, one set for the whole server; empty means
// the place is free.
String pendingArguments;
String pendingPeer;
// When the set was stored; its age decides both when it may be used and when it may be replaced.
time_t pendingTime = 0;

// True for a directory too, and follows symbolic links, so a dangling link does not exist.
bool exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// Follows symbolic links, unlike the lstat test in documentRootFor.
bool isDirectory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

String textOf(const StringBuffer& text) {
    return String(text);
}

// The root for this request: the host's own directory when the host is a plain directory name and
// that directory really is one inside httpDir. A symbolic link there, wherever it points, is no host
// root: it would make every path of the host's pages a path beyond the document root.
String documentRootFor(const String& httpDir, const String& host) {
    // A slash, "." or ".." would name some other directory than a child of httpDir. With httpDir
    // "/srv" and host "a.example" the root is "/srv/a.example" if that directory exists, else
    // "/srv".
    if (!host.isEmpty() && host.indexOf("/") < 0 && !host.equals(".") && !host.equals("..")) {
        String hostRoot(String::tmp + httpDir + "/" + host);
        struct stat st;
        if (lstat(hostRoot.cStr(), &st) == 0 && S_ISDIR(st.st_mode) &&
            Template::isInside(httpDir.cStr(), hostRoot.cStr()))
            return hostRoot;
    }
    return httpDir;
}

// The logo's address as the page gets it: one that names this server by its markers becomes a
// path of this server, so the page loads it from where the page came from, whatever the client
// put in Host; markers elsewhere in it name the address the request reached.
String logoAddress(const String& logo, const String& server, const String& port) {
    StringBuffer address(logo);
    for (const char* own : {"http://@SERVER@:@PORT@", "http://@SERVER@"})
        if (logo.startsWith(own)) {
            address.remove(0, static_cast<int>(strlen(own)));
            if (address.length() == 0 || address.charAt(0) != '/') address.insert(0, "/");
            break;
        }
    Template::replaceAll(address, "@SERVER@", server.cStr());
    Template::replaceAll(address, "@PORT@", port.cStr());
    return String(address);
}

// The markers every page has, in their fixed order. Values are escaped on their way in (Template::fill);
// only the page's include files and the boxes the engine builds go in as markup.
void fillCommonMarkers(StringBuffer& text, HTTPRequest& request, const String& root, const String& pageFile,
                       const String& uri, const String& server, int statusInterval, bool outdated) {
    using Template::fill;
    using Template::Markup;
    String httpDir(gConfig.getActiveValue("httpDir"));
    String port(String::tmp + gConfig.getActiveInt("portNo"));
    if (text.indexOf("<!-- directory -->") >= 0) {
        std::unique_ptr<String> dir(pageFile.substring(0, pageFile.lastIndexOf("/")));
        std::unique_ptr<String> listing(Template::directoryListing(dir->cStr(), uri.cStr()));
        if (listing) fill(text, "<!-- directory -->", Markup(*listing));
    }
    if (text.indexOf("<head>") >= 0) {
        String path(String::tmp + root + "/" + "head");
        std::unique_ptr<StringBuffer> head(Template::readPage(request, root.cStr(), path.cStr()));
        fill(text, "<head>", Markup(textOf(*head)));
        if (statusInterval > 0) {
            // Relative: the browser stays on the address it used.
            String refresh(String::tmp + "<head>\n" + "<meta http-equiv=\"Refresh\"" + " content=\"" +
                           statusInterval + "; url=/status.html?interval=" + statusInterval + "\">");
            fill(text, "<head>", Markup(refresh));
        }
    }
    std::unique_ptr<String> cssFile(htmlEscapeTemplateValue(gConfig.getActiveValue("CSSFile").cStr()));
    String css(String::tmp + "href=\"" + *cssFile + "\"");
    fill(text, "href=\"/default.css\"", Markup(css));
    if (text.indexOf("<body>") >= 0) {
        String path(String::tmp + root + "/" + "header");
        std::unique_ptr<StringBuffer> header(Template::readPage(request, root.cStr(), path.cStr()));
        String body(textOf(*header));
        String message(gConfig.errorMessage());
        if (!message.isEmpty()) {
            String help(gConfig.errorHelp());
            std::unique_ptr<String> box(
                Template::errorBox(gConfig.errorPriority(), message.cStr(), help.cStr(), uri.cStr()));
            body.append(*box);
        }
        if (outdated) {
            std::unique_ptr<String> box(Template::translationBox(pageFile.cStr()));
            body.append(*box);
        }
        // A password typed into a plain page (the editor's, the browser client's login) crosses the
        // network readable; the same page is there through TLS on the same port.
        bool takesPassword = uri.startsWith("/config/") || uri.startsWith("/Tessalide/");
        if (!request.secure && takesPassword && gConfig.getActiveBoolean("SSL")) {
            std::unique_ptr<String> path(htmlEscapeTemplateValue(uri.cStr()));
            body.append(String::tmp + "<p class=\"hint\" id=\"encrypted\"><i18n>encrypted.text</i18n> " +
                        "<a href=\"https://@SERVER@:@PORT@" + *path + "\">https://@SERVER@:@PORT@" + *path +
                        "</a></p>\n");
        }
        fill(text, "<body>", Markup(body));
        String footerPath(String::tmp + root + "/" + "footer");
        std::unique_ptr<StringBuffer> footer(Template::readPage(request, root.cStr(), footerPath.cStr()));
        fill(text, "</body>", Markup(textOf(*footer)));
    }
    fill(text, "@AUTHOR@", Template::kAuthor);
    fill(text, "@AUTHORHOME@", Template::kAuthorHome);
    if (text.indexOf("@CONFIGDIR@") >= 0) {
        String dir(gConfig.configDir);
        if (!dir.endsWith("/")) dir.append("/");
        fill(text, "@CONFIGDIR@/", dir.cStr());
    }
    if (text.indexOf("@HTTPDIR@") >= 0) {
        String dir(httpDir);
        if (!dir.endsWith("/")) dir.append("/");
        fill(text, "@HTTPDIR@/", dir.cStr());
    }
    if (text.indexOf("<!-- peers -->") >= 0) {
        std::string peers = peerLinks(gConfig.getActiveValue("peerServers").cStr());
        fill(text, "<!-- peers -->", Markup(String(peers.c_str())));
    }
    String& logo = gConfig.getActiveValue("logoURL");
    if (!logo.isEmpty()) {
        std::unique_ptr<String> address(htmlEscapeTemplateValue(logoAddress(logo, server, port).cStr()));
        String image(String::tmp + "<img align=\"right\" src=" + "\"" + *address + "\" alt=\"Logo\">");
        fill(text, "<!-- logo -->", Markup(image));
    }
    if (text.indexOf("@LANGUAGE@") >= 0) {
        String language(Template::chooseLanguage(request, httpDir.cStr()));
        fill(text, "@LANGUAGE@", language.cStr());
        fill(text, "@COUNTRY@", request.country.cStr());
    }
    if (text.indexOf("@LOCALES@") >= 0) {
        String locales;
        for (int i = 0; i < request.count; ++i) {
            const LanguageRange& range = request.ranges[i];
            if (i > 0) locales.append(", ");
            locales.append(range.language, 2);
            if (range.country[0] != ' ')
                locales.append(String::tmp + "_" + range.country[0] + range.country[1]);
        }
        fill(text, "@LOCALES@", locales.cStr());
    }
    if (!server.isEmpty()) fill(text, "@SERVER@", server.cStr());
    fill(text, "@PORT@", port.cStr());
    fill(text, "@PRODUCT@", "ZAFserver");
    fill(text, "@PROJECTHOME@", Template::kProjectHome);
    if (text.indexOf("@StringBufferExisting@") >= 0 || text.indexOf("@StringBufferNo@") >= 0) {
        String existing(String::tmp + StringBuffer::existingCount());
        String created(String::tmp + static_cast<int>(StringBuffer::createdCount() & 0xffffffff));
        fill(text, "@StringBufferExisting@", existing.cStr());
        fill(text, "@StringBufferNo@", created.cStr());
    }
    fill(text, "@VERSION@", ZAF_VERSION);
    if (text.indexOf("<html>") >= 0) {
        String language(Template::pageLanguage(request, httpDir.cStr()));
        String tag(String::tmp + "<html lang=\"" + language + "\">");
        fill(text, "<html>", Markup(tag));
    }
    if (text.indexOf("<i18n>") >= 0) Template::translate(request, text, httpDir.cStr());
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    if (text.indexOf("<dd/>") >= 0) {
        fill(text, "<yyyy/>", Template::zeroPad(local.tm_year + 1900, 4).cStr());
        fill(text, "<mm/>", Template::zeroPad(local.tm_mon + 1, 2).cStr());
        fill(text, "<dd/>", Template::zeroPad(local.tm_mday, 2).cStr());
    }
    if (text.indexOf("<time/>") >= 0) {
        String clock(String::tmp + Template::zeroPad(local.tm_hour, 2) + ":" +
                     Template::zeroPad(local.tm_min, 2) + ":" + Template::zeroPad(local.tm_sec, 2));
        fill(text, "<time/>", clock.cStr());
    }
    if (text.indexOf("utf-8") >= 0) Template::replaceAll(text, "\xF6", "\xC3\xB6");
}

// A page of the server's own around content: a whole page with the document root's include files
// (head, header and footer) when the root has them, else the content alone.
StringBuffer* ownPage(const String& root, const char* title, const String& content) {
    bool includes = true;
    for (const char* name : {"head", "header", "footer"})
        includes = includes && exists(String(String::tmp + root + "/" + name).cStr());
    if (!includes) return new StringBuffer(content);
    return new StringBuffer(String(String::tmp + "<!DOCTYPE html>\n<html>\n<head>\n<title>" + title +
                                   "</title>\n</head>\n<body>\n" + content + "</body>\n</html>\n"));
}

// Sets every item's editor value back to its file value and empties the notes.
void resetEditor() {
    for (int i = 0; i < gConfig.itemCount(); ++i) {
        gConfig.item(i)->copyFileToEditor();
        gConfig.item(i)->note = "";
        gConfig.item(i)->typed = "";
        gConfig.item(i)->typedKept = false;
    }
}

}  // namespace

HTTPServer::Outcome HTTPServer::run(Socket* socket, bool secure) {
    int fd = socket->getDescriptor();
    gLog.log(6, String::tmp + "HTTPServer::run() start " + fd);
    // Inside TLS the bytes must go through the session, not to the descriptor.
    std::unique_ptr<PrintWriter> output(secure ? new PrintWriter([socket](const char* bytes, int count) {
        return socket->write(bytes, count);
    })
                                               : new PrintWriter(fd));
    PrintWriter& writer = *output;
    socket->setReceiveTimeout(kHeadTimeoutSeconds);
    Outcome outcome = kAnswered;
    SocketReader& reader = *socket->getReader();
    reader.setDeadline(monotonicMillis() + kHeadDeadlineSeconds * 1000LL);
    std::optional<RequestSlot> slot;
    if (!opensCommandProtocol(reader)) {
        const String& peer = socket->getPeerName();
        slot.emplace(peer);
        if (slot->state() != RequestSlot::kHeld) {
            if (slot->state() == RequestSlot::kServerBusy)
                gLog.log(3, String::tmp + "HTTPServer::run(): " + kMaxRequests + " requests in progress, " +
                                peer + " turned away");
            else
                gLog.log(3, String::tmp + "HTTPServer::run(): " + kMaxRequestsPerPeer + " requests of " +
                                peer + " in progress, one more turned away");
            std::unique_ptr<HTTPResponse> busy(HTTPResponse::unavailable());
            busy->send(writer);
            socket->setDrainLimitMillis(kBusyDrainMillis);
            return kAnswered;
        }
    }
    std::unique_ptr<HTTPRequest> parsed;
    try {
        parsed.reset(new HTTPRequest(reader));
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        if (!reader.deadlinePassed()) throw e.release();
        // Nothing was sent, so nothing needs to reach the peer: no waiting for it on close.
        socket->setDrainLimitMillis(0);
        throw new Exception(String::tmp + "HTTP request head of " + socket->getPeerName() +
                            " not complete within " + kHeadDeadlineSeconds + " seconds");
    }
    reader.setDeadline(0);
    HTTPRequest& request = *parsed;
    request.secure = secure;
    // Only the administrator's own requests keep a login alive, not the status page's refreshes.
    if (!request.method.equalsIgnoreCase("POST"))
        request.administrator = EditorLogin::isLive(request, request.uri.startsWith("/config"));
    bool form = request.method.equalsIgnoreCase("POST") && request.uri.startsWith("/config/");
    // Editor pages show the editor's values, which a post changes under the form lock. The form lock
    // comes before the gate, as in configurationPost: a save waits in the gate for its reload while
    // it holds the form lock, so a page that waited for that lock while holding a Use would stop both.
    bool editorPage = (request.method.equalsIgnoreCase("GET") || request.method.equalsIgnoreCase("HEAD")) &&
                      request.uri.startsWith("/config/");
    std::unique_lock<std::mutex> formLock(postLock, std::defer_lock);
    if (editorPage) formLock.lock();
    // Web threads do not count as connections: a reload waits until this request's answer is made,
    // though not while its client is still sending it (the head, and a form's body, have deadlines
    // instead) nor while it takes the answer.
    std::optional<SettingsGate::Use> settings;
    if (!form) settings.emplace();
    String& method = request.method;
    if (method.equalsIgnoreCase("GET") || method.equalsIgnoreCase("HEAD") ||
        method.equalsIgnoreCase("POST")) {
        gLog.log(6, String::tmp + socket->getPeerName() + " <" + method + "> <" + request.uri + "> <" +
                        request.protocol + ">");
        if (request.uri.indexOf("..") >= 0 || !request.uri.startsWith("/")) {
            answer(socket, request, HTTPResponse::notFound(), writer);
        } else if (method.equalsIgnoreCase("POST")) {
            if (request.uri.equals(EditorLogin::kLoginPath) || request.uri.equals(EditorLogin::kLogoutPath) ||
                request.uri.equals(EditorLogin::kCancelPath))
                loginPost(socket, request, writer);
            else if (request.uri.startsWith("/config/"))
                configurationPost(socket, request, writer);
            else if (request.uri.startsWith("/cgi-bin/"))
                scriptPost(socket, request, writer);
            else
                answer(socket, request, HTTPResponse::notImplemented(), writer);
        } else if (WebSocketUpgrade::isUpgrade(request)) {
            if (WebSocketUpgrade::answer(socket, request, writer)) outcome = kWebSocketProtocol;
        } else {
            String requested(request.uri);
            if (request.uri.endsWith(".html"))
                request.uri = checkClientPage(gConfig.getActiveValue("httpDir").cStr(), request.uri);
            std::unique_ptr<HTTPResponse> response;
            try {
                response.reset(serve(socket, request, false, false));
                gLog.log(6, "HTTPServer::run() OK");
            } catch (Exception* raw) {
                ExceptionGuard e(raw);
                gLog.log(5, String::tmp + "HTTPServer::serve(): " + e->message);
                request.uri = requested;
                response.reset(HTTPResponse::notFound());
            }
            // Sent with neither the gate nor the form lock held: a client that is slow to take its
            // page holds up no reload and no save.
            settings.reset();
            if (formLock.owns_lock()) formLock.unlock();
            answer(socket, request, response.release(), writer);
        }
    } else if (method.equalsIgnoreCase("ZAFP")) {
        outcome = kCommandProtocol;
    } else if (method.equalsIgnoreCase("ZAFPS")) {
        outcome = kSecureCommandProtocol;
    } else {
        answer(socket, request, HTTPResponse::notImplemented(), writer);
    }
    gLog.log(6, "HTTPServer::run() end");
    return outcome;
}

// Returns the uri to serve: the given one when the files that page needs are installed, otherwise
// the page to show instead. Other uris come back unchanged.
String HTTPServer::checkClientPage(const char* httpDir, const String& uri) {
    if (uri.equals("/Tessalide/4netscape.html")) {
        // The doubled slash in the joined path counts as one for the file system.
        String jar(String::tmp + httpDir + "/" + "/Tessalide/4netscape/swing.jar");
        if (!exists(jar.cStr())) return String("/Tessalide/4netscape/swing.html");
        return uri;
    }
    if (!uri.endsWith("/4MJR.html") && !uri.endsWith("/4pluginIE.html") && !uri.endsWith("/4pluginRSA.html"))
        return uri;
    String version(kPluginVersion);
    // A trailing letter is cut so that any lettered release will do: "1.4.2b" becomes "1.4.2", and
    // the search below accepts "version-1.4.2" or one from "version-1.4.2a" to "version-1.4.2z".
    // The version must not be empty, as its last character is read here.
    char last = version.cStr()[version.length() - 1];
    if (last >= 'a' && last <= 'z') {
        std::unique_ptr<String> cut(version.substring(0, version.length() - 1));
        version = *cut;
    }
    String base(String::tmp + httpDir + "/" + "/Tessalide/4pluginRSA/version-" + version);
    bool found = exists(base.cStr());
    for (char letter = 'a'; !found && letter <= 'z'; ++letter) {
        String lettered(String::tmp + base + letter);
        found = exists(lettered.cStr());
    }
    String jar(String::tmp + httpDir + "/" + "/Tessalide/4pluginRSA/Tessalide.jar");
    // Both the jar and a version directory must be there; one alone still leads to the info page.
    if (!exists(jar.cStr()) || !found) return String("/Tessalide/4pluginRSA/info.html");
    return uri;
}

// Moves the query of a launch file request into the pending arguments and cuts it off the uri, so
// that the rest names a real file. A uri without ".jnlp?" is left alone.
void HTTPServer::storeLaunchArguments(const char* peer, String& uri) {
    int at = uri.indexOf(".jnlp?");
    if (at < 0) return;
    // For "/app.jnlp?a=1&b" the match is at 4: the page is the part before 9, "/app.jnlp", and the
    // query starts at 10, "a=1&b".
    std::unique_ptr<String> query(uri.substring(at + 6));
    std::unique_ptr<String> page(uri.substring(0, at + 5));
    uri = *page;
    std::unique_lock<std::mutex> lock(launchLock);
    // Only age frees the place, not use: another client waits here until the stored set is older
    // than kLaunchHoldSeconds. The lock is open during the sleep so that pendingArgumentsFor can
    // read, and the condition is tested again because another waiter may have stored its set
    // first.
    while (!pendingArguments.isEmpty()) {
        if (time(nullptr) - pendingTime > kLaunchHoldSeconds) {
            pendingArguments = "";
            break;
        }
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        lock.lock();
    }
    int from = 0;
    // "a=1&b" yields two elements, "a=1" and "b". An empty query still yields one empty element,
    // so the place counts as taken afterwards.
    for (;;) {
        int amp = query->indexOf("&", from);
        std::unique_ptr<String> piece(query->substring(from, amp < 0 ? query->length() : amp));
        pendingArguments.append(String::tmp + "<argument>" + *piece + "</argument>\n\t\t");
        if (amp < 0) break;
        from = amp + 1;
    }
    pendingPeer = peer;
    pendingTime = time(nullptr);
}

String HTTPServer::pendingArgumentsFor(const char* peer) {
    std::lock_guard<std::mutex> lock(launchLock);
    // Hands out a copy and leaves the set in place, so the same peer can fetch the launch file
    // again within kLaunchUseSeconds. Another peer or a later request gets an empty string.
    if (pendingPeer.equals(peer) && !pendingArguments.isEmpty() &&
        time(nullptr) - pendingTime <= kLaunchUseSeconds)
        return pendingArguments;
    return String();
}

HTTPResponse* HTTPServer::switchLanguage(HTTPRequest& request) {
    std::unique_ptr<String> code(request.uri.substring(static_cast<int>(strlen(kLanguageSwitch))));
    bool letters = code->length() == 2 && islower(static_cast<unsigned char>(code->charAt(0))) &&
                   islower(static_cast<unsigned char>(code->charAt(1)));
    // Back to the page the switch was clicked on, when it is one of this server's own; else home.
    String back("/");
    String own(String::tmp + "http://" + request.hostAndPort + "/");
    if (!request.hostAndPort.isEmpty() && request.referer.startsWith(own.cStr())) {
        std::unique_ptr<String> path(request.referer.substring(own.length() - 1));
        if (!path->startsWith("//") && path->indexOf("\\") < 0) back = *path;
    }
    HTTPResponse* response = HTTPResponse::seeOther(back.cStr());
    if (letters) response->addCookie("zaflang", code->cStr());
    return response;
}

HTTPResponse* HTTPServer::serve(Socket* socket, HTTPRequest& request, bool accepted, bool configPage) {
    // The access log names what the client asked for, not the page chosen for it.
    String requested(request.uri);
    int statusInterval = 0;
    if (request.uri.startsWith("/status.html?interval=")) {
        const char* digits = strchr(request.uri.cStr(), '=') + 1;
        for (const char* p = digits; *p >= '0' && *p <= '9' && statusInterval < 100000000; ++p)
            statusInterval = statusInterval * 10 + (*p - '0');
        request.uri = "/status.html";
    }
    if (request.uri.startsWith(kLanguageSwitch)) return switchLanguage(request);
    if (request.uri.equals("/status.json") && gPageHooks.statusJson != nullptr) {
        std::unique_ptr<String> data(gPageHooks.statusJson());
        std::unique_ptr<HTTPResponse> response(new HTTPResponse());
        response->setBody(data->cStr(), "application/json");
        response->setNoStore();
        return response.release();
    }
    const char* peer = socket->getPeerName().cStr();
    if (request.uri.equals("/metrics")) {
        if (!gConfig.getActiveBoolean("metrics")) return HTTPResponse::notFound();
        if (!metricsAllowed(gConfig.getActiveValue("metricsFrom").cStr(), peer)) {
            gLog.log(3, String::tmp + "GET /metrics from " + peer + " refused: not in metricsFrom");
            return HTTPResponse::forbidden();
        }
        std::unique_ptr<HTTPResponse> metrics(new HTTPResponse());
        metrics->setBody(String::tmp + metricsText(gatherMetrics()).c_str(), "text/plain; version=0.0.4");
        return metrics.release();
    }
    storeLaunchArguments(peer, request.uri);

    String httpDir(gConfig.getActiveValue("httpDir"));
    String root(documentRootFor(httpDir, request.host));
    String pageFile(String::tmp + root + "/" + request.uri);
    if (isDirectory(pageFile.cStr())) {
        if (!request.uri.endsWith("/")) {
            // A path of this server: "//config" would be the host "config" to a browser.
            int from = 0;
            while (from < request.uri.length() && request.uri.charAt(from) == '/') ++from;
            std::unique_ptr<String> path(request.uri.substring(from));
            String target(String::tmp + "/" + *path + "/");
            request.uri = requested;
            return HTTPResponse::redirect(target.cStr());
        }
        String index(String::tmp + pageFile + "index.html");
        String toc(String::tmp + pageFile + "toc.html");
        request.uri.append(exists(index.cStr()) || !exists(toc.cStr()) ? "index.html" : "toc.html");
        pageFile = String(String::tmp + root + "/" + request.uri);
    }
    if (!exists(pageFile.cStr())) {
        if (request.uri.equals("/index.html")) {
            request.uri = "/status.html";
            pageFile = String(String::tmp + root + "/" + request.uri);
        } else if (request.uri.startsWith("/Tessalide/doc/")) {
            String target(String::tmp + Template::kDocumentationSite + request.uri);
            request.uri = requested;
            return HTTPResponse::redirect(target.cStr());
        }
    }

    bool html = pageFile.endsWith(".html") || pageFile.endsWith(".htm");
    bool launch = pageFile.endsWith(".jnlp");
    // The login page is there whether the document root has one or not.
    bool loginForm = request.uri.equals(String(String::tmp + "/" + EditorLogin::kLoginPage));
    if (loginForm ||
        ((html || launch) && !request.administrator && EditorLogin::isEditorPage(httpDir, pageFile))) {
        request.uri = requested;
        return loginPage(socket, request, nullptr);
    }
    std::unique_ptr<HTTPResponse> response(new HTTPResponse());
    if (!html && !launch) {
        if (!Template::isInside(root.cStr(), pageFile.cStr()))
            throw new Exception(String::tmp + "Cannot open " + pageFile);
        response->serveFile(pageFile.cStr(), request.ifModifiedSince);
        if (request.ifModifiedSince > 0)
            gLog.logTopic("HTTPRequest2",
                          String::tmp + "ifModifiedSince = " + Template::localStamp(request.ifModifiedSince));
    } else {
        struct stat st;
        int baseTime = stat(pageFile.cStr(), &st) == 0 ? static_cast<int>(st.st_mtime) : 0;
        std::unique_ptr<StringBuffer> text(Template::readPage(request, root.cStr(), pageFile.cStr()));
        bool outdated = request.templateTime < baseTime;
        if (request.uri.equals("/about.html") && gPageHooks.aboutText != nullptr) {
            std::unique_ptr<String> about(gPageHooks.aboutText(request));
            text.reset(new StringBuffer(*about));
        } else if (request.uri.equals("/status.html")) {
            if (gConfig.inErrorState()) Server::requestIdleReload();
            if (gPageHooks.fillStatus != nullptr) gPageHooks.fillStatus(*text, request);
            JobCancel::fillButtons(*text, request.administrator, peer);
        } else if (request.uri.equals("/config.html") && text->indexOf("<!-- config -->") >= 0) {
            std::unique_ptr<String> summary(gConfig.summaryPage());
            Template::fill(*text, "<!-- config -->", Template::Markup(*summary));
        }
        if (request.uri.startsWith("/config/") || configPage)
            EditorPage::fillEditorMarkers(*text, request, root.cStr(), accepted, peer);
        fillCommonMarkers(*text, request, root, pageFile, request.uri, serverName(socket), statusInterval,
                          outdated);
        if (launch) {
            int at = text->indexOf("<argument>");
            String arguments(pendingArgumentsFor(peer));
            if (at >= 0 && !arguments.isEmpty()) {
                text->insert(at, arguments.cStr());
                gLog.log(1, String::tmp + "Insert args: " + arguments);
            }
        }
        response->setBody(String::tmp + textOf(*text), launch ? "application/x-java-jnlp-file" : "text/html");
        if (request.uri.startsWith("/config/") || request.uri.equals("/config.html") || configPage)
            response->setNoStore();
    }
    request.uri = requested;
    return response.release();
}

bool HTTPServer::readEditorForm(Socket* socket, HTTPRequest& request, PrintWriter& writer, String& form) {
    if (!postedFromOwnPage(request)) {
        gLog.log(2, String::tmp + "POST " + request.uri + " from the page of another site (" +
                        (request.origin.isEmpty() ? request.referer : request.origin) + ") refused");
        answer(socket, request, HTTPResponse::forbidden(), writer);
        return false;
    }
    // An editor form is a few kilobytes; a larger body is refused unread instead of held in memory.
    constexpr int kMaxFormBytes = 256 * 1024;
    if (request.contentLength > kMaxFormBytes) {
        gLog.log(
            2, String::tmp + "POST " + request.uri + ": form of " + request.contentLength + " bytes refused");
        answer(socket, request, HTTPResponse::notImplemented(), writer);
        return false;
    }
    // The body is read before the form lock is taken, within a deadline of its own: a client that
    // trickles its form holds only its own thread, and that only for a while.
    SocketReader& reader = *socket->getReader();
    reader.setDeadline(monotonicMillis() + kBodyDeadlineSeconds * 1000LL);
    form = EditorPage::decodeForm(reader, request.contentLength);
    bool late = reader.deadlinePassed();
    reader.setDeadline(0);
    if (late) {
        gLog.log(2, String::tmp + "POST " + request.uri + ": form of " + socket->getPeerName() +
                        " not complete within " + kBodyDeadlineSeconds + " seconds, dropped");
        socket->setDrainLimitMillis(0);
        return false;
    }
    String token(EditorPage::takeFormField(form, FormToken::kField));
    if (!FormToken::isValid(token.cStr(), socket->getPeerName().cStr())) {
        gLog.log(2, String::tmp + "POST " + request.uri + ": form without a valid form token refused");
        answer(socket, request, HTTPResponse::forbidden(), writer);
        return false;
    }
    return true;
}

void HTTPServer::configurationPost(Socket* socket, HTTPRequest& request, PrintWriter& writer) {
    gLog.log(2, String::tmp + "POST " + request.uri);
    if (gPageHooks.applyEditorPost == nullptr) {
        answer(socket, request, HTTPResponse::notImplemented(), writer);
        return;
    }
    String form;
    if (!readEditorForm(socket, request, writer, form)) return;
    bool loggedIn = EditorLogin::isLive(request, true);
    std::unique_ptr<HTTPResponse> response;
    bool wrongPassword = false;
    {
        // The form lock, then the gate (see run()): the reload after a save waits in the gate for the
        // readers inside, and none of them waits for the form lock.
        std::lock_guard<std::mutex> lock(postLock);
        SettingsGate::Use settings;
        bool accepted;
        bool configPage = false;
        try {
            gPageHooks.applyEditorPost(form.cStr(), loggedIn);
            accepted = true;
            ConfigItem& password = gConfig.getItem("password");
            if (request.uri.indexOf("/support.html") >= 0) {
                if (gConfig.errorPriority() <= Config::kErrorState) gConfig.clearError();
            } else {
                std::unique_ptr<String> kept(ConfigItem::valueText(password.editorValue));
                // The reload reads the files anew and empties the notes; the save's own notes (an item
                // that takes effect only at the next start) are for the page that answers it.
                std::vector<String> notes;
                for (int i = 0; i < gConfig.itemCount(); ++i) notes.push_back(gConfig.item(i)->note);
                Server::requestIdleReload();
                for (int i = 0; i < gConfig.itemCount() && i < static_cast<int>(notes.size()); ++i)
                    gConfig.item(i)->note = notes[static_cast<size_t>(i)];
                password.setEditorFromText(kept->cStr());
            }
            password.note = "<font color=\"#008000\">OK</font>";
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            accepted = false;
            wrongPassword = e->message.equals(kWrongEditorPassword);
            gLog.log(5, String::tmp + "HTTPServer::run(): " + e->message);
            if (request.uri.indexOf("/support.html") >= 0) {
                request.uri = "/support.html";
                configPage = true;
            }
        }
        // The page shows the editor's values: to a login, or to a post that gave the password.
        request.administrator = loggedIn || !wrongPassword;
        try {
            if (request.administrator)
                response.reset(serve(socket, request, accepted, configPage));
            else
                response.reset(loginPage(socket, request, kInvalidPasswordNote));
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            response.reset(HTTPResponse::notImplemented());
        }
        resetEditor();
    }
    // Guessing the editor password costs time, as guessing an account's does; the pause holds no lock,
    // so the administrator's pages and the reloads go on meanwhile.
    if (wrongPassword) {
        String peer(socket->getPeerName());
        int pause = LoginThrottle::failed(peer, 0);
        gLog.log(2, String::tmp + "POST " + request.uri + ": invalid editor password from " + peer +
                        ", answered after " + pause + " ms");
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    answer(socket, request, response.release(), writer);
}

HTTPResponse* HTTPServer::loginPage(Socket* socket, HTTPRequest& request, const char* note) {
    String httpDir(gConfig.getActiveValue("httpDir"));
    String root(documentRootFor(httpDir, request.host));
    String pageFile(String::tmp + root + "/" + EditorLogin::kLoginPage);
    // A document root made for an older server has no login page: the server's own stands in.
    std::unique_ptr<StringBuffer> text(
        exists(pageFile.cStr()) ? Template::readPage(request, root.cStr(), pageFile.cStr())
                                : ownPage(root, "<i18n>Log in</i18n>", String(EditorLogin::kBuiltInForm)));
    EditorLogin::fillLoginMarkers(*text, request.uri, note, socket->getPeerName().cStr());
    fillCommonMarkers(*text, request, root, pageFile, request.uri, serverName(socket), 0, false);
    std::unique_ptr<HTTPResponse> response(new HTTPResponse());
    response->setBody(String::tmp + textOf(*text), "text/html");
    response->setNoStore();
    return response.release();
}

HTTPResponse* HTTPServer::messagePage(Socket* socket, HTTPRequest& request, int status,
                                      const String& markup) {
    String httpDir(gConfig.getActiveValue("httpDir"));
    String root(documentRootFor(httpDir, request.host));
    std::unique_ptr<StringBuffer> text(ownPage(
        root, "@PRODUCT@",
        String(
            String::tmp + "<section>\n<p role=\"status\" class=\"message\">" + markup +
            "</p>\n<p><a href=\"/status.html\"><i18n>Back to the status page</i18n></a></p>\n</section>\n")));
    fillCommonMarkers(*text, request, root, String(String::tmp + root + "/status.html"), request.uri,
                      serverName(socket), 0, false);
    std::unique_ptr<HTTPResponse> response(new HTTPResponse());
    response->setStatus(status);
    response->setBody(String::tmp + textOf(*text), "text/html");
    response->setNoStore();
    return response.release();
}

void HTTPServer::loginPost(Socket* socket, HTTPRequest& request, PrintWriter& writer) {
    String form;
    if (!readEditorForm(socket, request, writer, form)) return;
    String peer(socket->getPeerName());
    std::unique_ptr<HTTPResponse> response;
    if (request.uri.equals(EditorLogin::kLogoutPath)) {
        EditorSession::close(request.loginCookie.cStr());
        gLog.log(2, String::tmp + "Configuration editor: logout from " + peer);
        response.reset(HTTPResponse::seeOther("/config/"));
        response->endLoginCookie(EditorSession::kCookie, request.secure);
    } else if (request.uri.equals(EditorLogin::kCancelPath)) {
        if (!EditorLogin::isLive(request, true)) {
            gLog.log(
                2, String::tmp + "POST " + request.uri + " of " + peer + " without an editor login refused");
            answer(socket, request, HTTPResponse::forbidden(), writer);
            return;
        }
        SettingsGate::Use settings;
        String refusal(JobCancel::cancel(EditorPage::takeFormField(form, JobCancel::kJobField), peer.cStr()));
        if (refusal.isEmpty())
            response.reset(HTTPResponse::seeOther("/status.html"));
        else
            response.reset(messagePage(socket, request, 409, refusal));
    } else {
        String given(EditorPage::takeFormField(form, "password"));
        request.uri = EditorLogin::landing(EditorPage::takeFormField(form, EditorLogin::kPageField));
        bool right =
            gPageHooks.editorPasswordMatches != nullptr && gPageHooks.editorPasswordMatches(given.cStr());
        if (right) {
            response.reset(HTTPResponse::seeOther(request.uri.cStr()));
            response->addLoginCookie(EditorSession::kCookie, EditorSession::open(monotonicMillis()).cStr(),
                                     request.secure);
            gLog.log(2, String::tmp + "Configuration editor: login from " + peer);
        } else {
            // The same price as a wrong password anywhere else: the pause holds no lock.
            int pause = LoginThrottle::failed(peer, 0);
            gLog.log(2, String::tmp + "POST " + EditorLogin::kLoginPath + ": invalid editor password from " +
                            peer + ", answered after " + pause + " ms");
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            SettingsGate::Use settings;
            response.reset(loginPage(socket, request, kInvalidPasswordNote));
        }
        // The access log names the post, not the page it goes on to.
        request.uri = EditorLogin::kLoginPath;
    }
    answer(socket, request, response.release(), writer);
}

void HTTPServer::scriptPost(Socket* socket, HTTPRequest& request, PrintWriter& writer) {
    gLog.log(2, String::tmp + "POST2 " + request.uri);
    String script(String::tmp + kScriptRoot + "/" + request.uri);
    // "/cgi-bin/x/" must become "/cgi-bin/x", since stat fails for a regular file named with a
    // trailing slash.
    while (script.endsWith("/")) {
        std::unique_ptr<String> cut(script.substring(0, script.length() - 1));
        script = *cut;
    }
    struct stat st;
    if (stat(script.cStr(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !Template::isInside(kScriptRoot, script.cStr())) {
        answer(socket, request, HTTPResponse::notImplemented(), writer);
    } else {
        runScript(script.cStr(), *socket->getReader(), request.contentLength, writer);
        // runScript writes to the client itself, so this response exists only for the log line and
        // is never sent: it reports status 200 and 0 bytes whatever the script did.
        HTTPResponse logged;
        logged.setBody("", "text/html");
        HTTPResponse::logAccess(socket, request, logged);
    }
    gLog.log(2, "POST2 end");
}

void HTTPServer::runScript(const char* script, SocketReader& reader, int contentLength, PrintWriter& writer) {
    // A script that ends before it has read the whole body must not take the server with it.
    SigpipeBlock pipeGuard;
    Process child(script);
    child.logArgs();
    child.start(nullptr, false);
    String output(String::tmp + "HTTP/1.0 200 OK\n" + HTTPResponse::securityLines());
    std::string pending;
    int written = 0;
    if (contentLength <= 0) child.closeStdin();
    for (int round = 0;; ++round) {
        gLog.logTopic("POST2", String::tmp + "i = " + written + " " + round);
        pollfd fds[2] = {{child.stdoutFd(), POLLIN, 0}, {child.stdinFd(), POLLOUT, 0}};
        int n = poll(fds, written < contentLength ? 2 : 1, kScriptTimeoutSeconds * 1000);
        if (n <= 0) break;
        if (fds[0].revents != 0) {
            char buffer[4096];
            ssize_t count = read(child.stdoutFd(), buffer, sizeof buffer);
            gLog.logTopic("POST2", String::tmp + "n = " + static_cast<long long>(count));
            if (count <= 0) break;
            output.append(buffer, static_cast<int>(count));
            gLog.logTopic("POST2", "*");
        }
        if (written < contentLength && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            // What the reader holds goes in one write; only an empty buffer waits for the client.
            if (pending.empty()) {
                int c = reader.read();
                if (c >= 0) pending.push_back(static_cast<char>(c));
                while (reader.available() > 0 && written + static_cast<int>(pending.size()) < contentLength)
                    pending.push_back(static_cast<char>(reader.read()));
            }
            int n = pending.empty()
                        ? -1
                        : child.writeStdinNonBlocking(pending.data(), static_cast<int>(pending.size()));
            if (n > 0) {
                written += n;
                pending.erase(0, static_cast<size_t>(n));
            } else if (pending.empty() || errno != EAGAIN) {
                written = contentLength;  // the body or the script's input ended: feed no more
            }
            if (written >= contentLength) child.closeStdin();
        }
    }
    writer.print(output);
}
