// The accounts file: one account per line, "name:hash:mail\n" — the account name, the stored form of its
// password (see hashPassword below: crypt() with the salt "q7", without the salt) and
// its e-mail address (empty for accounts made by ZAFuseradd). Lines without a name and a hash are ignored;
// lookups compare names exactly and the first matching line wins.
//
// Every field is cleaned before it is written or looked up: ":" and control characters become "_", so a
// field can neither split its line into more fields nor start a line of its own.
//
// Ownership and threads: an Accounts object only orders the operations of one process on one file; every
// operation holds its mutex for its whole run, so check-then-write sequences are atomic within the
// daemon (the account tools are separate processes without it). All connections share the daemon's
// object (shared()); it is replaced at start-up and after a configuration reload (recreateShared()),
// while no connection exists; holders keep the old one alive until they let go.
//
// Failures are thrown as heap Exception*s with the messages below; the mutex is released. A rewrite goes
// to a temporary file beside the accounts file that is renamed into place with the old file's mode and
// owner, so a failed rewrite leaves the old file whole. A missing file holds no accounts; the first add
// creates it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/String.h"

class Accounts {
  public:
    // The file at path; nothing is opened yet.
    explicit Accounts(const char* path);
    Accounts(const Accounts&) = delete;
    Accounts& operator=(const Accounts&) = delete;

    const String& path() const { return file; }

    // The stored hash and e-mail of the first line named name, each cut to size - 1 bytes; both empty
    // when there is none. Throws "Accounts::getByID: size = %d." for a size below 20, "Cannot open %s."
    // when the file exists but cannot be read.
    void getByID(const char* name, char* hashBuffer, char* mailBuffer, int size);
    // Appends name:hash:mail. Throws "ID already in use." when the name has a hash already, "The
    // account's name and address are too long." for a line longer than lookups read (1023 bytes),
    // "Cannot write to the accounts file." when appending fails.
    void add(const char* name, const char* hash, const char* mail);
    // Returns when the stored hash equals hash; throws "Unknown user." or "Invalid password.".
    void checkPassword(const char* name, const char* hash);
    // Replaces the account's line by name:hash:mail, keeping its e-mail. Throws "Unknown user." when the
    // name has no line, and the rewrite's failures ("Cannot open " / "Cannot write " + path).
    void changePassword(const char* name, const char* hash);
    // Removes every line of the account.
    void remove(const char* name);

    // The field as it is stored: ":" and control characters replaced by "_". A new heap String.
    static String* cleanField(const char* text);

    // The daemon's object for the configured accounts file, made on first use.
    static std::shared_ptr<Accounts> shared();
    // A new shared object for the configuration's current accounts file.
    static void recreateShared();

  private:
    void lookup(const String& name, char* hashBuffer, char* mailBuffer, int size);
    // Reads the whole file, puts replacement in place of the account's lines (at the first of them) and
    // writes the text back. Returns false, changing nothing, when the account has no line.
    bool replaceLine(const String& name, const char* replacement);
    void writeWhole(const std::string& text);

    std::mutex mutex;
    String file;
};

// The stored form of a password: crypt() with the salt "q7", without the salt. A new heap
// String (not temporary). Throws "Cannot hash the password." when crypt() fails. Any thread.
String* hashPassword(const char* password);
