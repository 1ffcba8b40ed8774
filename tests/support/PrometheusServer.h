// Debian's Prometheus (/usr/bin/prometheus, of the package "prometheus") as a child of the test, scraping
// one target, asked through its HTTP API: what a site's monitoring sees of a server.
//
// The constructor writes a prometheus.yml into a directory of its own that scrapes
// http://127.0.0.1:<target port>/metrics every second (job "zafserver"), starts Prometheus with that file,
// its storage in the same directory and its web listener on a free loopback port, and returns once its
// /-/ready answers 200. Nothing else is configured: no rules, no alerting, no remote storage, so it
// talks to nobody but the target and the test. A port taken between the pick and Prometheus' bind makes
// it start again on another one.
//
// Failures throw std::runtime_error with Prometheus' log: no program, a child that ends or does not get
// ready within the time-out, an answer of the API that is not a success. The destructor stops the child
// with SIGTERM (SIGKILL when it does not end), reaps it and removes the directory.
//
// Threads: one thread at a time.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "TempDir.h"

namespace zaftest {

class PrometheusServer {
  public:
    explicit PrometheusServer(int targetPort);
    ~PrometheusServer();
    PrometheusServer(const PrometheusServer&) = delete;
    PrometheusServer& operator=(const PrometheusServer&) = delete;

    // The "data.result" of an instant query of expression at the present time.
    nlohmann::json query(const std::string& expression);
    // The value of the query's single sample; empty when it has none (no scrape stored yet).
    std::optional<double> value(const std::string& expression);

    // The body of /api/v1/targets: the target's health and the last scrape's error, for a failure's message.
    std::string targets();

    int port() const { return port_; }
    // What Prometheus wrote on its standard output and error.
    std::string logText() const;

  private:
    bool launch();
    void stop();

    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace zaftest
