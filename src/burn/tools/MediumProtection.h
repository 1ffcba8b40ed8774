// The write protection of media: the key a job writes into the preparer field of every file system it
// puts on a medium, and the check a medium must pass before a job writes onto it (its kind, blank or
// not, the key it carries). A rejected medium is ejected, and the client learns why through the coded
// replies 901 (wrong kind), 902 (blank), 903 (the key found), 904 (no key) and 905 (another key).
//
// Threads: checkProtectedMedium runs on the thread that holds the writer, inside the medium wait of a
// reservation; protectedPreparerText on any thread. Failures of the medium queries and of the eject
// are heap Exceptions passed on to the wait (see MediumInspection.h).
#pragma once

class BurnClient;
class MediumPolicy;
class String;
struct WriterEntry;

// "Key: " + key + ", " + text when key is not empty, else text; a new heap String.
String* protectedPreparerText(const String& key, const String& text);

// The key of a preparer field this server wrote: true, with key set, when it begins with "Key: " (key
// is the text up to the first ", " after it, empty when none follows).
bool preparerKey(const String& preparer, String& key);

// The medium check of a job on a server that protects media: true accepts the medium in writer; false means
// it was rejected and ejected. A medium of another kind than the job's is ejected (with the 901 reply and an
// INFO line saying what is wanted) only the first time the wait meets that kind; later it is only rejected,
// so the wait waits for another medium. With the item writeProtection off only the kind is checked and then
// the plain check (isMediumAcceptable) decides.
bool checkProtectedMedium(BurnClient& client, WriterEntry& writer, const MediumPolicy& policy);
