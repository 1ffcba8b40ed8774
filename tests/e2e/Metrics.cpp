// GET /metrics: the Prometheus text format, checked by Prometheus' own promtool, with a burn's
// counters, and scraped by a real Prometheus while a burn runs; only for metricsFrom's addresses, and
// only when switched on.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "PrometheusServer.h"

using zaftest::BurnSandbox;
using zaftest::DaemonSandbox;

namespace {

std::string get(const DaemonSandbox& sandbox, const std::string& uri) {
    ZAFClient client;
    client.connectRaw("127.0.0.1", sandbox.port());
    client.sendRaw("GET " + uri + " HTTP/1.0\r\n\r\n");
    client.shutdownWrite();
    return client.readAll();
}

std::string bodyOf(const std::string& response) {
    size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Asks Prometheus for expression until its single sample satisfies wanted; the last value seen (empty:
// none). Generous for a loaded machine, at once when the scrapes have it.
std::optional<double> waitForValue(zaftest::PrometheusServer& prometheus, const std::string& expression,
                                   const std::function<bool(double)>& wanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::optional<double> seen;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = prometheus.value(expression);
        if (seen && wanted(*seen)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return seen;
}

TEST(Metrics, ABurnShowsInThePrometheusFormatThatPromtoolAccepts) {
    BurnSandbox sandbox;
    sandbox.addConfig("metrics=on");
    sandbox.start();
    {
        ZAFClient client = sandbox.session("counted");
        BurnSandbox::upload(client, zaftest::sampleTree(1, 3000));
        ASSERT_EQ(client.command("burnSession").last(), "OK cdrecord success") << sandbox.logText();
    }
    std::string response = get(sandbox, "/metrics");
    ASSERT_EQ(response.substr(0, 15), "HTTP/1.0 200 OK") << response;
    EXPECT_TRUE(has(response, "Content-Type: text/plain; version=0.0.4")) << response;
    std::string body = bodyOf(response);
    EXPECT_TRUE(has(body, "zafserver_writer_copies_total{writer=\"1\",result=\"ok\"} 1\n")) << body;
    EXPECT_TRUE(has(body, "zafserver_writer_copies_total{writer=\"1\",result=\"failed\"} 0\n")) << body;
    EXPECT_TRUE(has(body, ",state=\"free\"} 1\n")) << body;
    EXPECT_FALSE(has(body, "zafserver_writer_written_bytes_total{writer=\"1\"} 0\n")) << body;
    EXPECT_TRUE(has(body, "zafserver_config_error 0\n")) << body;
    zaftest::ChildResult check = zaftest::runChild({"promtool", "check", "metrics"}, {.input = body});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err << body;
}

// What a site's monitoring sees: Debian's Prometheus scrapes the page every second while the kit writes
// and fixates a CD at its pace; the stored series hold the writer busy with its progress, and the copies
// counter moves on by the finished copy.
TEST(Metrics, APrometheusScrapingDuringABurnSeesTheProgressAndTheCountersRise) {
    BurnSandbox sandbox;
    sandbox.addConfig("metrics=on");
    // At 24x the kit's fixation lasts about nine seconds and has a percent of its own: many scrapes.
    sandbox.addConfig("defaultSpeed=24");
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"set", "speed", "1"}), 0);
    zaftest::PrometheusServer prometheus(sandbox.port());
    auto isOne = [](double v) { return v == 1; };
    const std::string copiesOK = "zafserver_writer_copies_total{writer=\"1\",result=\"ok\"}";

    EXPECT_EQ(waitForValue(prometheus, "up{job=\"zafserver\"}", isOne), 1.0) << prometheus.targets();
    std::optional<double> before = waitForValue(prometheus, copiesOK, [](double) { return true; });
    ASSERT_EQ(before, 0.0) << prometheus.logText() << sandbox.logText();

    ZAFClient client = sandbox.session("scraped");
    BurnSandbox::upload(client, zaftest::sampleTree(2, 1500000));
    client.setTimeout(300000);
    client.sendLine("burnSession");
    // Over the whole series: the scrapes while cdrecord wrote are stored, whenever this look comes.
    std::optional<double> progress =
        waitForValue(prometheus, "max_over_time(zafserver_writer_progress_percent{writer=\"1\"}[1h])",
                     [](double v) { return v > 0; });
    ASSERT_TRUE(progress && *progress > 0) << prometheus.logText() << sandbox.logText();
    EXPECT_LE(*progress, 100);
    EXPECT_EQ(waitForValue(
                  prometheus,
                  "max(max_over_time(zafserver_writer_state{writer=\"1\",state=~\"writing|fixating\"}[1h]))",
                  isOne),
              1.0);
    ASSERT_EQ(client.readReply().last(), "OK cdrecord success") << sandbox.logText();

    EXPECT_EQ(waitForValue(prometheus, copiesOK, isOne), 1.0) << prometheus.logText();
    EXPECT_GT(prometheus.value("increase(" + copiesOK + "[1h])").value_or(0), 0);
    EXPECT_GT(prometheus.value("zafserver_writer_written_bytes_total{writer=\"1\"}").value_or(0), 4500000);
    EXPECT_EQ(prometheus.value("zafserver_writer_copies_total{writer=\"1\",result=\"failed\"}"), 0.0);
}

TEST(Metrics, OffByDefaultAndOnlyForTheListedAddresses) {
    DaemonSandbox off;
    off.start();
    EXPECT_EQ(get(off, "/metrics").substr(0, 22), "HTTP/1.0 404 Not Found");

    DaemonSandbox elsewhere;
    elsewhere.addConfig("metrics=on");
    elsewhere.addConfig("metricsFrom=192.0.2.7");
    elsewhere.start();
    EXPECT_EQ(get(elsewhere, "/metrics").substr(0, 22), "HTTP/1.0 403 Forbidden");
    EXPECT_TRUE(elsewhere.waitForLog("GET /metrics from 127.0.0.1 refused: not in metricsFrom"));
}

}  // namespace
