// The configuration editor's login as a script does it over plain HTTP: the form token of a page, a
// login with the editor's password, and requests that carry the login's cookie; and the login in
// a browser.
//
// Threads: any; each call opens connections of its own to the daemon at port. Failures: the client
// library's ZAFClient::Error.
#pragma once

#include <string>

namespace zaftest {

class HeadlessChromium;

// One request sent whole on a new connection to the daemon; the whole answer.
std::string httpExchange(int port, const std::string& request);
// A GET of uri, with the login's cookie when cookie is not empty.
std::string httpGet(int port, const std::string& uri, const std::string& cookie = "");
// A form post to uri as the editor's pages send it: with the form token of this client (taken from the
// login page) and the cookie when not empty.
std::string httpPost(int port, const std::string& uri, const std::string& form,
                     const std::string& cookie = "");
// The value of the first form token in page, empty when it has none.
std::string formTokenIn(const std::string& page);
// Logs in with password on the login form: the cookie's value, empty when refused. answer, when
// given, gets the whole answer.
std::string editorLogin(int port, const std::string& password, std::string* answer = nullptr);
// Logs the browser in as a person does: opens the login page of the server at base
// ("http://127.0.0.1:PORT"), types password and sends the form; the browser is then on the page the
// login went on to.
void browserLogin(HeadlessChromium& browser, const std::string& base, const std::string& password);

}  // namespace zaftest
