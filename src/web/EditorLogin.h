// The login of the configuration editor as the web server applies it: which pages need it, the
// login form's markers, where a login goes on to, and whether a request comes with a live login
// (EditorSession.h).
//
// The editor's pages (every page of the document root's "config" directory the template engine fills,
// and the summary "/config.html") show every path and the account the server runs as: a request
// without a live login gets the login form in their place. The help pages of the error box
// ("config/error/") and the login page itself are everybody's.
//
// Threads: any connection thread. isLive takes a settings Use of its own for the idle time.
#pragma once

#include "core/String.h"
#include "core/StringBuffer.h"

class HTTPRequest;

namespace EditorLogin {

// The posts of the login form, of "Log out" and of a job's cancel button on the status page.
constexpr const char* kLoginPath = "/config/login";
constexpr const char* kLogoutPath = "/config/logout";
constexpr const char* kCancelPath = "/config/cancelJob";
// The login page of the document root, and the form's field that names the page to go on to.
constexpr const char* kLoginPage = "config/login.html";
constexpr const char* kPageField = "page";

// The form the server shows when the document root has no login page of its own (one made for an
// older server): the shipped page's form, with the same markers.
extern const char* const kBuiltInForm;

// True when pageFile (a file below httpDir or a host's root inside it) is one of the editor's pages.
bool isEditorPage(const String& httpDir, const String& pageFile);

// Fills the login page's markers: "<!-- formToken -->" for peer, "<!-- loginPage -->" (the hidden
// field naming target, escaped) and "<!-- loginError -->" (note, the server's own markup; nothing
// when NULL).
void fillLoginMarkers(StringBuffer& text, const String& target, const char* note, const char* peer);

// Where a login goes on to: target when it is a path of this server's editor (but the login page)
// or status page (no "//", "..", "\" or control character), else "/config/".
String landing(const String& target);

// True when the request carries the cookie of a login used within editorIdleTimeout seconds; with
// touch, the use counts as the administrator's activity and the idle time starts again.
bool isLive(const HTTPRequest& request, bool touch);

}  // namespace EditorLogin
