// The web side of a connection whose client spoke first: reads one request head and answers one
// request; the methods "ZAFP" and "ZAFPS" are not answered but reported to the caller, which turns
// the connection into a command-protocol connection (the request line is then still unread beyond
// its method).
//
// GET and HEAD are served from the document root (httpDir, or its subdirectory named by the
// request's host when that exists): HTML pages and launch files through the template engine
// (Template.h), other files unchanged. POST below "/config/" is a configuration form (applied through
// the editor's hook, PageHooks.h), below "/cgi-bin/" a script of kScriptRoot run with its body on
// standard input; other POSTs and other methods get 501 "Not Implemented".
//
// Configuration posts are taken only from the server's own pages: a post whose Origin (or
// Referer) names another site is answered 403 "Forbidden" unread, and so is one whose form lacks a
// valid form token (FormToken.h) for the client. Its body is read, within its deadline, before the
// form lock is taken.
//
// The editor's pages need its login (EditorLogin.h, EditorSession.h): without a live login's cookie
// a request for one is answered with the login form; the posts of the login form, "Log out" and
// the status page's cancel buttons are the same kind of form. A configuration post without a login
// needs the editor's password, and a wrong one is answered with the login form as well.
//
// Paths are outside input: a uri holding ".." or not starting with "/" gets 404 untouched; a host
// that is no plain directory name is ignored; a file whose real path leaves the document root (or
// the script directory) through a symbolic link is answered as missing. Scripts get an argument
// vector of their own path only; no shell is involved.
//
// Ownership and threads: run() is called on the connection's own thread with the accepted socket,
// which the caller keeps owning and closes afterwards. A head that does not parse or is not complete
// in time leaves run() as the Exception that caused it; nothing is written then. Configuration
// posts, and the editor pages (GET and HEAD below "/config/") that show the editor values they
// change, are serialised by the form lock; pending launch arguments are guarded by the launch lock.
//
// Lock order: the form lock, then a settings Use (SettingsGate.h), then the locks of the shared
// objects. Every request holds a Use while its answer is made, taken after its head (and a form's
// body) is in; an editor page or a post takes the form lock before its Use, never while holding one. A
// save asks for the reload (Server::requestIdleReload) while it holds both, and so waits in the gate,
// with the form lock held, for the readers inside to leave: none of them waits for the form lock.
// A page is rendered under them and sent after both are let go, so a client that takes its answer
// slowly holds up neither a save nor a reload.
#pragma once

#include "core/String.h"

class HTTPRequest;
class HTTPResponse;
class PrintWriter;
class Socket;
class SocketReader;

class HTTPServer {
  public:
    // How long one read of the request head (and, for "ZAFPS", the TLS handshake after it) may wait.
    static constexpr int kHeadTimeoutSeconds = 60;
    // How long a client may take over its whole request head, and over the body of a configuration
    // form; then the connection is dropped unanswered, however steadily the bytes trickle.
    static constexpr int kHeadDeadlineSeconds = 20;
    static constexpr int kBodyDeadlineSeconds = 20;
    // Requests read and answered at a time, in all and for one peer address; a connection beyond them
    // is answered 503 "Service Unavailable" at once (waiting at most kBusyDrainMillis for the peer to
    // take it) and closed. A connection whose first bytes are "ZAFP" or "ZAFPS" and a separator takes
    // none of them.
    static constexpr int kMaxRequests = 32;
    // A browser fetches a page's parts over up to six connections at once.
    static constexpr int kMaxRequestsPerPeer = 8;
    static constexpr int kBusyDrainMillis = 1000;
    // The browser client's plug-in version the plug-in pages check for.
    static constexpr const char* kPluginVersion = "2.6.8";
    // The directory of the "/cgi-bin/" scripts; fixed, it does not follow httpDir.
    static constexpr const char* kScriptRoot = "/var/ZAFserver/http";
    // How long a script may stay silent before its answer is cut off.
    static constexpr int kScriptTimeoutSeconds = 60;
    // Pending launch arguments wait this long for the next launch request, and are given to a
    // launch file of the same client this long.
    static constexpr int kLaunchHoldSeconds = 10;
    static constexpr int kLaunchUseSeconds = 19;

