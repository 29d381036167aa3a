/*
 * Tells the tunnel the helper started apart from any other interface of the same name. One
 * root-only line holds the index and public key it had after its start, and ownership is decided
 * by comparing that line with the live interface. Nothing is cached, so each such question reads
 * the file and may run wg. recordCurrent has to follow a successful start and forget a removal: an
 * interface without a matching record counts as foreign.
 */
#include "TunnelIdentity.h"

#include "HelperProtocol.h"
#include "RootOnlyFile.h"

#include <algorithm>
#include <net/if.h>
#include <thread>
#include <unistd.h>

namespace tarn::helper {

namespace {

    const std::string recordName = "tunnel";

    // Writing and comparing both go through this one form, so a new index or a new key alone makes
    // the stored text differ.
    std::string record(unsigned index, const std::string &key)
    {
        return std::to_string(index) + " " + key + "\n";
    }

} // namespace

TunnelIdentity::TunnelIdentity(Setup setup)
    : m_setup(std::move(setup))
{ }

bool TunnelIdentity::recordCurrent()
{
    const unsigned index = m_setup.interfaceIndex(m_setup.interfaceName.c_str());
    const std::optional<std::string> key = publicKey();
    if (index == 0 || !key)
        return false;
    return !writeRootOnlyFile(m_setup.stateDirectory, recordName, record(index, *key)).has_value();
}

void TunnelIdentity::forget()
{
    removeRootOnlyFile(m_setup.stateDirectory, recordName);
}

std::optional<unsigned> TunnelIdentity::oursUp() const
{
    // The longest line record makes is 56 bytes: ten digits of index, a space, 44 characters of
    // key and a newline.
    const std::optional<std::string> recorded = readRootOnlyFile(m_setup.stateDirectory, recordName, 256);
    const unsigned index = m_setup.interfaceIndex(m_setup.interfaceName.c_str());
    if (!recorded || index == 0)
        return std::nullopt;
    const std::optional<std::string> key = publicKey();
    if (!key || *recorded != record(index, *key))
        return std::nullopt;
    return index;
}

bool TunnelIdentity::namePresent() const
{
    return m_setup.interfaceIndex(m_setup.interfaceName.c_str()) != 0;
}

void TunnelIdentity::waitUntilGone(std::chrono::milliseconds atMost) const
{
    const std::string socket = m_setup.socketDirectory + "/" + m_setup.interfaceName + ".sock";
    const auto deadline = std::chrono::steady_clock::now() + atMost;
    // The interface and the socket must both be gone. A wait of zero still looks once, and running
    // out of time is not reported to the caller.
    while (namePresent() || ::access(socket.c_str(), F_OK) == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> TunnelIdentity::foreignInterfaces() const
{
    std::vector<std::string> names;
    if (m_setup.wg.empty())
        return names;
    const ToolResult listed = m_setup.tools->run(m_setup.wg, { "show", "interfaces" });
    if (!listed.succeeded())
        return names;
    const bool ours = oursUp().has_value();
    std::size_t start = 0;
    const std::string &text = listed.out;
    while (start < text.size() && names.size() < maxForeignInterfaces) {
        // Without a further separator find_first_of gives npos, which min turns into the end of
        // the text, so start then passes it and the loop ends.
        const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
        const std::string name = text.substr(start, end - start);
        start = end + 1;
        if (name.empty() || (ours && name == m_setup.interfaceName))
            continue;
        // wg also lists the control sockets of userspace tunnels in other
        // network namespaces; only an interface of this one is in the way.
        if (detail::isInterfaceName(name) && m_setup.interfaceIndex(name.c_str()) != 0)
            names.push_back(name);
    }
    return names;
}

std::optional<std::string> TunnelIdentity::publicKey() const
{
    if (m_setup.wg.empty())
        return std::nullopt;
    const ToolResult result = m_setup.tools->run(m_setup.wg, { "show", m_setup.interfaceName, "public-key" });
    // A WireGuard key is 32 bytes, 44 characters in base64, and wg adds a newline. Other output,
    // such as "(none)" for an interface without a key, counts as no key.
    if (!result.succeeded() || result.out.size() != 45 || result.out.back() != '\n')
        return std::nullopt;
    return result.out.substr(0, 44);
}

} // namespace tarn::helper
