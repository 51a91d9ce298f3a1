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
#include <string>
#include <system_error>
#include <vector>

#include "http_post.h"
#include "hxminidumpformat.h"

namespace {

namespace fs = std::filesystem;

constexpr char kProduct[] = "qrvsdp-client-linux";
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTransferTimeoutSeconds = 300;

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
    HttpPost post(address, kConnectTimeoutSeconds, kTransferTimeoutSeconds);
    post.AddField("prod", kProduct);
    post.AddField("ver", dump.parent_path().filename().string());
    if (!post.AddFile("upload_file_minidump", dump.string())) {
        std::fprintf(stderr, "dump_upload: cannot read %s\n", dump.c_str());
        return false;
    }
    std::string error;
    if (!post.Send(&error)) {
        std::fprintf(stderr, "dump_upload: %s not sent: %s\n", dump.c_str(), error.c_str());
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
    return failed == 0 ? 0 : 1;
}
