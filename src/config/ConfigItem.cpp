/*
 * Holds the four values of a configuration item as separate heap objects and moves content between
 * them. Text enters through parseInto and leaves through valueText, while copyValue carries a
 * value from one stage to another without exchanging pointers. These helpers choose the conversion
 * by the object's class, so they rely on the constructors giving all four values the same one.
 */
#include "config/ConfigItem.h"

#include "core/Exception.h"
#include "core/Parse.h"

ConfigItem::ConfigItem(const char* itemName, bool value)
    : name(itemName),
      defaultValue(new Boolean(value)),
      editorValue(new Boolean(value)),
      fileValue(new Boolean(value)),
      activeValue(new Boolean(value)),
      itemType(kBoolean) {}

ConfigItem::ConfigItem(const char* itemName, int value)
    : name(itemName),
      defaultValue(new Integer(value)),
      editorValue(new Integer(value)),
      fileValue(new Integer(value)),
      activeValue(new Integer(value)),
      itemType(kInteger) {}

ConfigItem::ConfigItem(const char* itemName, const char* value)
    : name(itemName),
      defaultValue(new String(value)),
      editorValue(new String(value)),
      fileValue(new String(value)),
      activeValue(new String(value)),
      itemType(kString) {}

// Each pointer has its own object from the constructor, so each is deleted once. Letting two of
// them share an object would delete it twice.
ConfigItem::~ConfigItem() {
    delete defaultValue;
    delete editorValue;
    delete fileValue;
    delete activeValue;
}

String* ConfigItem::valueText(const Object* value) {
    if (value->instanceOf("Boolean"))
        return new String(static_cast<const Boolean*>(value)->booleanValue() ? "on" : "off");
    return value->toString();
}

// The parser runs before setValue, so its exception leaves the old content in place.
void ConfigItem::parseInto(Object* value, const char* text) {
    if (value->instanceOf("Boolean"))
        static_cast<Boolean*>(value)->setValue(parseBoolean(text));
    else if (value->instanceOf("Integer"))
        static_cast<Integer*>(value)->setValue(parseInt(text));
    else
        static_cast<String*>(value)->assign(text);
}

// Only the class of from is tested; to is cast on the strength of the same-class rule.
void ConfigItem::copyValue(Object* to, const Object* from) {
    if (from->instanceOf("Boolean"))
        static_cast<Boolean*>(to)->setValue(static_cast<const Boolean*>(from)->booleanValue());
    else if (from->instanceOf("Integer"))
        static_cast<Integer*>(to)->setValue(static_cast<const Integer*>(from)->intValue());
    else
        static_cast<String*>(to)->assign(*static_cast<const String*>(from));
}

// An item "verify" with file value "2" gives "verify=2", without a line end.
String* ConfigItem::fileLine() const {
    String* line = new String(name);
    line->append("=");
    std::unique_ptr<String> text(valueText(fileValue));
    line->append(*static_cast<const String*>(text.get()));
    return line;
}

bool ConfigItem::fileDiffersFromDefault() const {
    switch (itemType) {
        case kBoolean:
            return static_cast<Boolean*>(fileValue)->booleanValue() !=
                   static_cast<Boolean*>(defaultValue)->booleanValue();
        case kInteger:
            return static_cast<Integer*>(fileValue)->intValue() !=
                   static_cast<Integer*>(defaultValue)->intValue();
        // Strings leave the switch for the comparison below it.
        case kString:
            break;
    }
    return !static_cast<String*>(fileValue)->equals(*static_cast<String*>(defaultValue));
}
