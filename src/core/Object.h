// The root of the value classes and the two value classes the configuration store keeps.
//
// Item values are held as Object pointers and tested with instanceOf before use, so every
// value class answers to its own name and to "Object". Objects are plain heap or stack
// values; they are not shared between threads without outside locking.
#pragma once

class String;

class Object {
  public:
    Object() = default;
    virtual ~Object();

    // True when className is this class's own name ("String", "Integer", "Boolean") or "Object".
    virtual bool instanceOf(const char* className) const;

    // A new heap String (not temporary) with the value's text; the caller owns it.
    virtual String* toString() const;
};

class Integer : public Object {
  public:
    explicit Integer(int value = 0) : value(value) {}

    bool instanceOf(const char* className) const override;
    String* toString() const override;  // decimal, "-" for negatives

    int intValue() const { return value; }
    void setValue(int v) { value = v; }

  private:
    int value;
};

class Boolean : public Object {
  public:
    explicit Boolean(bool value = false) : value(value) {}

    bool instanceOf(const char* className) const override;
    String* toString() const override;  // "true" or "false"

    bool booleanValue() const { return value; }
    void setValue(bool v) { value = v; }

  private:
    bool value;
};
