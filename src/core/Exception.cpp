/*
 * Builds an exception's message text, by formatting or from a String.
 */
#include "core/Exception.h"

#include <cstdarg>
#include <cstdio>

Exception::Exception(const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    // A null format would be undefined behaviour in vsnprintf, so the text "<null>" stands in for
    // it.
    vsnprintf(text, sizeof text, format ? format : "<null>", args);
    va_end(args);
    message.assign(text);
}

Exception::Exception(String& message) : message(message) {}

Exception::Exception(const String& message) : message(message) {}

Exception::Exception(String& message, String& link) : message(message), link(link) {}

Exception::~Exception() = default;

NoSuchElementException::NoSuchElementException() : Exception("NoSuchElementException") {}
