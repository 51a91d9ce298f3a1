#include "linux_tun.h"

#include "command_runner.h"
#include "file_replace_linux.h"
#include "ip_address.h"
#include "resolved_link.h"
#include "resolver_file_watch.h"
#include "resolver_lines.h"
#include "route_util_linux.h"
#include "string_util.h"
#include "tun_packet_process.h"
#include "tun_process_linux.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const char kTunDevice[] = "/dev/net/tun";
// A new resolver file when there was none to keep a mode from.
const mode_t kResolverFileMode = 0644;
// The backup holds the host's resolver file; only its owner reads it.
const mode_t kBackupFileMode = 0600;
// The kernel may hand over TCP segments of up to 64 KiB with their checksum
// left partial, and takes them back so. UDP segmentation stays off: the relay
// takes whole datagrams only.
const unsigned long kOffloadFlags = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6;
// Long enough that bursts are queued rather than dropped while the loop works;
// the default of 500 drops a share of every bulk transfer.
const char kTxQueueLength[] = "10000";

// A prefix length written as plain decimal digits within the address family's
// range; anything else (a sign, blanks, trailing words) is refused.
bool ParsePrefixLength(const std::string &text, int max_length, int &length)
{
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    length = std::stoi(text);
    return length <= max_length;
}

// wg-quick's record name: Debian's resolvconf ranks "tun.*" records by its
// interface order; openresolv takes the plain name.
const char kInterfaceOrderFile[] = "/etc/resolvconf/interface-order";
const char kDebianRecordPrefix[] = "tun.";

} // namespace

LinuxTun::LinuxTun() : LinuxTun(kResolverFile, kBackupFile) {}

LinuxTun::LinuxTun(std::string resolver_file, std::string backup_file)
    : nameserver_backup_file_(std::move(backup_file)), resolver_file_(std::move(resolver_file))
{
    BackupNameServer();
}

LinuxTun::~LinuxTun()
{
    // The loop stops first so that it never reads a closed (or reused) descriptor.
    tun_packet_process_.reset();
    // resolved reverts a link only while it exists.
    RevertDns();
    CloseTun(fd_);
    if (start_called_) {
        RouteUtilLinux::DelHostRoute();
    }
}

void LinuxTun::DisableOffload()
{
    offload_allowed_ = false;
}

void LinuxTun::SetDnsMode(DnsMode mode, std::vector<std::string> domains)
{
    dns_mode_ = mode;
    dns_domains_ = std::move(domains);
}

int LinuxTun::Start(const std::string &addr, int mask, const std::string &addr6,
                    const std::string &dns, const std::string &dns6, int port)
{
    start_called_ = true;
    fd_ = OpenTun(kInterfaceName);
    if (fd_ < 0) {
        return fd_;
    }
    SetTxQueueLength();
    int result = UpTun();
    if (result < 0) {
        return result;
    }
    InitIpGate(addr, addr6);
    result = SetTunAddr(addr, mask);
    if (result < 0) {
        return result;
    }
    if (!addr6.empty()) {
        result = SetTunAddr6(addr6);
        if (result < 0) {
            return result;
        }
    }
    result = SetDns(dns, dns6);
    if (result < 0) {
        return result;
    }
    tun_packet_process_ = std::make_unique<TunProcessLinux>();
    result = tun_packet_process_->Start(addr, port, fd_,
                                        offload_ ? TunProcessLinux::DeviceMode::kOffload
                                                 : TunProcessLinux::DeviceMode::kPlain);
    if (result < 0) {
        return result;
    }
    if (IsIpv6Address(addr6)) {
        tun_packet_process_->CheckV6Addr(addr6);
    }
    return 0;
}

int LinuxTun::SetRoute(const std::string &host, const std::string &extra)
{
    if (!host.empty()) {
        SetHostRoute(host);
    }
    if (!extra.empty()) {
        SetExtraRoute(extra);
    }
    return 0;
}

