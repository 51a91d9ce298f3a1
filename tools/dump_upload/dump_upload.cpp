// dump_upload <dump folder> <address>
//
// Started detached by the client when the controller switches dump upload on.
// Sends every ".dmp" file below the dump folder (one sub-folder per client
// version) to the address as an HTTP multipart POST with the fields
//   "prod"                  "qrvsdp-client-linux"
//   "ver"                   the name of the version folder holding the dump
//   "upload_file_minidump"  the dump file
// and removes each file that the server accepted with HTTP 200. Files that
// failed stay for the next upload. A ".dmp" file that does not start with a
// minidump header (a dump cut short by an older client) is not sent, and
// left alone. Exit status: 0 when every dump was sent, 1 when any failed, 2
// on wrong usage.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <curl/curl.h>

#include "hxminidumpformat.h"

namespace {

namespace fs = std::filesystem;

constexpr char kProduct[] = "qrvsdp-client-linux";
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTransferTimeoutSeconds = 300;

size_t DiscardBody(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// Regular files named "*.dmp" below the folder; links are not followed.
std::vector<fs::path> FindDumps(const fs::path &folder)
{
    std::vector<fs::path> dumps;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error) && !it->is_symlink(error) &&
            it->path().extension() == ".dmp") {
            dumps.push_back(it->path());
        }
    }
    std::sort(dumps.begin(), dumps.end());
    return dumps;
}

bool StartsWithMinidumpHeader(const fs::path &file)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    std::ifstream stream(file, std::ios::binary);
    if (error || !stream) {
        return false;
    }
    hxminidump::Header header;
    stream.read(reinterpret_cast<char *>(&header), sizeof(header));
    return hxminidump::IsMinidumpHeader(&header, static_cast<std::uint64_t>(stream.gcount()), size);
}

bool Upload(const fs::path &dump, const std::string &address)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        return false;
    }
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(curl_mime_init(curl.get()),
                                                               curl_mime_free);
    curl_mimepart *part = curl_mime_addpart(form.get());
    curl_mime_name(part, "prod");
    curl_mime_data(part, kProduct, CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(form.get());
    curl_mime_name(part, "ver");
    curl_mime_data(part, dump.parent_path().filename().c_str(), CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(form.get());
    curl_mime_name(part, "upload_file_minidump");
    if (curl_mime_filedata(part, dump.c_str()) != CURLE_OK) {
        std::fprintf(stderr, "dump_upload: cannot read %s\n", dump.c_str());
        return false;
    }

    CURL *handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DiscardBody);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || status != 200) {
        std::fprintf(stderr, "dump_upload: %s not sent: %s\n", dump.c_str(),
                     result != CURLE_OK ? curl_easy_strerror(result)
                                        : ("HTTP " + std::to_string(status)).c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
        std::fprintf(stderr, "usage: dump_upload <dump folder> <address>\n");
        return 2;
    }
    const fs::path folder(argv[1]);
    const std::string address(argv[2]);

    curl_global_init(CURL_GLOBAL_DEFAULT);
    int failed = 0;
    for (const fs::path &dump : FindDumps(folder)) {
        if (!StartsWithMinidumpHeader(dump)) {
            std::fprintf(stderr, "dump_upload: %s is not a minidump; not sent\n", dump.c_str());
            continue;
        }
        if (!Upload(dump, address)) {
            ++failed;
            continue;
        }
        std::error_code error;
        if (!fs::remove(dump, error)) {
            std::fprintf(stderr, "dump_upload: sent but cannot remove %s: %s\n", dump.c_str(),
                         error.message().c_str());
        }
        std::printf("dump_upload: sent %s\n", dump.c_str());
    }
    curl_global_cleanup();
    return failed == 0 ? 0 : 1;
}
