// The parts of the web pages that the status page and the configuration editor supply.
//
// Those subsystems set these pointers once at start-up, before connections are accepted; the web
// server only reads them. A pointer left null means the part is not built: its markers stay in the
// page as they are, and a configuration form post is answered 501 "Not Implemented".
#pragma once

class HTTPRequest;
class String;
class StringBuffer;

struct PageHooks {
    // The whole text of "/about.html"; a new heap String.
    String* (*aboutText)(HTTPRequest& request) = nullptr;
    // The text of "/status.json" (Status::statusJson); a new heap String.
    String* (*statusJson)() = nullptr;
    // Fills the status markers of "/status.html" in place; takes the status lock itself.
    void (*fillStatus)(StringBuffer& page, HTTPRequest& request) = nullptr;
    // Applies one configuration form (one name=value pair per line) to the editor values and,
    // when it is accepted, to the configuration file; throws a heap Exception* when refused,
    // with the item notes saying why (kWrongEditorPassword when the password given is not the
    // editor's). loggedIn: the post came with a live editor login, which stands for the password
    // (but for a password change).
    void (*applyEditorPost)(const char* form, bool loggedIn) = nullptr;
    // True when given is the editor's password (the login form's check).
    bool (*editorPasswordMatches)(const char* given) = nullptr;
    // The rows of the editor's writer table (marker "<!-- writers -->"); a new heap String.
    String* (*writerTableRows)() = nullptr;
};

extern PageHooks gPageHooks;

// The message of applyEditorPost's refusal of a wrong editor password, and of no other refusal: the
// web server holds such an answer back, the longer the more wrong passwords came from the address.
constexpr const char* kWrongEditorPassword = "Invalid password";