int LinuxTun::OpenTun(const std::string &name)
{
    std::string plain_reason = "offload switched off";
    if (offload_allowed_) {
        std::string refusal;
        const int fd = OpenTunDevice(name, true, &refusal);
        if (fd != -2) {
            offload_ = fd >= 0;
            if (offload_) {
                printf("tun path: offload (checksum, TCP segmentation)\n");
                fflush(stdout);
            }
            return fd;
        }
        plain_reason = "offload refused: " + refusal;
    }
    // Closing the refused descriptor removed the half-made device, so the name
    // is free again.
    const int fd = OpenTunDevice(name, false, nullptr);
    if (fd >= 0) {
        printf("tun path: plain (%s)\n", plain_reason.c_str());
        fflush(stdout);
    }
    return fd;
}

int LinuxTun::OpenTunDevice(const std::string &name, bool offload, std::string *refusal)
{
    const int fd = open(kTunDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct ifreq request;
    memset(&request, 0, sizeof(request));
    strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_MULTI_QUEUE | IFF_NO_PI | (offload ? IFF_VNET_HDR : 0);
    const char *refused = nullptr;
    int header_size = static_cast<int>(kVnetHeaderSize);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        refused = "TUNSETIFF";
    } else if (offload && ioctl(fd, TUNSETVNETHDRSZ, &header_size) < 0) {
        refused = "TUNSETVNETHDRSZ";
    } else if (offload && ioctl(fd, TUNSETOFFLOAD, kOffloadFlags) < 0) {
        refused = "TUNSETOFFLOAD";
    }
    if (refused == nullptr) {
        return fd;
    }
    const int error = errno;
    close(fd);
    if (refusal) {
        *refusal = std::string(refused) + ": " + strerror(error);
    }
    return -2;
}

void LinuxTun::CloseTun(int fd)
{
    // Closing the last descriptor removes the interface and every route through it.
    if (fd >= 0) {
        close(fd);
    }
}

void LinuxTun::SetTxQueueLength()
{
    CommandRunner::Run({"ip", "link", "set", "dev", kInterfaceName, "txqueuelen", kTxQueueLength});
}

int LinuxTun::UpTun()
{
    return CommandRunner::Run({"ip", "link", "set", "dev", kInterfaceName, "up"}) < 0 ? -1 : 0;
}

int LinuxTun::SetTunAddr(const std::string &addr, int mask)
{
    if (!IsIpv4Address(addr) || mask < 0 || mask > 32) {
        return 0; // skipped like a command that ran and failed
    }
    const std::string prefix = addr + "/" + std::to_string(mask);
    return CommandRunner::Run({"ip", "address", "add", prefix, "dev", kInterfaceName}) < 0 ? -1 : 0;
}

int LinuxTun::SetTunAddr6(const std::string &addr6)
{
    if (!IsIpv6Address(addr6)) {
        return 0; // skipped like a command that ran and failed
    }
    return CommandRunner::Run({"ifconfig", kInterfaceName, "inet6", "add", addr6}) < 0 ? -1 : 0;
}

void LinuxTun::InitIpGate(const std::string &addr, const std::string &addr6)
{
    const size_t last_dot = addr.rfind('.');
    if (last_dot != std::string::npos) {
        ipv4_gate_ = addr.substr(0, last_dot + 1) + "1";
    }
    const size_t last_colon = addr6.rfind(':');
    if (last_colon != std::string::npos) {
        ipv6_gate_ = addr6.substr(0, last_colon + 1) + "1";
    }
}

int LinuxTun::SetDns(const std::string &dns, const std::string &dns6)
{
    std::string joined = dns;
    if (!dns6.empty()) {
        joined += "," + dns6;
    }
    std::vector<std::string> servers;
    std::vector<std::string> lines;
    for (const std::string &server : StringUtil::split(joined, ',')) {
        // Only an address may follow "nameserver": anything else could add
        // lines or options of its own to the resolver file or record.
        if (RouteUtilLinux::IsIpAddress(server)) {
            servers.push_back(server);
            lines.push_back("nameserver " + server);
        }
    }
    switch (dns_mode_) {
    case DnsMode::kResolved:
        return servers.empty() ? 0 : SetResolvedDns(servers);
    case DnsMode::kResolvconf:
        return servers.empty() ? 0 : SetResolvconfDns(lines);
    default:
        return SetNameServer(lines);
    }
}

