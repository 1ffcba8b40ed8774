// What the configuration store contributes to the web configuration editor: applying one
// submitted form, merging the edited values into the configuration file, and the rows of the
// writer table.
//
// The web server calls these through its page hooks (installConfigEditorHooks sets them at
// start-up); tests call the Config& forms on a store of their own.
//
// The editor password is compared in constant time, and a submission is refused while the stored
// password is empty or still the initial one: the store replaces such a password at start-up, so
// it only happens when the password file was emptied or rewritten later. The password and the new
// passwords are never logged, and the password item's editor value is emptied after every
// submission, so no page can show it.
//
// Threads: the HTTP connection's thread, one submission at a time (the web server holds its form
// lock and, inside it, a settings Use around a post; the reload that follows a save is asked for by
// the web server afterwards, not here). Only setError takes the store's mutex.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class Config;
class String;
struct WriterRecord;

// Merges the file values of the items into the configuration file line by line, keeping the
// administrator's other lines and comments; per-writer lines move to the end and are kept only
// while they differ from their defaults. Throws "Cannot open " + path or "Cannot write " + path;
// the old file stays whole either way (the new text is written beside it and renamed over it).
void saveConfigFile(Config& config);
// The merge of a post: only the lines of the items named in changedItems are rewritten where they
// stand (set in their commented line, or added at the end, when the file has none); every other
// line stays as it is.
void saveConfigFile(Config& config, const std::vector<std::string>* changedItems);

// Applies one submitted form (one name=value pair per line, URL escapes decoded). Every value that
// differs from the one in force is checked against its item's type and bounds (ports 1-65535, counts
// at least 0 or 1 as the item means, tool paths absolute and executable); one that fails gets its
// note and keeps its typed text (ConfigItem::typed), and the post throws "Out of bounds: " + the
// first such name, saving nothing. An accepted change of an item that takes effect only at the next
// start (the port) gets a note that says so. A password change
// is asked for by a newPassword or newPassword2 field that is not empty; the new password must have
// at least kMinimumPasswordLength characters. Throws, with the note of the password item set:
// "Invalid password" (kWrongEditorPassword, PageHooks.h: only for a wrong or unusable password
// given), "Do not match", "Fewer than 8 characters" or "Invalid new password" (the initial one);
// or a parse failure of an Integer or Boolean value, or "Cannot write password to " + path. Then
// nothing is saved, though editor values already set stay. Accepted: file values, the
// configuration file and (when asked) the password file are written and "Reload config pending"
// is raised. loggedIn: the post came with a live editor login (EditorSession.h), which stands for
// the password, except for a password change, which needs the present password all the same.
void applyEditorPost(Config& config, const char* body, bool loggedIn);

// True when given is the editor's password and that password is usable (neither empty nor the
// initial one); compared in a time that depends on the lengths only.
bool editorPasswordMatches(Config& config, const char* given);

// The fewest characters a new editor password may have. It is compared whole, longer ones count
// in full; eight are also all that an account password's hash takes.
constexpr size_t kMinimumPasswordLength = 8;

// The rows of the editor's writer table, one per writer record; a new heap String.
String* writerTableRows(Config& config);

// The selection list of the per-writer item record.key + "." + suffix; a new heap String.
String* selectBox(Config& config, const WriterRecord& record, const char* suffix);

// Sets gPageHooks.applyEditorPost, editorPasswordMatches and writerTableRows to the forms above on
// gConfig.
// Called once at start-up, before connections are accepted.
void installConfigEditorHooks();
