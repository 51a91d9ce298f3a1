/*
 * Loads the launcher's gateway tickets once and picks, for each flow, the gateway to open it
 * through. Load reads a private file and parses its JSON array into one Gateway per entry, each
 * with its ticket and a TLS context built from the ticket's authority. Open orders the gateways
 * with Candidates, knocks through Knocked unless a knock younger than kKnockRenewal still stands,
 * and then opens the flow. The knock times are the only state the connection threads change, and
 * mutex_ guards them.
 */
#include "gateway_route.h"

#include "json_value.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The largest ticket file read: 1 << 20 bytes, the 1 MiB that the refusal message names.
constexpr size_t kMaxTicketsFile = 1 << 20;

// The file holds session keys: it must be the launcher's (our user's) alone.
bool ReadPrivateFile(const std::string &path, std::string *content, std::string *error)
{
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and the checks below run
    // fstat on this descriptor, so they judge the very file that is then read.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat facts {};
    if (!fd.Valid() || fstat(fd.Get(), &facts) != 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // The mode test masks the group and other bits: 0600 and 0400 pass, 0640 fails. The file must
    // also be a regular file owned by the effective user.
    if (!S_ISREG(facts.st_mode) || facts.st_uid != geteuid() || (facts.st_mode & 077) != 0 ||
        static_cast<size_t>(facts.st_size) > kMaxTicketsFile) {
        *error = path + " is not a private file of ours (mode 0600, at most 1 MiB)";
        return false;
    }
    content->resize(static_cast<size_t>(facts.st_size));
    // One read must return the whole size; a short read fails the load rather than parsing part of
    // the file.
    return read(fd.Get(), &(*content)[0], content->size()) == facts.st_size ||
           (*error = "cannot read " + path, false);
}

} // namespace

std::unique_ptr<GatewayRoute> GatewayRoute::Load(const std::string &path, std::string *error)
{
    std::string text;
    if (!ReadPrivateFile(path, &text, error)) {
        return nullptr;
    }
    hxwire::JsonPtr list = hxwire::ParseJson(text);
    if (!cJSON_IsArray(list.get()) || cJSON_GetArraySize(list.get()) == 0) {
        *error = path + " does not list gateways";
        return nullptr;
    }
    auto route = std::unique_ptr<GatewayRoute>(new GatewayRoute());
    // The vector is sized once here and never resized afterwards, so the Gateway pointers that
    // Candidates hands out stay valid for the route's whole life.
    route->gateways_.resize(static_cast<size_t>(cJSON_GetArraySize(list.get())));
    size_t index = 0;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, list.get())
    {
        Gateway &gateway = route->gateways_[index++];
        // Any entry whose ticket or authority does not parse fails the whole load; the partly
        // filled route is freed by its unique_ptr.
        if (!hxgate::ReadGatewayTicket(entry, &gateway.ticket, error)) {
            return nullptr;
        }
        gateway.context = hxgate::MakeGatewayClientContextFromPem(gateway.ticket.ca_pem, error);
        if (!gateway.context) {
            return nullptr;
        }
    }
    return route;
}

std::vector<GatewayRoute::Gateway *>
GatewayRoute::Candidates(hxgate::FlowProtocol protocol, const hxgate::Destination &destination)
{
    std::vector<Gateway *> listing;
    std::vector<Gateway *> others;
    for (Gateway &gateway : gateways_) {
        bool lists = false;
        for (const hxgate::Resource &resource : gateway.ticket.resources) {
            lists = lists || hxgate::ResourceContains(resource, protocol, destination);
        }
        (lists ? listing : others).push_back(&gateway);
    }
    // Both groups keep the file's order. With gateways A, B and C where only C lists the
    // destination, the order is C, A, B.
    listing.insert(listing.end(), others.begin(), others.end());
    return listing;
}

bool GatewayRoute::Knocked(Gateway &gateway, bool *fresh, std::string *error)
{
    // The lock is held across the knock itself, so a thread that waited here finds the new time
    // and skips a knock of its own.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    *fresh = false;
    // A knock 15 s old is reused; one 25 s old is renewed. A failed knock leaves the old time and
    // flag as they were, so the next call knocks again.
    if (gateway.ever_knocked && now - gateway.knocked < kKnockRenewal) {
        return true;
    }
    *fresh = true;
    if (!hxgate::KnockGateway(gateway.ticket.target, gateway.ticket.pass, kKnockTimeoutMs, error)) {
        return false;
    }
    gateway.knocked = now;
    gateway.ever_knocked = true;
    return true;
}

void GatewayRoute::ForgetKnock(Gateway &gateway)
{
    std::lock_guard<std::mutex> lock(mutex_);
    gateway.ever_knocked = false;
}

std::unique_ptr<hxwire::TlsChannel> GatewayRoute::Open(hxgate::FlowProtocol protocol,
                                                       const hxgate::Destination &destination,
                                                       std::string *error)
{
    for (Gateway *gateway : Candidates(protocol, destination)) {
        bool fresh = false;
        if (!Knocked(*gateway, &fresh, error)) {
            continue; // down: the next one may be up
        }
        // The first gateway that answers decides: its refusal is the grant's.
        hxgate::FlowAnswer answer = hxgate::FlowAnswer::kBadGrant;
        bool reached = false;
        std::unique_ptr<hxwire::TlsChannel> flow =
            hxgate::OpenFlow(gateway->context.get(), gateway->ticket.target, gateway->ticket.pass,
                             protocol, destination, kFlowTimeoutMs, &answer, error, &reached);
        // The result is returned as it stands for a flow, for a failure right after a fresh knock
        // (which a second knock would not change), or for a real answer other than kBadGrant. Only
        // a trusted old knock followed by no contact or by kBadGrant gets the retry below.
        if (flow || fresh || (reached && answer != hxgate::FlowAnswer::kBadGrant)) {
            return flow;
        }
        // A restarted gateway has forgotten the knock still counted as fresh
        // here: knock again once rather than fail every flow until renewal.
        ForgetKnock(*gateway);
        // Cleared so that the reason reported comes from the retry, not from the first attempt.
        error->clear();
        if (!Knocked(*gateway, &fresh, error)) {
            continue;
        }
        // The retry's outcome is final: a refusal here does not move on to the next gateway.
        return hxgate::OpenFlow(gateway->context.get(), gateway->ticket.target,
                                gateway->ticket.pass, protocol, destination, kFlowTimeoutMs,
                                &answer, error);
    }
    // The fallback text is used only when the attempts left error empty.
    if (error->empty()) {
        *error = "no gateway answers";
    }
    return nullptr;
}