int LinuxTun::SetResolvedDns(const std::vector<std::string> &servers)
{
    const std::vector<std::string> all_names = {resolved_link::kAllNamesDomain};
    std::string error;
    // A part may have been taken before a refusal.
    resolved_applied_ = true;
    if (!resolved_link::Apply(kInterfaceName, servers,
                              dns_domains_.empty() ? all_names : dns_domains_, &error)) {
        fprintf(stderr, "DNS not handed to resolved: %s\n", error.c_str());
        return kDnsBackendFailed;
    }
    return 0;
}

// The record holds the servers, and the tunnel's domains as search names; it is
// exclusive (-x) for a full tunnel, so that no other link's servers answer.
int LinuxTun::SetResolvconfDns(const std::vector<std::string> &lines)
{
    std::string record;
    for (const std::string &line : lines) {
        record += line + "\n";
    }
    for (const std::string &domain : dns_domains_) {
        record += "search " + (domain[0] == '~' ? domain.substr(1) : domain) + "\n";
    }
    const std::string name =
        std::string(access(kInterfaceOrderFile, F_OK) == 0 ? kDebianRecordPrefix : "") +
        kInterfaceName;
    std::vector<std::string> command = {"resolvconf", "-a", name, "-m", "0"};
    if (dns_domains_.empty()) {
        command.push_back("-x");
    }
    resolvconf_record_ = name;
    const int status = CommandRunner::RunWithInput(command, record);
    if (status != 0) {
        fprintf(stderr, "DNS not handed to resolvconf: exit status %d\n", status);
        return kDnsBackendFailed;
    }
    return 0;
}

void LinuxTun::RevertDns()
{
    resolver_watch_.reset();
    if (resolved_applied_) {
        std::string error;
        if (!resolved_link::Revert(kInterfaceName, &error)) {
            fprintf(stderr, "resolved link not reverted: %s\n", error.c_str());
        }
    }
    if (!resolvconf_record_.empty() &&
        CommandRunner::Run({"resolvconf", "-d", resolvconf_record_, "-f"}) != 0) {
        fprintf(stderr, "resolvconf record %s not deleted\n", resolvconf_record_.c_str());
    }
    RestoreNameServer();
}

int LinuxTun::SetNameServer(const std::vector<std::string> &lines)
{
    const std::lock_guard<std::mutex> lock(resolver_mutex_);
    std::string current;
    std::string error;
    if (!file_replace::ReadAll(resolver_file_, &current, &error)) {
        return -1;
    }
    if (lines.empty()) {
        return 0;
    }
    // Without a backup nothing could put the host's servers back after a crash.
    if (!backup_taken_) {
        fprintf(stderr, "resolver file not changed: no backup: %s\n", backup_error_.c_str());
        return kResolverNotWritten;
    }
    // A file left by a killed tunnel may already read as wanted; it is restored
    // all the same.
    const std::string wanted = resolver_lines::WithTunnelServers(current, lines);
    if (wanted != current &&
        !file_replace::Replace(resolver_file_, wanted, file_replace::Links::kFollow,
                               kResolverFileMode, &error)) {
        fprintf(stderr, "resolver file not changed: %s\n", error.c_str());
        return kResolverNotWritten;
    }
    host_content_ = resolver_lines::WithoutTunnelServers(current);
    last_written_ = wanted;
    server_lines_ = lines;
    resolver_changed_ = true;
    resolver_watch_ =
        std::make_unique<ResolverFileWatch>(resolver_file_, [this] { OnResolverFileChanged(); });
    return 0;
}

