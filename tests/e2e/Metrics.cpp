// GET /metrics: the Prometheus text format, checked by Prometheus' own promtool, with a burn's
// counters; only for metricsFrom's addresses, and only when switched on.
#include <gtest/gtest.h>

#include <string>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "DaemonSandbox.h"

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
