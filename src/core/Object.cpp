/*
 * Supplies the name test and the text form of the value classes. Each derived instanceOf tries its
 * own name first and then its base's, so the chain ends at "Object" and a null name is false at
 * every step.
 */
#include "core/Object.h"

#include <cstring>

#include "core/String.h"

Object::~Object() = default;

bool Object::instanceOf(const char* className) const {
    return className && strcmp(className, "Object") == 0;
}

String* Object::toString() const {
    return new String("Object");
}

bool Integer::instanceOf(const char* className) const {
    return className && (strcmp(className, "Integer") == 0 || Object::instanceOf(className));
}

String* Integer::toString() const {
    return String::valueOf(value);
}

bool Boolean::instanceOf(const char* className) const {
    return className && (strcmp(className, "Boolean") == 0 || Object::instanceOf(className));
}

String* Boolean::toString() const {
    return new String(value ? "true" : "false");
}
