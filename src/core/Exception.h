// Failures: heap Exception objects thrown by pointer, and the guard every catch site uses.
//
//     throw new Exception("invalid integer <%s>", text);
//     throw new Exception(String::tmp + "portNo" + " does not exist");
//
//     try { ... }
//     catch (Exception* raw) {
//         ExceptionGuard e(raw);           // owns it from here on
//         reply(e->message);               // or e->getMessage()
//         // throw e.release();            // hands it on instead
//     }
//
// `message` is the text shown to users and logged; `link` the path of a web page explaining
// a configuration problem (empty otherwise). NoSuchElementException (thrown by
// StringTokenizer) derives from Exception with the message "NoSuchElementException", so a
// site that catches only Exception* still owns and frees it; catch it first to tell it apart.
//
// Threads: an Exception belongs to the thread that caught it.
#pragma once

#include <memory>

#include "core/String.h"

class Exception {
  public:
    // printf-style; the expansion is cut at 4095 bytes. link is empty.
    explicit Exception(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Takes a temporary message (deleted); copies any other String.
    explicit Exception(String& message);
    explicit Exception(const String& message);
    Exception(String& message, String& link);
    Exception(const Exception&) = delete;
    Exception& operator=(const Exception&) = delete;
    virtual ~Exception();

    const char* getMessage() { return message.cStr(); }

    String message;
    String link;
};

class NoSuchElementException : public Exception {
  public:
    NoSuchElementException();
};

// The guard a catch site takes a thrown Exception with, or any other heap value a failure hands it.
template <class E>
using ExceptionGuardT = std::unique_ptr<E>;
using ExceptionGuard = std::unique_ptr<Exception>;
