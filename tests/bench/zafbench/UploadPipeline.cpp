/*
 * Remembers each sent line until its reply is read, so a refusal surfaces in a later send() or in
 * finish(), which must come last.
 */
#include "UploadPipeline.h"

#include <stdexcept>

namespace zafbench {

void UploadPipeline::send(const std::string& line, const void* data, size_t size) {
    if (outstanding_.size() >= window_) takeReply();
    client_.sendLineWithData(line, data, size);
    outstanding_.push_back(line);
}

void UploadPipeline::finish() {
    while (!outstanding_.empty()) takeReply();
}

void UploadPipeline::takeReply() {
    ZAFClient::Reply reply = client_.readReply();
    std::string command = std::move(outstanding_.front());
    // Popped before the check, so a throw leaves the queue matching the replies still unread.
    outstanding_.pop_front();
    if (!reply.ok()) throw std::runtime_error(command + ": " + reply.last());
}

}  // namespace zafbench
