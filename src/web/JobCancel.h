// The administrator's cancel buttons of the status page's job rows, and the post they send.
//
// The job table (Status::jobsTable) marks each row of a job that can still be cancelled (queued, or
// reserved and waiting for its medium) with "<!-- cancel ID -->". For a request with a live editor
// login the marker becomes a small form that posts the job's id with a form token to
// EditorLogin::kCancelPath; for anyone else it goes away. The post cancels through the job table
// as the protocol's "cancelJob ID PASSWORD" does, with its rules: a job that is writing cannot be
// stopped, one that has ended stays as it ended.
//
// Threads: the connection's thread, inside a settings Use (the job table reads the writers).
#pragma once

#include "core/String.h"
#include "core/StringBuffer.h"

namespace JobCancel {

// The form field that names the job.
constexpr const char* kJobField = "job";

// Replaces every "<!-- cancel ID -->" marker of page: by the form for peer when administrator, else
// by nothing.
void fillButtons(StringBuffer& page, bool administrator, const char* peer);

// Cancels job idText for the administrator at peer and logs it. Returns an empty String when the job
// was cancelled, else the reason as page markup ("Job 7 is writing and cannot be stopped", the
// words in translation tags).
String cancel(const String& idText, const char* peer);

}  // namespace JobCancel
