// The inspector's HTTP side against a fake recording: who it answers, what it serves,
// which methods it takes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "assets.h"
#include "server.h"

using ps2sim::inspect::Api;
using ps2sim::inspect::Params;
using ps2sim::inspect::Reply;

namespace {

// Answers "echo" with its parameters, throws on "boom"; counts what reaches it.
struct FakeApi final : Api {
    // Counts every request that reaches the data side, so tests can prove that refusals happen
    // earlier.
    int calls = 0;
    Reply get(std::string_view route, const Params &p) override {
        ++calls;
        // Throws so that the server's handling of a failing Api can be tested.
        if (route == "boom") throw std::runtime_error("the recording moved");
        if (route != "echo") return ps2sim::inspect::refuse(404, "no such route");
        std::string body = "{";
        // Parameters come out in Params order, which puts d=12 before f=3 even though the query
        // gives f first.
        for (const auto &[k, v] : p)
            body += k + "=" + v + ";";
        return {200, "application/json", body + "}"};
    }
};

class InspectServer : public testing::Test {
  protected:
    void SetUp() override {
        // Port 0 asks for any free port; bind returns the one chosen.
        port_ = server_.bind(0);
        ASSERT_GT(port_, 0);
        // run blocks, so it gets its own thread, which TearDown joins.
        thread_ = std::thread([this] { server_.run(); });
        cli_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        // Timeouts keep a server that never answers from hanging the test.
        cli_->set_connection_timeout(5);
        cli_->set_read_timeout(5);
        // Until it listens.
        for (int i = 0; i < 200 && !cli_->Get("/mode.js"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void TearDown() override {
        // stop must come first, or run never returns and the join waits forever.
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    // An empty host leaves the client's own Host header in place.
    httplib::Result get(const std::string &path, const std::string &host = "") {
        httplib::Headers h;
        if (!host.empty()) h.emplace("Host", host);
        return cli_->Get(path, h);
    }
    // Declared before server_, which is built from a reference to it, so the FakeApi exists first.
    FakeApi api_;
    ps2sim::inspect::Server server_{api_};
    std::thread thread_;
    std::unique_ptr<httplib::Client> cli_;
    int port_ = 0;
};

TEST(InspectHost, OnlyLoopbackNames) {
    for (const char *ok :
         {"localhost", "127.0.0.1", "localhost:8080", "127.0.0.1:1", "127.0.0.1:65535"})
        EXPECT_TRUE(ps2sim::inspect::host_allowed(ok)) << ok;
    for (const char *bad :
         {"", "evil.example", "evil.example:80", "localhost.evil.example", "127.0.0.1.nip.io",
          "localhost:", "localhost:abc", "localhost:80x", "127.0.0.1:1234567", "[::1]:80",
          "127.0.0.2", "0.0.0.0", "xlocalhost", "localhost :80", "localhost:80/"})
        EXPECT_FALSE(ps2sim::inspect::host_allowed(bad)) << bad;
}

TEST_F(InspectServer, ServesThePageAndItsAssets) {
    auto r = get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r->body.find("inspector.js"), std::string::npos);
    // Every embedded asset is served at /name with its exact text.
    for (const auto &a : ps2sim::inspect::assets()) {
        auto f = get(std::string("/") + a.name);
        ASSERT_TRUE(f) << a.name;
        EXPECT_EQ(f->status, 200) << a.name;
        EXPECT_EQ(f->body, a.text()) << a.name;
    }
    EXPECT_EQ(get("/inspector.js")->get_header_value("Content-Type"),
              "text/javascript; charset=utf-8");
}

TEST_F(InspectServer, RefusesForeignHostsBeforeAnything) {
    for (const char *host :
         {"evil.example", "evil.example:", "rebound.example:8080", "localhost.evil.example"}) {
        // A foreign Host gets 403 even for static files, with a plain message naming localhost and
        // no HTML page.
        for (const char *path : {"/", "/inspector.js", "/api/echo?f=1"}) {
            auto r = get(path, host);
            ASSERT_TRUE(r) << host << path;
            EXPECT_EQ(r->status, 403) << host << path;
            EXPECT_NE(r->body.find("localhost"), std::string::npos) << r->body;
            EXPECT_EQ(r->body.find("<html"), std::string::npos);
        }
    }
    // None of those requests reached the Api.
    EXPECT_EQ(api_.calls, 0);
    // The names it takes, with the port.
    EXPECT_EQ(get("/api/echo?f=1", "localhost:" + std::to_string(port_))->status, 200);
    EXPECT_EQ(get("/api/echo?f=1", "127.0.0.1")->status, 200);
}

TEST_F(InspectServer, TakesGetAndHeadOnly) {
    auto head = cli_->Head("/");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // HEAD answers like GET but carries no body.
    EXPECT_TRUE(head->body.empty());
    std::vector<httplib::Result> refused;
    refused.push_back(cli_->Post("/api/echo", "x=1", "application/x-www-form-urlencoded"));
    refused.push_back(cli_->Put("/", "<html>", "text/html"));
    refused.push_back(cli_->Delete("/index.html"));
    refused.push_back(cli_->Patch("/api/echo", "{}", "application/json"));
    refused.push_back(cli_->Options("/"));
    // Each other method gets 405 with an Allow header listing the two it takes.
    for (auto &r : refused) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 405);
        EXPECT_EQ(r->get_header_value("Allow"), "GET, HEAD");
    }
    EXPECT_EQ(api_.calls, 0);
}

TEST_F(InspectServer, NoPathReachesTheFileSystem) {
    // Traversal, encoded dots, a NUL, a doubled slash and source file names must all be refused
    // with a 4xx and must not leak password-file or build-file contents.
    for (const char *path : {"/etc/passwd", "/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                             "/..%2fetc%2fpasswd", "/api/../../etc/passwd",
                             "/./index.html/../../etc/passwd", "//etc/passwd", "/CMakeLists.txt",
                             "/api.cpp", "/page/index.html", "/index.html%00.png"}) {
        auto r = get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_GE(r->status, 400) << path;
        EXPECT_LT(r->status, 500) << path;
        EXPECT_EQ(r->body.find("root:"), std::string::npos) << path;
        EXPECT_EQ(r->body.find("add_library"), std::string::npos) << path;
    }
}

TEST_F(InspectServer, PassesQueriesToTheApiAndKeepsItsFailures) {
    auto r = get("/api/echo?f=3&d=12");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The query reached FakeApi intact, echoed back in key order.
    EXPECT_EQ(r->body, "{d=12;f=3;}");
    auto missing = get("/api/nothing");
    // The Api's own 404 refusal passes through unchanged.
    EXPECT_EQ(missing->status, 404);
    EXPECT_NE(missing->body.find("\"error\""), std::string::npos);
    // A fault inside the data side is an answer, not the end of the server.
    auto boom = get("/api/boom");
    ASSERT_TRUE(boom);
    // An exception from the Api becomes a 500 that carries its message.
    EXPECT_EQ(boom->status, 500);
    EXPECT_NE(boom->body.find("the recording moved"), std::string::npos);
    // The server still answers after the exception.
    EXPECT_EQ(get("/api/echo")->status, 200);
}

} // namespace
