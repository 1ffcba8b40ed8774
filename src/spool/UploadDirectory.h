// The directory the uploads of a data entry go to, reached from the session directory's descriptor
// one name at a time without following a link, made where missing, and remembered: the files of one
// directory come one after another, and each then costs no path walk, no link look and no mkdir.
//
// A name component that is a symbolic link, or anything but a directory, ends the walk: the caller
// then takes the path-based way with its link checks and error messages. The descriptor stays valid
// for the directory itself, whatever happens to its path: the owner forgets it (forget()) whenever
// its session changes the tree in another way (removal, links, another entry), so an upload never
// goes to a directory that is no longer at its name.
//
// Ownership and threads: owned by one Session, used by its connection's thread only. Nothing throws.
#pragma once

#include "core/String.h"

class UploadDirectory {
  public:
    UploadDirectory() = default;
    ~UploadDirectory() { forget(); }
    UploadDirectory(const UploadDirectory&) = delete;
    UploadDirectory& operator=(const UploadDirectory&) = delete;

    // The descriptor of the directory parent (components separated by '/', repeated '/' allowed, ""
    // for the entry itself) below the entry entryName of the session directory sessionFd, the
    // entry and the parent's components made (0700) where missing. -1 when a component is a link
    // or no directory, or cannot be made or opened. The descriptor is this object's.
    int open(int sessionFd, const char* entryName, const char* parent, int parentLength);
    // The entry entryName is the one remembered (and so a directory reached without a link).
    bool holds(const char* entryName) const;
    // The directory remembered was made by the open that reached it: nothing was in it then, so
    // any name in it since came from its owner, which forgets it before it makes a link anywhere.
    bool madeEmpty() const { return fd >= 0 && made; }
    // Closes what is remembered; the next open walks again.
    void forget();

  private:
    int fd = -1;
    bool made = false;
    String entry;
    String path;
};
