// The cleanup of a failed step: runs when the scope it lives in is left by a thrown failure, and not
// when the scope ends normally, so the failure travels on untouched without a catch and rethrow.
//
//     OnFailure discard([&] { discardUpload(); });
//     copyFromStream(uploadFd, stream, n, uploadWritten);   // a failure discards the upload
//
// The cleanup runs during the unwinding of the first failure, which is the one the caller gets: a
// heap Exception the cleanup throws itself is dropped. Belongs to the thread that made it.
#pragma once

#include <exception>
#include <utility>

#include "core/Exception.h"

template <class Cleanup>
class OnFailure {
  public:
    explicit OnFailure(Cleanup cleanup)
        : cleanup(std::move(cleanup)), failuresBefore(std::uncaught_exceptions()) {}
    ~OnFailure() {
        if (std::uncaught_exceptions() <= failuresBefore) return;
        try {
            cleanup();
        } catch (Exception* raw) {
            ExceptionGuard dropped(raw);
        }
    }
    OnFailure(const OnFailure&) = delete;
    OnFailure& operator=(const OnFailure&) = delete;

  private:
    Cleanup cleanup;
    int failuresBefore;
};
