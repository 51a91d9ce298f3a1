#ifndef HX_SHARE_HTTP_POST_H
#define HX_SHARE_HTTP_POST_H

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One HTTP POST, the one libcurl set-up of the programs that report to a
// collector (usage events, crash dumps). The collectors' addresses come from
// the controller and what is sent names the device, so the peer's certificate
// and host name are always verified. Time-outs use no signals, so a transfer
// may run on any thread.
class HttpPost {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // A POST to url that gives up when no connection stands after
    // connectSeconds, or when the whole transfer takes longer than transferSeconds.
    HttpPost(std::string url, long connectSeconds, long transferSeconds);
    ~HttpPost();
    HttpPost(const HttpPost &) = delete;
    HttpPost &operator=(const HttpPost &) = delete;

    // The body, sent as it is, with the given header lines (the caller names its type).
    void SetBody(std::string body, const Headers &headers);

    // Fields of a multipart form body, in the order added. AddFile sends a
    // file's contents under its own name; false when the file cannot be read.
    void AddField(const std::string &name, const std::string &value);
    bool AddFile(const std::string &name, const std::string &path);

    // Asked while the transfer runs; the transfer stops once it returns true.
    void SetCancel(std::function<bool()> cancelled);

    // Sends the request and waits for the answer, whose body is discarded.
    // True only for an HTTP 200 answer; otherwise the reason is in *error.
    bool Send(std::string *error);

private:
    struct Transfer;

    const std::string url_;
    const long connectSeconds_;
    const long transferSeconds_;
    const std::unique_ptr<Transfer> transfer_;
};

#endif
