/*
 * Edits resolver file text in memory: it inserts, lists and removes a block of tunnel server lines
 * fenced by kBlockStart and kBlockEnd. Every function finds the block through FindBlock, so all of
 * them agree on its bounds, including a block without its end line. WithTunnelServers drops any
 * old block first, so repeated calls leave only one.
 */
#include "resolver_lines.h"

#include <set>
#include <sstream>

namespace resolver_lines {

const char kBlockStart[] = "# rozidi: tunnel name servers, removed when the tunnel stops";
const char kBlockEnd[] = "# rozidi: end of tunnel name servers";

namespace {

const char kServerWord[] = "nameserver";

// Lines without their line feeds; a last line without one is kept as a line.
std::vector<std::string> SplitLines(const std::string &content)
{
    std::vector<std::string> lines;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool IsServerLine(const std::string &line)
{
    // A line holding the word anywhere counts, not only one that begins with it.
    return line.find(kServerWord) != std::string::npos;
}

// Where the tunnel's block lies in content: from its start line to past its
// end line, and its server lines between; false when there is none.
bool FindBlock(const std::string &content, size_t *start, size_t *servers_end, size_t *end)
{
    *start = content.find(std::string(kBlockStart) + "\n");
    // The start line counts only at content's start or right after a line feed, never as the tail
    // of a longer line.
    if (*start != 0 && (*start == std::string::npos || content[*start - 1] != '\n')) {
        return false;
    }
    // sizeof counts the terminating zero, so this is the start line's length plus one: the offset
    // just past its line feed.
    const size_t after_start = *start + sizeof(kBlockStart);
    const std::string end_line = std::string(kBlockEnd) + "\n";
    *servers_end = content.find(end_line, after_start);
    if (*servers_end != std::string::npos && content[*servers_end - 1] == '\n') {
        *end = *servers_end + end_line.size();
        return true;
    }
    *end = after_start;
    // Without an end line, the block takes each following line that begins with "nameserver". At
    // content's end compare fails, so the loop stops.
    while (content.compare(*end, sizeof(kServerWord) - 1, kServerWord) == 0) {
        const size_t feed = content.find('\n', *end);
        *end = feed == std::string::npos ? content.size() : feed + 1;
    }
    *servers_end = *end;
    return true;
}

} // namespace

std::string WithoutTunnelServers(const std::string &content)
{
    size_t start = 0;
    size_t servers_end = 0;
    size_t end = 0;
    if (!FindBlock(content, &start, &servers_end, &end)) {
        return content;
    }
    return content.substr(0, start) + content.substr(end);
}

std::vector<std::string> TunnelServerLines(const std::string &content)
{
    size_t start = 0;
    size_t servers_end = 0;
    size_t end = 0;
    if (!FindBlock(content, &start, &servers_end, &end)) {
        return {};
    }
    const size_t after_start = start + sizeof(kBlockStart);
    return SplitLines(content.substr(after_start, servers_end - after_start));
}

bool HasTunnelServers(const std::string &content)
{
    // A found block always removes at least its start line, so any block makes the texts differ.
    return WithoutTunnelServers(content) != content;
}

std::string WithTunnelServers(const std::string &content,
                              const std::vector<std::string> &server_lines)
{
    if (server_lines.empty()) {
        return content;
    }
    const std::set<std::string> tunnel_servers(server_lines.begin(), server_lines.end());
    std::vector<std::string> prefix;
    std::vector<std::string> host_servers;
    std::vector<std::string> postfix;
    bool before_first_server = true;
    // Any non-server line after the first server line goes to postfix, behind all host servers. A
    // host server line equal to a tunnel line is dropped, so it is listed once.
    for (const std::string &line : SplitLines(WithoutTunnelServers(content))) {
        if (IsServerLine(line)) {
            if (tunnel_servers.count(line) == 0) {
                host_servers.push_back(line);
            }
            before_first_server = false;
        } else {
            (before_first_server ? prefix : postfix).push_back(line);
        }
    }
    std::string result;
    const auto append = [&result](const std::vector<std::string> &group) {
        for (const std::string &line : group) {
            result += line + '\n';
        }
    };
    // Every line gets a line feed, so a last line without one gains it. With no host server line,
    // everything is prefix and the block ends the text.
    append(prefix);
    result += std::string(kBlockStart) + '\n';
    append(server_lines);
    result += std::string(kBlockEnd) + '\n';
    append(host_servers);
    append(postfix);
    return result;
}

} // namespace resolver_lines
