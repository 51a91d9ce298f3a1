#ifndef HX_SHARE_LINUX_RESOLVER_LINES_H
#define HX_SHARE_LINUX_RESOLVER_LINES_H

#include <string>
#include <vector>

// The tunnel's lines in the resolver file. They stand as one block between two
// fixed comment lines, in front of the host's own servers, so that whatever
// finds the file later (the next tunnel after a crash above all) can tell them
// from the host's and take them out again.
namespace resolver_lines {

extern const char kBlockStart[];
extern const char kBlockEnd[];

// content with the tunnel's block in front of its first "nameserver" line (at
// the end when there is none); a host server that the tunnel also names is
// listed once, in the block. A block already in content is replaced. content
// itself when no server line is given.
std::string WithTunnelServers(const std::string &content,
                              const std::vector<std::string> &server_lines);

// content without the tunnel's block: the host's own file. A block cut short
// (no end line) ends at its last "nameserver" line.
std::string WithoutTunnelServers(const std::string &content);

bool HasTunnelServers(const std::string &content);

// The server lines of the tunnel's block in content, as WithTunnelServers
// was given them; none without a block.
std::vector<std::string> TunnelServerLines(const std::string &content);

} // namespace resolver_lines

#endif // HX_SHARE_LINUX_RESOLVER_LINES_H
