// GET /metrics: the server's state in Prometheus' text format (version 0.0.4), for the monitoring a
// site already runs. Switched on by the item metrics (off by default) and answered only to the
// addresses of metricsFrom (blank-separated; an address that does not match gets 403).
//
//     zafserver_writer_state{writer="1",state="writing"} 1
//     zafserver_writer_copies_total{writer="1",result="ok"} 12
//     zafserver_writer_written_bytes_total{writer="1"} 7340032000
//
// Per writer its state, percent, fifo fill, copies finished and failed and the bytes they wrote, the
// jobs waiting for it; the connections, the spool's use and limit, and the configuration's error
// state. The values are read without their owners' locks: a scrape may show a value that changes a
// moment later.
//
// Any web connection's thread. metricsText is pure; gatherMetrics reads the server's objects.
#pragma once

#include <string>
#include <vector>

struct WriterMetrics {
    int number = 0;      // as the status page numbers the writers
    std::string device;  // the writer's device
    std::string state;   // writerStateWord
    int percent = 0, fifo = 0, waiting = 0;
    long long copiesOK = 0, copiesFailed = 0, bytesWritten = 0;
};

struct ServerMetrics {
    std::vector<WriterMetrics> writers;
    int connections = 0;
    long long spoolBytes = 0, spoolLimitBytes = 0;
    int sessions = 0;
    bool configError = false;
};

ServerMetrics gatherMetrics();
std::string metricsText(const ServerMetrics& metrics);
// Whether peer (the connection's address) is one of metricsFrom's.
bool metricsAllowed(const std::string& metricsFrom, const std::string& peer);