// A network manager that rewrites the file drops the tunnel's servers; its new
// content becomes the host's own, with the tunnel's block in front again.
void LinuxTun::OnResolverFileChanged()
{
    const std::lock_guard<std::mutex> lock(resolver_mutex_);
    std::string current;
    std::string error;
    if (!resolver_changed_ || !file_replace::ReadAll(resolver_file_, &current, &error) ||
        current == last_written_) {
        return;
    }
    host_content_ = resolver_lines::WithoutTunnelServers(current);
    const std::string wanted = resolver_lines::WithTunnelServers(current, server_lines_);
    if (wanted != current &&
        !file_replace::Replace(resolver_file_, wanted, file_replace::Links::kFollow,
                               kResolverFileMode, &error)) {
        fprintf(stderr, "tunnel servers not put back into the resolver file: %s\n", error.c_str());
        return;
    }
    last_written_ = wanted;
    printf("resolver file rewritten by another program: tunnel servers put back in front\n");
    fflush(stdout);
}

// A file that already holds a tunnel's block was left by a tunnel that never
// stopped in order: what is kept is the host's part of it, so that the restore
// does not bring that tunnel's servers back.
void LinuxTun::BackupNameServer()
{
    std::string content;
    if (!file_replace::ReadAll(resolver_file_, &content, &backup_error_)) {
        return;
    }
    content = resolver_lines::WithoutTunnelServers(content);
    backup_taken_ =
        file_replace::Replace(nameserver_backup_file_, content, file_replace::Links::kReplace,
                              kBackupFileMode, &backup_error_);
}

// Not the copy from the start: the file may have been rewritten since (after
// roaming, say), and that newer content is the host's.
void LinuxTun::RestoreNameServer()
{
    const std::lock_guard<std::mutex> lock(resolver_mutex_);
    if (!resolver_changed_) {
        return;
    }
    std::string current;
    std::string error;
    if (!file_replace::ReadAll(resolver_file_, &current, &error)) {
        fprintf(stderr, "resolver file not restored: %s\n", error.c_str());
        return;
    }
    const std::string restored =
        current == last_written_ ? host_content_ : resolver_lines::WithoutTunnelServers(current);
    if (restored != current &&
        !file_replace::Replace(resolver_file_, restored, file_replace::Links::kFollow,
                               kResolverFileMode, &error)) {
        fprintf(stderr, "resolver file not restored: %s\n", error.c_str());
    }
}

void LinuxTun::SetHostRoute(const std::string &content)
{
    for (const std::string &host : StringUtil::split(content, ',')) {
        // Pinning a local or broadcast route would hand the kernel's own
        // route to the teardown's flush.
        const std::string refused = RouteUtilLinux::RefusedHostReason(host);
        if (!refused.empty()) {
            fprintf(stderr, "not pinning a route: %s\n", refused.c_str());
            continue;
        }
        RouteUtilLinux::SetHostRoute(host);
    }
}

std::vector<LinuxTun::ExtraRoute> LinuxTun::ParseExtraRoute(const std::string &content) const
{
    std::vector<ExtraRoute> routes;
    for (const std::string &item : StringUtil::split(content, std::string(","))) {
        const std::vector<std::string> parts = StringUtil::split(item, std::string("/"));
        if (parts.size() != 2 || !RouteUtilLinux::IsIpAddress(parts[0])) {
            continue;
        }
        ExtraRoute route;
        route.destination = parts[0];
        if (!ParsePrefixLength(parts[1], RouteUtilLinux::MaxPrefixLength(parts[0]),
                               route.prefix_length)) {
            continue;
        }
        route.gateway = parts[0].find(':') != std::string::npos ? ipv6_gate_ : ipv4_gate_;
        routes.push_back(route);
    }
    return routes;
}

void LinuxTun::SetExtraRoute(const std::string &content)
{
    for (const ExtraRoute &route : ParseExtraRoute(content)) {
        RouteUtilLinux::SetExtraRoute(route.destination, route.prefix_length, route.gateway,
                                      kInterfaceName);
    }
}
