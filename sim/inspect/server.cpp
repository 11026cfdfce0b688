#include "server.h"

#include <httplib.h>

#include "assets.h"
#include "ps2sim/gs_decode.h"

namespace ps2sim::inspect {

// Used for every error body here, including the 500 of a throwing Api and the 403, 404 and 405
// answers.
Reply refuse(int status, const std::string &why) {
    return {status, "application/json", "{\"error\":" + json_quote(why) + "}\n"};
}

bool host_allowed(std::string_view host) {
    for (std::string_view name : {"localhost", "127.0.0.1"}) {
        if (host.substr(0, name.size()) != name) continue;
        std::string_view rest = host.substr(name.size());
        if (rest.empty()) return true;
        // Leaves a colon followed by one to five characters; only digits pass.
        if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
        for (char c : rest.substr(1))
            if (c < '0' || c > '9') return false;
        return true;
    }
    return false;
}

// Linear, exact and case-sensitive match on the embedded name.
const Asset *find_asset(std::string_view name) {
    for (const Asset &a : assets())
        if (name == a.name) return &a;
    return nullptr;
}

// Chosen by suffix, case-sensitively: "logo.PNG" gets application/octet-stream.
const char *asset_type(std::string_view name) {
    auto ends = [&](std::string_view ext) {
        return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".png")) return "image/png";
    if (ends(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

// Holds the Api by reference, so the Api must outlive the Server.
struct Server::Impl {
    Api &api;
    httplib::Server http;
    explicit Impl(Api &a) : api(a) {}

    static void put(httplib::Response &res, const Reply &r) {
        res.status = r.status;
        res.set_content(r.body, r.type.c_str());
    }
};

// Handlers are registered here, so nothing can be served before construction finishes.
Server::Server(Api &api) : impl_(std::make_unique<Impl>(api)) {
    auto &http = impl_->http;
    // Checked before any route: the loopback Host, then the method.
    http.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        if (!req.has_header("Host") || !host_allowed(req.get_header_value("Host"))) {
            Impl::put(res, refuse(403, "this inspector answers only to localhost and 127.0.0.1"));
            // Handled stops httplib from routing, so no route sees a refused request.
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            Impl::put(res, refuse(405, "only GET and HEAD"));
            return httplib::Server::HandlerResponse::Handled;
        }
        // Unhandled lets the request go on to the routes below.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The name may hold only lowercase letters, '_' and '.': "/api/target.png" passes
    // "target.png". Parameters are copied in request order, so for a repeated key the last value
    // wins.
    http.Get(R"(/api/([a-z_.]+))", [this](const httplib::Request &req, httplib::Response &res) {
        Params p;
        for (const auto &[k, v] : req.params)
            p[k] = v;
        Reply r;
        // Any std::exception from the Api becomes a 500 carrying its message, rather than escaping
        // into httplib.
        try {
            r = impl_->api.get(req.matches[1].str(), p);
        } catch (const std::exception &e) {
            r = refuse(500, e.what());
        }
        // The same query gives the same answer for the life of the server.
        if (r.status == 200) res.set_header("Cache-Control", "private, max-age=3600");
        Impl::put(res, r);
    });
    // Only the embedded files: no name from a request reaches the file system.
    http.Get(R"(/([A-Za-z0-9_.-]*))", [](const httplib::Request &req, httplib::Response &res) {
        std::string name = req.matches[1].str();
        if (name.empty()) name = "index.html";
        const Asset *a = find_asset(name);
        if (!a) return Impl::put(res, refuse(404, "no such file: /" + name));
        res.set_header("Cache-Control", "no-cache");
        // Asset bodies are sent as no-cache, unlike successful API answers.
        res.set_content(std::string(a->text()), asset_type(name));
    });
    // Runs for httplib's own errors too; a body a route already set is kept, so only empty ones
    // get a JSON reason, e.g. "/a/b" matches no route and gets "nothing here: /a/b".
    http.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        if (res.body.empty()) {
            const std::string why = res.status == 404 ? "nothing here: " + req.path : "bad request";
            Impl::put(res, refuse(res.status, why));
        }
    });
    // One connection serves at most 100 requests.
    http.set_keep_alive_max_count(100);
}

Server::~Server() = default;

int Server::bind(int port, std::string *error) {
    auto &http = impl_->http;
    // Port 0 lets httplib pick a free port and return it; otherwise the bool result becomes the
    // port or -1.
    int got = port == 0 ? http.bind_to_any_port("127.0.0.1")
                        : (http.bind_to_port("127.0.0.1", port) ? port : -1);
    if (got < 0 && error)
        *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (is the port taken?)";
    return got;
}

bool Server::run() {
    // Blocks serving on the socket opened by bind(); without a prior bind it cannot serve.
    return impl_->http.listen_after_bind();
}

void Server::stop() {
    impl_->http.stop();
}

} // namespace ps2sim::inspect
