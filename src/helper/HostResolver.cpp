/*
 * Turns a host into a list of addresses. A literal address is returned at once; a name becomes one
 * asynchronous lookup, whose status is watched until it finishes or a wait runs out. The results
 * are then copied into IpAddress values and the resolver's list is freed. Failure comes back as a
 * sentence in the variant's other alternative.
 */
#include "HostResolver.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarn::helper {

namespace {

    std::string unresolved(const std::string &name)
    {
        return "The server's address " + name + " could not be found.";
    }

} // namespace

std::variant<std::vector<IpAddress>, std::string> resolveHost(const Host &host, std::size_t limit,
                                                              std::chrono::milliseconds timeout)
{
    if (const auto *address = std::get_if<IpAddress>(&host))
        return std::vector<IpAddress> { *address };
    const std::string &name = std::get<HostName>(host).text;

    // Asynchronous, so a resolver that never answers cannot hold the helper (and its lock).
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    gaicb request {};
    request.ar_name = name.c_str();
    request.ar_request = &hints;
    gaicb *requests[] = { &request };
    if (::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0)
        return unresolved(name);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    // timespec wants whole seconds and the remainder apart: 1500 ms becomes 1 s and 500000000 ns.
    timespec wait { static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count()) };
    int status = ::gai_error(&request);
    while (status == EAI_INPROGRESS) {
        const gaicb *pending[] = { &request };
        const int waited = ::gai_suspend(pending, 1, &wait);
        status = ::gai_error(&request);
        // Both conditions are needed: the wait can run out just as the lookup completes, and a
        // finished result is then still used.
        if (waited == EAI_AGAIN && status == EAI_INPROGRESS) {
            ::gai_cancel(&request);
            // A lookup that cannot be cancelled is left to the process's exit;
            // its result is never read.
            return "The server's address " + name + " could not be looked up in time.";
        }
    }
    if (status != 0)
        return unresolved(name);

    std::vector<IpAddress> addresses;
    for (const addrinfo *entry = request.ar_result; entry != nullptr && addresses.size() < limit;
         entry = entry->ai_next) {
        IpAddress address;
        address.family = entry->ai_family;
        if (entry->ai_family == AF_INET) {
            const auto *inet = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
            std::memcpy(address.bytes.data(), &inet->sin_addr, 4);
        } else if (entry->ai_family == AF_INET6) {
            const auto *inet6 = reinterpret_cast<const sockaddr_in6 *>(entry->ai_addr);
            std::memcpy(address.bytes.data(), &inet6->sin6_addr, 16);
        } else {
            continue;
        }
        // Duplicates are dropped before they count toward limit, so two equal entries take one
        // place.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    ::freeaddrinfo(request.ar_result);
    if (addresses.empty())
        return unresolved(name);
    return addresses;
}

} // namespace tarn::helper
