/*
 * Sends one HTTP POST through libcurl. The constructor runs libcurl's global set-up once per
 * process and creates the easy handle. SetBody, AddField and AddFile then fill the Transfer, and
 * Send applies every option and performs the request. Once any form part is added, Send posts the
 * multipart form and ignores the SetBody body, but the SetBody header lines apply either way.
 */
#include "http_post.h"

#include <curl/curl.h>
#include <mutex>

namespace {

constexpr long kHttpOk = 200;

// Returning the full byte count tells libcurl the data was taken; a smaller count would end the
// transfer with a write error.
size_t DiscardAnswer(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// The progress callback receives the address of Transfer::cancelled. A nonzero return makes
// libcurl abort the transfer, and Send then reports curl_easy_strerror's text for that result.
int CheckCancelled(void *cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *check = static_cast<const std::function<bool()> *>(cancelled);
    return (*check)() ? 1 : 0;
}

// curl_global_init is not thread-safe and the first POST may come from any thread.
void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// Members are freed in reverse order: the form and the header list before the
// handle that uses them.
struct HttpPost::Transfer {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle{nullptr, curl_easy_cleanup};
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form{nullptr, curl_mime_free};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr,
                                                                        curl_slist_free_all};
    // CURLOPT_POSTFIELDS points into this string without copying it, so the body must live here
    // until curl_easy_perform returns.
    std::string body;
    // When empty, Send installs no progress callback and the transfer cannot be stopped early.
    std::function<bool()> cancelled;

    // The form is created on the first part and bound to the handle; both callers check that the
    // handle exists before calling.
    curl_mimepart *AddPart(const std::string &name)
    {
        if (!form) {
            form.reset(curl_mime_init(handle.get()));
        }
        curl_mimepart *part = curl_mime_addpart(form.get());
        curl_mime_name(part, name.c_str());
        return part;
    }
};

// curl_easy_init may return null; that is not reported here but kept for Send to report as "cannot
// create a transfer".
HttpPost::HttpPost(std::string url, long connectSeconds, long transferSeconds)
    : url_(std::move(url)), connectSeconds_(connectSeconds), transferSeconds_(transferSeconds),
      transfer_(std::make_unique<Transfer>())
{
    InitCurlOnce();
    transfer_->handle.reset(curl_easy_init());
}

HttpPost::~HttpPost() = default;

// Each pair becomes one "Name: value" line. A second call replaces both the body and the list;
// resetting the pointer frees the previous list.
void HttpPost::SetBody(std::string body, const Headers &headers)
{
    transfer_->body = std::move(body);
    curl_slist *list = nullptr;
    for (const auto &header : headers) {
        list = curl_slist_append(list, (header.first + ": " + header.second).c_str());
    }
    transfer_->headers.reset(list);
}

void HttpPost::AddField(const std::string &name, const std::string &value)
{
    // Without a handle the field is dropped silently; Send fails anyway in that case.
    if (transfer_->handle) {
        curl_mime_data(transfer_->AddPart(name), value.c_str(), CURL_ZERO_TERMINATED);
    }
}

bool HttpPost::AddFile(const std::string &name, const std::string &path)
{
    // Without a handle there is nothing to read into; Send reports why.
    return !transfer_->handle ||
           curl_mime_filedata(transfer_->AddPart(name), path.c_str()) == CURLE_OK;
}

void HttpPost::SetCancel(std::function<bool()> cancelled)
{
    transfer_->cancelled = std::move(cancelled);
}

bool HttpPost::Send(std::string *error)
{
    CURL *handle = transfer_->handle.get();
    if (handle == nullptr) {
        *error = "cannot create a transfer";
        return false;
    }
    curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
    // A form, once it has any part, takes the place of the plain body.
    if (transfer_->form) {
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, transfer_->form.get());
    } else {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, transfer_->body.data());
        // The explicit size lets the body hold NUL bytes, which a zero-terminated length would cut
        // short.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(transfer_->body.size()));
    }
    // A null list, when SetBody was never called, leaves libcurl's default headers unchanged.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer_->headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DiscardAnswer);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connectSeconds_);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, transferSeconds_);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (transfer_->cancelled) {
        // libcurl calls the progress function only with NOPROGRESS switched off.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, CheckCancelled);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer_->cancelled);
    }

    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        *error = curl_easy_strerror(result);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed, so any answer other than 200 fails: a 204 gives "HTTP 204", and
    // a 302 gives "HTTP 302".
    if (status != kHttpOk) {
        *error = "HTTP " + std::to_string(status);
        return false;
    }
    return true;
}
