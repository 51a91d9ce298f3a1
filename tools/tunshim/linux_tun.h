#ifndef TUNSHIM_LINUX_TUN_H
#define TUNSHIM_LINUX_TUN_H

#include "dns_mode.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ResolverFileWatch;
class TunProcessLinux;

// Owns everything tunshim changes on the host: the TUN interface with its
// addresses, the resolver file, the pinned host routes and the routes of the
// protected networks, and the packet loop serving the interface. Changes are made
// in a fixed order by Start and SetRoute and undone, whatever happened, when the
// object is destroyed.
class LinuxTun {
public:
    static constexpr const char *kInterfaceName = "rozidi";
    static constexpr const char *kResolverFile = "/etc/resolv.conf";
    static constexpr const char *kBackupFile = "./resolv.conf.backup";
    static constexpr int kResolverNotWritten = -3;
    static constexpr int kDnsBackendFailed = -4;

    // Backs up the resolver file, without any tunnel's lines, before anything is
    // changed.
    LinuxTun();
    // The same with other resolver and backup paths, so that tests never touch
    // the host's resolver file.
    LinuxTun(std::string resolver_file, std::string backup_file);
    virtual ~LinuxTun();
    LinuxTun(const LinuxTun &) = delete;
    LinuxTun &operator=(const LinuxTun &) = delete;

    // Keeps the device plain: no virtio headers, no segmentation offloads.
    // Call before Start.
    void DisableOffload();

    // Hands the tunnel's DNS servers to the back end mode (not kAuto), with
    // domains as the names the tunnel resolves (every name when empty). The
    // default is the resolver file. Call before Start.
    void SetDnsMode(DnsMode mode, std::vector<std::string> domains);

    // Opens and configures the interface, switches DNS and starts the packet loop.
    // The device is opened with checksum and TCP segmentation offloads when the
    // kernel grants them, else as a plain device; a line on standard output
    // tells which.
    // 0, or the negative code of the first step that failed: -1 the device cannot
    // be opened, a tool cannot be run, the resolver file cannot be read or the
    // packet loop cannot start; -2 the device refuses to become "rozidi"; -3
    // (kResolverNotWritten) the resolver file or its backup could not be written
    // (a full disk, say), the cause on standard error: the file is as it was;
    // -4 (kDnsBackendFailed) resolved or resolvconf refused the servers, the
    // cause on standard error.
    int Start(const std::string &addr, int mask, const std::string &addr6, const std::string &dns,
              const std::string &dns6, int port);
    // Pins each host of the comma-separated host list to its present route and
    // routes each network of the comma-separated address/prefix list into the
    // interface. Failures are silent; always 0.
    int SetRoute(const std::string &host, const std::string &extra);

private:
    friend class LinuxTunTestPeer;

    // One network of the "-extra" list, checked and ready for the route command.
    struct ExtraRoute {
        std::string destination;
        int prefix_length;
        std::string gateway;
    };

    int OpenTun(const std::string &name);
    // One attempt at opening the device, with or without offloads; the
    // descriptor, or -1 (no device node) or -2 (a request refused, described in
    // *refusal).
    static int OpenTunDevice(const std::string &name, bool offload, std::string *refusal);
    static void CloseTun(int fd);
    int UpTun();
    void SetTxQueueLength();
    int SetTunAddr(const std::string &addr, int mask);
    int SetTunAddr6(const std::string &addr6);
    int SetDns(const std::string &dns, const std::string &dns6);
    int SetNameServer(const std::vector<std::string> &lines);
    int SetResolvedDns(const std::vector<std::string> &servers);
    int SetResolvconfDns(const std::vector<std::string> &servers);
    void BackupNameServer();
    // Puts the tunnel's servers back in front when another program rewrote the
    // resolver file. Runs on the watch's thread.
    void OnResolverFileChanged();
    // Takes the tunnel's servers out of the resolver file, if this object put
    // them there, keeping whatever else the file holds now.
    void RestoreNameServer();
    // Undoes what the back end in use took.
    void RevertDns();
    void InitIpGate(const std::string &addr, const std::string &addr6);
    void SetHostRoute(const std::string &content);
    void SetExtraRoute(const std::string &content);
    std::vector<ExtraRoute> ParseExtraRoute(const std::string &content) const;

    int fd_ = -1;
    bool offload_allowed_ = true;
    bool offload_ = false; // the device runs with offloads
    std::string nameserver_backup_file_;
    bool backup_taken_ = false;
    std::string backup_error_;
    // The resolver file holds this object's servers: the backup goes back at
    // teardown.
    bool resolver_changed_ = false;
    DnsMode dns_mode_ = DnsMode::kFile;
    std::vector<std::string> dns_domains_;
    // Held by the start, the watch's callback and the teardown.
    std::mutex resolver_mutex_;
    // The host's own resolver file (without the tunnel's block) and what this
    // object last wrote there: a file still as written gets the host's bytes
    // back exactly, a file someone rewrote keeps their content.
    std::string host_content_;
    std::string last_written_;
    std::vector<std::string> server_lines_;
    std::unique_ptr<ResolverFileWatch> resolver_watch_;
    // The link's settings or interface record to drop at teardown.
    bool resolved_applied_ = false;
    std::string resolvconf_record_;
    std::unique_ptr<TunProcessLinux> tun_packet_process_;
    std::string ipv4_gate_;
    std::string ipv6_gate_;
    std::string resolver_file_;
    // The protocol-99 routes are flushed at teardown only once Start has run:
    // an object that never started has pinned nothing.
    bool start_called_ = false;
};

#endif // TUNSHIM_LINUX_TUN_H
