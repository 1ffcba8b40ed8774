/*
 * Collects the server's figures into a plain struct and prints that struct as Prometheus text.
 * gatherMetrics is the half that touches the configuration, the writer table, the queues and the
 * spool; metricsText works on the struct alone, so its output can be checked with made-up values.
 * metricsAllowed is a separate test of the peer's address and reads neither of them. A source that
 * is not there leaves its fields at their defaults, so the text has the same families in any case.
 */
#include "web/Metrics.h"

#include <sstream>

#include "burn/writers/WriterQueues.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "protocol/Server.h"
#include "spool/Store.h"

namespace {

// A label value as the format takes it: backslash, double quote and line end escaped.
std::string label(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace

ServerMetrics gatherMetrics() {
    ServerMetrics m;
    // Index i is used for both the configuration's writers and gWriterTable, so the count must
    // stay within the table.
    int writers = gConfig.writerCount < kWriterTableSize ? gConfig.writerCount : kWriterTableSize;
    WriterQueues* queues = nullptr;
    try {
        queues = &WriterQueues::shared();
    } catch (Exception* raw) {
        // Without queues the page is still worth having: the exception ends here, queues stays
        // null and each writer reports 0 waiting jobs.
        ExceptionGuard none(raw);
    }
    for (int i = 0; i < writers; ++i) {
        WriterEntry& entry = gWriterTable[i];
        WriterMetrics w;
        w.number = gConfig.writers[i].writerNo;
        w.device = gConfig.writers[i].writer.cStr();
        const char* state = writerStateWord(entry.state.load());
        // A state without a word is reported as "unknown", so the field is not empty.
        w.state = *state != '\0' ? state : "unknown";
        w.percent = entry.percent.load();
        w.fifo = entry.fifo.load();
        // The queues can be fewer than the configured writers; a writer beyond them keeps waiting
        // at 0.
        if (queues != nullptr && i < queues->numOfQueues()) w.waiting = queues->queue(i).size();
        w.copiesOK = entry.copiesOK.load();
        w.copiesFailed = entry.copiesFailed.load();
        w.bytesWritten = entry.bytesWritten.load();
        m.writers.push_back(w);
    }
    m.connections = Server::liveConnectionCount();
    // Without a store the three spool figures stay 0. The store counts in KB and the metrics in
    // bytes, hence the factor 1024.
    if (Store* store = Store::shared()) {
        m.spoolBytes = store->sizeInKBytes() * 1024;
        m.spoolLimitBytes = store->maxSizeInKBytes() * 1024;
        m.sessions = store->sessionsTotal();
    }
    m.configError = gConfig.inErrorState();
    return m;
}

std::string metricsText(const ServerMetrics& m) {
    std::ostringstream o;
    // Writes the two header lines of a metric. The format wants them before the metric's samples
    // and wants those samples together, which is why each metric below has its own loop over the
    // writers instead of one loop printing all of a writer's figures.
    auto family = [&](const char* name, const char* type, const char* help) {
        o << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
    };
    // Each writer gets one sample per state, from kWriterFree to kWriterReading: 1 where the word
    // equals w.state, 0 elsewhere. A writer that is writing thus has a 1 on the line for that
    // state and 0 on the others; a word that matches no state gives only zeros.
    family("zafserver_writer_state", "gauge", "1 for the state the writer is in.");
    for (const WriterMetrics& w : m.writers)
        for (int state = kWriterFree; state <= kWriterReading; ++state)
            o << "zafserver_writer_state{writer=\"" << w.number << "\",device=\"" << label(w.device)
              << "\",state=\"" << writerStateWord(state) << "\"} "
              << (w.state == writerStateWord(state) ? 1 : 0) << "\n";
    family("zafserver_writer_progress_percent", "gauge", "Progress of the writer's current step.");
    for (const WriterMetrics& w : m.writers)
        o << "zafserver_writer_progress_percent{writer=\"" << w.number << "\"} " << w.percent << "\n";
    family("zafserver_writer_fifo_percent", "gauge", "Fill of cdrecord's fifo while it writes.");
    for (const WriterMetrics& w : m.writers)
        o << "zafserver_writer_fifo_percent{writer=\"" << w.number << "\"} " << w.fifo << "\n";
    family("zafserver_writer_queue_jobs", "gauge", "Jobs waiting for the writer.");
    for (const WriterMetrics& w : m.writers)
        o << "zafserver_writer_queue_jobs{writer=\"" << w.number << "\"} " << w.waiting << "\n";
    family("zafserver_writer_copies_total", "counter", "Copies the writer finished, by result.");
    for (const WriterMetrics& w : m.writers) {
        // Both results share the metric's name and differ in the label, so a query can sum them or
        // take their ratio.
        o << "zafserver_writer_copies_total{writer=\"" << w.number << "\",result=\"ok\"} " << w.copiesOK
          << "\n";
        o << "zafserver_writer_copies_total{writer=\"" << w.number << "\",result=\"failed\"} "
          << w.copiesFailed << "\n";
    }
    family("zafserver_writer_written_bytes_total", "counter", "Bytes the writer's copies wrote.");
    for (const WriterMetrics& w : m.writers)
        o << "zafserver_writer_written_bytes_total{writer=\"" << w.number << "\"} " << w.bytesWritten << "\n";
    family("zafserver_connections", "gauge", "Open protocol connections.");
    o << "zafserver_connections " << m.connections << "\n";
    family("zafserver_spool_used_bytes", "gauge", "Bytes the spool's sessions hold.");
    o << "zafserver_spool_used_bytes " << m.spoolBytes << "\n";
    family("zafserver_spool_limit_bytes", "gauge", "The spool's limit.");
    o << "zafserver_spool_limit_bytes " << m.spoolLimitBytes << "\n";
    family("zafserver_spool_sessions", "gauge", "Sessions in the spool.");
    o << "zafserver_spool_sessions " << m.sessions << "\n";
    family("zafserver_config_error", "gauge", "1 while the configuration is in its error state.");
    o << "zafserver_config_error " << (m.configError ? 1 : 0) << "\n";
    return o.str();
}

bool metricsAllowed(const std::string& metricsFrom, const std::string& peer) {
    std::istringstream words(metricsFrom);
    std::string word;
    while (words >> word)
        if (word == peer) return true;
    return false;
}
