// The inspector's HTTP side: the page's assets and the answers of an Api, served on
// 127.0.0.1 to the local browser only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace ps2sim::inspect {

// An answer: status, Content-Type and body.
struct Reply {
    int status = 200;
    std::string type = "application/json";
    std::string body;
};

// A 4xx answer whose body says what is wrong, as {"error":"..."}.
Reply refuse(int status, const std::string &why);

using Params = std::map<std::string, std::string, std::less<>>;

// The recording's data by route ("frame", "draw", "target.png", ...); the same answers
// serve the page live and fill the static export.
class Api {
  public:
    virtual ~Api() = default;
    virtual Reply get(std::string_view route, const Params &params) = 0;
};

// Whether a Host header names this machine by loopback: "localhost" or "127.0.0.1", with
// an optional ":port". Anything else may be a name rebound to 127.0.0.1 by a page
// elsewhere.
bool host_allowed(std::string_view host);

class Server {
  public:
    explicit Server(Api &api);
    ~Server();
    // Binds 127.0.0.1:port (0: a free one); the port, or -1 (and *error).
    int bind(int port, std::string *error = nullptr);
    // Serves until stop(); false when it could not.
    bool run();
    // From any thread.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ps2sim::inspect
