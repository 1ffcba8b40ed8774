/*
 * Holds the process-wide writer table and the operations on its entries. A thread takes an entry
 * with setOwnerToCaller and gives it up with makeFree; heldWriterIndex later finds it by comparing
 * thread ids. State and owner are atomics, while the texts and the mailbox share textLock and are
 * handed out as copies, so a caller keeps no reference into an entry.
 */
#include "burn/writers/WriterTable.h"

WriterEntry gWriterTable[kWriterTableSize];

int WriterEntry::index() const {
    // Holds only for entries inside gWriterTable; a WriterEntry elsewhere has no index.
    return static_cast<int>(this - gWriterTable);
}

const WriterRecord& WriterEntry::record() const {
    return gConfig.writers[index()];
}

bool WriterEntry::isHeldByCaller() const {
    // owned is tested too because clearOwner leaves the old thread id in place, and a later thread
    // may get the same id.
    return owned.load() && pthread_equal(owner.load(), pthread_self());
}

void WriterEntry::setOwnerToCaller() {
    // The id goes in before the flag, so a thread that sees owned set does not pair it with the
    // previous id.
    owner.store(pthread_self());
    owned.store(true);
}

void WriterEntry::clearOwner() {
    owned.store(false);
}

void WriterEntry::makeFree() {
    state.store(kWriterFree);
    clearOwner();
    client.store(nullptr);
}

String WriterEntry::holder() {
    std::lock_guard<std::mutex> guard(textLock);
    return holderText;
}

void WriterEntry::setHolder(String& text) {
    String copy(text);
    std::lock_guard<std::mutex> guard(textLock);
    holderText.assign(copy);
}

WriterEntry::JobText WriterEntry::jobText() {
    std::lock_guard<std::mutex> guard(textLock);
    return texts;
}

void WriterEntry::setVolume(const std::string& text) {
    std::lock_guard<std::mutex> guard(textLock);
    texts.volume = text;
}

void WriterEntry::setWaitingFor(const char* what, const std::string& medium) {
    std::lock_guard<std::mutex> guard(textLock);
    texts.waitingFor = what;
    texts.waitingMedium = medium;
}

void WriterEntry::setLastError(const std::string& text) {
    std::lock_guard<std::mutex> guard(textLock);
    texts.lastError = text;
}

void WriterEntry::putMail(const char* line) {
    std::lock_guard<std::mutex> guard(textLock);
    // There is one slot: a second line stored before takeMail replaces the first.
    mailbox.assign(line);
}

bool WriterEntry::takeMail(String& line) {
    std::lock_guard<std::mutex> guard(textLock);
    if (mailbox.length() == 0) return false;
    line.assign(mailbox);
    mailbox.assign("");
    return true;
}

int heldWriterIndex() {
    for (int i = 0; i < kWriterTableSize; i++)
        if (!gWriterTable[i].isFree() && gWriterTable[i].isHeldByCaller()) return i;
    return -1;
}

bool isDiscBeingWritten() {
    for (int i = 0; i < gConfig.writerCount && i < kWriterTableSize; i++) {
        const WriterEntry& entry = gWriterTable[i];
        // A writer at 99 percent still counts; at 100 it does not, even while its state is still
        // writing.
        if (entry.state.load() == kWriterWriting && entry.percent.load() <= 99) return true;
    }
    return false;
}

const char* writerStateWord(int state) {
    // Indexed by WriterState, so the order must match the enum; the bound below takes
    // kWriterReading as the last state.
    static const char* const words[] = {"free",    "reserved", "blanking",  "creating image",
                                        "writing", "fixating", "verifying", "reading"};
    return state >= 0 && state <= kWriterReading ? words[state] : "";
}
