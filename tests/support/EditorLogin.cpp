/*
 * Talks to the daemon in raw HTTP/1.0 text, one connection a request, and builds the editor's
 * login from that. A post first gets the login page for its form token, then sends the form with
 * that token added; the login is such a post whose answer is searched for the session cookie. The
 * browser's login fills in the same page by script instead.
 */
#include "EditorLogin.h"

#include <nlohmann/json.hpp>
#include <regex>

#include "HeadlessChromium.h"

#include "client/Client.h"

namespace zaftest {

std::string httpExchange(int port, const std::string& request) {
    ZAFClient client;
    // Generous for a loaded machine; a request that waits longer waits for something that never comes.
    client.setTimeout(30000);
    client.connectRaw("127.0.0.1", port);
    client.sendRaw(request);
    client.shutdownWrite();
    return client.readAll();
}

std::string httpGet(int port, const std::string& uri, const std::string& cookie) {
    std::string head = "GET " + uri + " HTTP/1.0\r\n";
    if (!cookie.empty()) head += "Cookie: zaflang=en; zafsession=" + cookie + "\r\n";
    return httpExchange(port, head + "\r\n");
}

std::string formTokenIn(const std::string& page) {
    const std::string field = "name=\"formToken\" value=\"";
    size_t at = page.find(field);
    if (at == std::string::npos) return "";
    // From here at is the first character of the value, which runs up to the next quote.
    at += field.size();
    return page.substr(at, page.find('"', at) - at);
}

std::string httpPost(int port, const std::string& uri, const std::string& form, const std::string& cookie) {
    std::string body = form + "&formToken=" + formTokenIn(httpGet(port, "/config/login.html"));
    std::string head = "POST " + uri + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    if (!cookie.empty()) head += "Cookie: zafsession=" + cookie + "\r\n";
    return httpExchange(port, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string editorLogin(int port, const std::string& password, std::string* answer) {
    std::string reply = httpPost(port, "/config/login", "password=" + password + "&page=/config/");
    if (answer != nullptr) *answer = reply;
    std::smatch cookie;
    // The leading line break ties the match to the start of a header line. Without such a header
    // the login counts as refused.
    if (!std::regex_search(reply, cookie, std::regex("\r\nSet-Cookie: zafsession=([0-9a-f]+);"))) return "";
    return cookie[1].str();
}

void browserLogin(HeadlessChromium& browser, const std::string& base, const std::string& password) {
    browser.open(base + "/config/login.html");
    // Dumped as JSON, the password becomes a quoted script string, so quotes and backslashes in it
    // cannot end the literal early.
    browser.leaveBy("document.getElementById('password').value = " + nlohmann::json(password).dump() +
                    "; document.querySelector('form.login').requestSubmit()");
}

}  // namespace zaftest
