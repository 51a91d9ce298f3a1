#ifndef CONTROLLER_SIM_WEB_LOGIN_PAGE_H
#define CONTROLLER_SIM_WEB_LOGIN_PAGE_H

#include "unique_fd.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace controller_sim {

// The identity provider's side of the external login, on plain HTTP:
//   GET /wechat/login?redirect_uri=R&state=S  -> 302 to R?code=C&state=S
//   GET /wechat/callback                      -> a short page (the redirect address)
// Each visit of the login page signs the configured user in at once and issues
// a fresh code, which the controller accepts once, within a few minutes.
class WebLoginPage {
public:
    using Clock = std::chrono::steady_clock;

    explicit WebLoginPage(std::string user);
    ~WebLoginPage();
    WebLoginPage(const WebLoginPage &) = delete;
    WebLoginPage &operator=(const WebLoginPage &) = delete;

    // Listens on address:port (port 0 picks a free one) and serves on a thread.
    bool Start(const std::string &address, int port, std::string *error);
    void Stop();
    int Port() const { return port_; }

    // The login address the controller hands out: the login page, naming the
    // callback page as the redirect address, with a state of its own.
    std::string LoginUrl() const;
    // The user a code was issued for, once; empty for an unknown, used or
    // expired code.
    std::string RedeemCode(const std::string &code);

    // The answer to one request line's target ("/path?query"), for tests and
    // fuzzing: status, and the Location header of a redirect.
    struct Reply {
        int status = 404;
        std::string location;
        std::string body;
    };
    Reply Answer(const std::string &target);

private:
    void Serve();
    void ServeClient(UniqueFd client);

    const std::string user_;
    std::string address_;
    std::string state_;
    int port_ = 0;
    UniqueFd listener_;
    UniqueFd stop_;
    std::thread thread_;

    std::mutex mutex_; // guards codes_
    std::map<std::string, Clock::time_point> codes_;
};

} // namespace controller_sim

#endif
