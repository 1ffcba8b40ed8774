// One named, typed configuration item with its four values.
//
// Each item carries at once the built-in default, the value shown in the configuration editor,
// the value read from the configuration files and the value in force. All four are value
// objects of one class (Boolean, Integer or String), fixed when the item is made; the item owns
// them and the table of Config owns the item.
//
// Conversions from text follow the configuration file syntax: Booleans through parseBoolean
// ("on"/"off" and friends), Integers through parseInt, Strings as they are. A text that does not
// parse throws the parser's Exception* and leaves the value unchanged.
//
// Threads: the running server only reads active values; the values change while the files are
// read (before connections exist, or during the idle reload) and from the editor, which touches
// only editor and file values. No item operation locks.
#pragma once

#include "core/Object.h"
#include "core/String.h"

class ConfigItem {
  public:
    enum Type { kBoolean, kInteger, kString };

    // The value in all four places; note empty, line -1.
    ConfigItem(const char* name, bool value);
    ConfigItem(const char* name, int value);
    ConfigItem(const char* name, const char* value);
    ~ConfigItem();
    ConfigItem(const ConfigItem&) = delete;
    ConfigItem& operator=(const ConfigItem&) = delete;

    Type type() const { return itemType; }
    bool isBoolean() const { return itemType == kBoolean; }
    bool isInteger() const { return itemType == kInteger; }
    bool isString() const { return itemType == kString; }

    // Value moves of the item's life cycle.
    void copyFileToEditor() { copyValue(editorValue, fileValue); }
    void copyFileToActive() { copyValue(activeValue, fileValue); }
    void copyEditorToFile() { copyValue(fileValue, editorValue); }
    void setFileFromText(const char* text) { parseInto(fileValue, text); }
    void setEditorFromText(const char* text) { parseInto(editorValue, text); }
    void setDefaultFromText(const char* text) { parseInto(defaultValue, text); }

    // "name=value" with the file value, Booleans as "on"/"off"; a new heap String for the caller.
    String* fileLine() const;
    // True when the file value differs from the default value.
    bool fileDiffersFromDefault() const;

    // Text of any of the four values in file syntax; a new heap String for the caller.
    static String* valueText(const Object* value);
    // Parses text by the value's class into it; throws (value unchanged) when it does not parse.
    static void parseInto(Object* value, const char* text);
    // Copies the content of one value object into another of the same class.
    static void copyValue(Object* to, const Object* from);

    String name;
    Object* defaultValue;
    Object* editorValue;
    Object* fileValue;
    Object* activeValue;
    // HTML note the editor shows beside the item; emptied at every read of the main file.
    String note;
    // What the administrator typed for the item in a refused post, shown again in its field instead of
    // the editor value (which cannot hold a text that does not parse); typedKept says it is set.
    String typed;
    bool typedKept = false;
    // Line that set the item in the current read of the configuration files, -1 for none.
    int line = -1;

  private:
    Type itemType;
};