    // What run() did with the connection: answered it; met "ZAFP" or "ZAFPS"; or took a WebSocket
    // upgrade of "/ZAFP" (WebSocketUpgrade.h), whose "101 Switching Protocols" has been sent and
    // whose frames the caller reads from here on (bytes behind the head are still in the reader).
    enum Outcome { kAnswered, kCommandProtocol, kSecureCommandProtocol, kWebSocketProtocol };
    // secure: the socket is the TLS session of a connection that began with a TLS handshake; the
    // request's scheme is then "https".
    static Outcome run(Socket* socket, bool secure = false);

    // The answer to a GET or HEAD request (and the page after a configuration post), a new heap
    // object the caller sends (after letting go of the form lock and its Use: sending waits for the
    // client). Throws "Cannot open " + path when the page or an include file cannot be read; the
    // caller answers.
    static HTTPResponse* serve(Socket* socket, HTTPRequest& request, bool accepted, bool configPage);

    // The uri after the client page checks: the Netscape page without its archive becomes the
    // Swing page; a plug-in page without the plug-in archive or its version file becomes the
    // plug-in's info page.
    static String checkClientPage(const char* httpDir, const String& uri);
    // Keeps the query of a launch-file request ("x.jnlp?a&b") as argument elements for the
    // peer and cuts it off the uri.
    static void storeLaunchArguments(const char* peer, String& uri);
    // The argument elements pending for peer, empty when none are (or they are too old).
    static String pendingArgumentsFor(const char* peer);

    // Runs script with contentLength bytes of body fed from reader to its standard input and
    // writes "HTTP/1.0 200 OK\n", the security lines and its whole output to writer. Throws the Process's
    // start failures.
    static void runScript(const char* script, SocketReader& reader, int contentLength, PrintWriter& writer);

    // "/lang/de": the language switch of the pages. Answers 303 back to the page it was clicked on
    // (the Referer, when it is a page of this server; else "/") with the cookie that puts the language
    // before the browser's own (HTTPRequest::languageChoice).
    static constexpr const char* kLanguageSwitch = "/lang/";
    static HTTPResponse* switchLanguage(HTTPRequest& request);

    // The login form in place of an editor page (EditorLogin.h) for a request without a login, or
    // after a wrong password (note: the server's own markup, or NULL). The page is the document
    // root's "config/login.html", or the server's own when the root has none. Inside a settings Use.
    static HTTPResponse* loginPage(Socket* socket, HTTPRequest& request, const char* note);
    // A page of the server's own saying markup (its own words, in translation tags) with the given
    // status and a link back to the status page. Inside a settings Use.
    static HTTPResponse* messagePage(Socket* socket, HTTPRequest& request, int status, const String& markup);

  private:
    // The checks of every editor form: from one of the server's own pages, of a form's size, whole
    // within its deadline, with a valid form token (taken out of form). False when the post was
    // answered (403, 501) or dropped; form then holds nothing to use.
    static bool readEditorForm(Socket* socket, HTTPRequest& request, PrintWriter& writer, String& form);
    // The posts of the login form ("password", "page"), "Log out" and a job's cancel button
    // (EditorLogin.h): a right password gets a new login's cookie and 303 to the page it came from,
    // a wrong one the login form again, held back like a wrong editor password; "Log out" ends the
    // login and its cookie; a cancel without a live login is answered 403, else 303 to the status page
    // or 409 with the reason the job table gave.
    static void loginPost(Socket* socket, HTTPRequest& request, PrintWriter& writer);
    // Takes the form lock and then a settings Use once the form's body is in. The answer to a wrong
    // editor password is held back by the protocol login's rule (LoginThrottle.h, whose count per
    // address it shares), with neither held.
    static void configurationPost(Socket* socket, HTTPRequest& request, PrintWriter& writer);
    static void scriptPost(Socket* socket, HTTPRequest& request, PrintWriter& writer);
};
