/*
 * Reads a WireGuard configuration text into a TunnelConfig under a strict grammar, and writes such
 * a value back as text. Parser cuts the text into lines, tracks the current section and hands each
 * key's value to a small parser for its type; the first fault ends the parse with a ConfigRefusal,
 * so a partly filled config does not get out. After the last line it checks that every required
 * section and key was seen. Rendering goes the other way through renderFile, which both public
 * render functions share, differing in the endpoint text and an optional mark.
 */
#include "TunnelConfigGrammar.h"

#include <algorithm>
#include <arpa/inet.h>
#include <optional>
#include <sys/socket.h>

namespace tarn::helper {

namespace {

    // These four texts are compared byte for byte when parsing and written out again when
    // rendering, so a change here moves both sides together. Files already written with the old
    // text would then be refused.
    constexpr std::string_view plainHeader = "# TARN WireGuard configuration";
    constexpr std::string_view armedHeader = "# TARN Kill Switch: armed (strict full-tunnel routing)";
    constexpr std::string_view fullTunnel = "0.0.0.0/0, ::/0";
    constexpr std::string_view keepalive = "25";

    // none holds until the first section header, which is how a key placed before any section is
    // told apart from a key in the wrong one.
    enum class Section { none, interface, peer };

    // The character tests compare ASCII ranges directly, so the process locale cannot widen what
    // the grammar accepts.
    bool isDigit(char c)
    {
        return c >= '0' && c <= '9';
    }
    bool isLetter(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    bool isAlnum(char c)
    {
        return isDigit(c) || isLetter(c);
    }

    bool isBase64(char c)
    {
        return isAlnum(c) || c == '+' || c == '/';
    }

    // Expects a character that isBase64 accepted: whatever is not a letter, digit or '+' falls
    // through to 63, the value of '/'.
    int base64Value(char c)
    {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (isDigit(c))
            return c - '0' + 52;
        return c == '+' ? 62 : 63;
    }

    // 32 bytes in canonical base64: 43 characters, the last carrying two zero
    // padding bits, then one '='.
    bool isWireGuardKey(std::string_view value)
    {
        // The size test comes first because the fixed indexes 42 and 43 below rely on it.
        if (value.size() != 44 || value[43] != '=')
            return false;
        if (!std::all_of(value.begin(), value.begin() + 43, isBase64))
            return false;
        // 43 characters carry 43 * 6 = 258 bits, two more than the 256 of a key, so the low two
        // bits of the last character must be zero. 'E' has value 4 and passes; 'F' has value 5,
        // leaves 1 under the mask and is refused. Without this, several texts would stand for the
        // same key.
        return (base64Value(value[42]) & 3) == 0;
    }

    // Decimal without sign or leading zeros (a lone "0" aside), at most max.
    std::optional<unsigned> parseNumber(std::string_view text, unsigned max, bool leadingZeros = false)
    {
        // Five digits are enough for the largest limit used, 65535, and keep the sum below at
        // 99999 or less, so it cannot overflow. Empty text is refused here rather than read as 0.
        if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), isDigit))
            return std::nullopt;
        if (!leadingZeros && text.size() > 1 && text[0] == '0')
            return std::nullopt;
        unsigned value = 0;
        for (const char c : text)
            value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > max)
            return std::nullopt;
        return value;
    }

    // Takes exactly four decimal parts, consuming the text from the left. The bytes after the
    // fourth stay zero, which the defaulted comparison of IpAddress needs, since it compares all
    // 16.
    std::optional<IpAddress> parseIPv4(std::string_view text)
    {
        IpAddress address { AF_INET, {} };
        for (int part = 0; part < 4; ++part) {
            const std::size_t dot = text.find('.');
            const bool last = part == 3;
            // The first three parts must be followed by a dot and the fourth must not be. "1.2.3"
            // fails at the third part for want of a dot, "1.2.3.4.5" at the fourth because one is
            // left.
            if (last != (dot == std::string_view::npos))
                return std::nullopt;
            const std::string_view digits = last ? text : text.substr(0, dot);
            if (digits.size() > 3)
                return std::nullopt;
            // Leading zeros are refused, so "010" cannot be taken for 10 by one reader and for
            // octal 8 by another.
            const std::optional<unsigned> value = parseNumber(digits, 255);
            if (!value)
                return std::nullopt;
            address.bytes[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(*value);
            if (!last)
                text.remove_prefix(dot + 1);
        }
        return address;
    }

    std::optional<IpAddress> parseIPv6(std::string_view text)
    {
        const auto allowed = [](char c) {
            return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        };
        if (text.empty() || text.size() > 45 || !std::all_of(text.begin(), text.end(), allowed))
            return std::nullopt;
        // inet_pton needs a terminated C string, which a view into the middle of a line is not.
        // The filter above lets no NUL through, so the copy is read to its full length.
        const std::string copy(text);
        IpAddress address { AF_INET6, {} };
        if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) != 1)
            return std::nullopt;
        return address;
    }

    // The two forms cannot be confused: an IPv4 text has no colon, and IPv6 needs at least two.
    std::optional<IpAddress> parseIp(std::string_view text)
    {
        if (auto v4 = parseIPv4(text))
            return v4;
        return parseIPv6(text);
    }

    // One part of a host name between dots: 1 to 63 characters, with hyphens allowed inside but
    // not at either end. The empty test must stay first, as front() and back() need a character.
    bool isLabel(std::string_view label)
    {
        if (label.empty() || label.size() > 63 || !isAlnum(label.front()) || !isAlnum(label.back()))
            return false;
        return std::all_of(label.begin(), label.end(), [](char c) { return isAlnum(c) || c == '-'; });
    }

    std::optional<HostName> parseHostName(std::string_view text)
    {
        if (text.empty() || text.size() > 253)
            return std::nullopt;
        std::string_view rest = text;
        // One trailing dot, the fully qualified form, is set aside for the label checks but kept
        // in the stored name. "example.org." passes; "example.org.." leaves an empty last label
        // and is refused, and so is a lone ".".
        if (rest.back() == '.')
            rest.remove_suffix(1);
        while (true) {
            const std::size_t dot = rest.find('.');
            if (!isLabel(rest.substr(0, dot)))
                return std::nullopt;
            if (dot == std::string_view::npos)
                break;
            rest.remove_prefix(dot + 1);
        }
        return HostName { std::string(text) };
    }

    std::optional<Host> parseHost(std::string_view text)
    {
        if (auto ip = parseIp(text))
            return Host { *ip };
        if (auto name = parseHostName(text))
            return Host { *name };
        return std::nullopt;
    }

    std::optional<Cidr> parseCidr(std::string_view text)
    {
        const std::size_t slash = text.find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        const std::optional<IpAddress> address = parseIp(text.substr(0, slash));
        const std::string_view digits = text.substr(slash + 1);
        if (!address || digits.size() > 3)
            return std::nullopt;
        // The address family sets the upper limit, 32 or 128. Leading zeros are allowed here,
        // unlike in ports and IPv4 parts, so "/032" reads as 32 and is later rendered as "/32".
        // Bits beyond the prefix are not checked.
        const std::optional<unsigned> prefix = parseNumber(digits, address->family == AF_INET ? 32 : 128, true);
        if (!prefix)
            return std::nullopt;
        return Cidr { *address, static_cast<int>(*prefix) };
    }

    // The client refuses the same: what can never be one device's own address
    // (unspecified, loopback, link-local, multicast, broadcast), with an
    // IPv4-mapped IPv6 address judged as its IPv4 address, ::ffff:0.0.0.0 aside.
    bool isRefusedIPv4(const std::uint8_t *bytes, bool unspecifiedToo)
    {
        const bool unspecified = bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
        const bool broadcast = bytes[0] == 255 && bytes[1] == 255 && bytes[2] == 255 && bytes[3] == 255;
        // The last test keeps the top four bits of the first byte, matching 224 to 239: 239 is
        // 0xef and masks to 0xe0, while 240 masks to 0xf0 and is not matched.
        return (unspecifiedToo && unspecified) || broadcast || bytes[0] == 127 || (bytes[0] == 169 && bytes[1] == 254)
            || (bytes[0] & 0xf0) == 0xe0;
    }

    // Relies on the family being AF_INET or AF_INET6, as the parsers above set it; whatever is not
    // AF_INET is judged as IPv6 over all 16 bytes.
    bool isDeviceAddress(const IpAddress &address)
    {
        const std::uint8_t *bytes = address.bytes.data();
        if (address.family == AF_INET)
            return !isRefusedIPv4(bytes, true);
        const bool zeroHigh = std::all_of(bytes, bytes + 10, [](std::uint8_t byte) { return byte == 0; });
        if (zeroHigh && bytes[10] == 0xff && bytes[11] == 0xff)
            return !isRefusedIPv4(bytes + 12, false);
        const bool zeroUpTo15 = zeroHigh && std::all_of(bytes + 10, bytes + 15, [](std::uint8_t b) { return b == 0; });
        // With the first 15 bytes zero, a last byte of 0 is :: and 1 is ::1; ::2 is not refused.
        const bool unspecifiedOrLoopback = zeroUpTo15 && bytes[15] <= 1;
        // The mask compares the first ten bits, so fe80 through febf count as link-local.
        const bool linkLocal = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
        return !unspecifiedOrLoopback && !linkLocal && bytes[0] != 0xff;
    }

    // "<IPv4>/32, <IPv6>/128": the device's two host addresses.
    std::optional<std::vector<Cidr>> parseAddresses(std::string_view text)
    {
        // The separator is a comma and exactly one space. A third address is refused too: it stays
        // in the second half, where the text after the slash is then longer than three characters.
        const std::size_t comma = text.find(", ");
        if (comma == std::string_view::npos)
            return std::nullopt;
        const auto first = parseCidr(text.substr(0, comma));
        const auto second = parseCidr(text.substr(comma + 2));
        if (!first || first->address.family != AF_INET || first->prefixLength != 32)
            return std::nullopt;
        if (!second || second->address.family != AF_INET6 || second->prefixLength != 128)
            return std::nullopt;
        if (!isDeviceAddress(first->address) || !isDeviceAddress(second->address))
            return std::nullopt;
        return std::vector<Cidr> { *first, *second };
    }

    // Comma-separated addresses, spaces allowed around each; a name would be
    // taken by wg-quick for a search domain.
    std::optional<std::vector<IpAddress>> parseDns(std::string_view text)
    {
        std::vector<IpAddress> servers;
        while (true) {
            const std::size_t comma = text.find(',');
            std::string_view item = text.substr(0, comma);
            while (!item.empty() && item.front() == ' ')
                item.remove_prefix(1);
            while (!item.empty() && item.back() == ' ')
                item.remove_suffix(1);
            const std::optional<IpAddress> server = parseIp(item);
            if (!server || servers.size() == maxDnsServers)
                return std::nullopt;
            servers.push_back(*server);
            if (comma == std::string_view::npos)
                return servers;
            text.remove_prefix(comma + 1);
        }
    }

    // host:port, the host an address, a name, or a bracketed IPv6 address.
    std::optional<Endpoint> parseEndpoint(std::string_view text)
    {
        // The last colon is the split, because an IPv6 host has colons of its own:
        // "[2001:db8::1]:51820" gives the bracketed host and port 51820.
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        std::string_view hostText = text.substr(0, colon);
        const std::optional<unsigned> port = parseNumber(text.substr(colon + 1), 65535);
        if (!port || *port == 0)
            return std::nullopt;
        std::optional<Host> host;
        if (hostText.size() > 2 && hostText.front() == '[' && hostText.back() == ']') {
            if (auto v6 = parseIPv6(hostText.substr(1, hostText.size() - 2)))
                host = Host { *v6 };
        } else {
            host = parseHost(hostText);
        }
        if (!host)
            return std::nullopt;
        return Endpoint { *host, static_cast<std::uint16_t>(*port) };
    }

    std::string ipText(const IpAddress &address)
    {
        // INET6_ADDRSTRLEN has room for either family. The buffer starts zeroed, so a family
        // inet_ntop does not know gives an empty string rather than stray bytes.
        char buffer[INET6_ADDRSTRLEN] {};
        ::inet_ntop(address.family, address.bytes.data(), buffer, sizeof buffer);
        return buffer;
    }

    // Brackets are needed wherever a port follows, as otherwise the address's last group and the
    // port could not be told apart. Names and IPv4 addresses come back unbracketed whatever the
    // flag.
    std::string hostText(const Host &host, bool bracketIPv6)
    {
        if (const auto *name = std::get_if<HostName>(&host))
            return name->text;
        const auto &address = std::get<IpAddress>(host);
        return bracketIPv6 && address.family == AF_INET6 ? "[" + ipText(address) + "]" : ipText(address);
    }

    // A key name fit to repeat in a message; anything else is named by its line.
    std::string subjectOf(std::string_view key, std::size_t lineNumber)
    {
        // The 32-character limit and the letters-and-digits rule keep odd input out of messages. A
        // bare WireGuard key on a line of its own has 43 characters before its '=', so the message
        // gives the line number and does not repeat the key.
        const bool printable
            = !key.empty() && key.size() <= 32 && isLetter(key.front()) && std::all_of(key.begin(), key.end(), isAlnum);
        return printable ? std::string(key) : "line " + std::to_string(lineNumber);
    }

    // The key of a "Key = value" line, for naming it before its bytes are checked.
    std::string_view keyOf(std::string_view line)
    {
        // With no '=' on the line, find gives npos and substr returns the whole line, which
        // subjectOf then judges like any other key.
        const std::size_t equals = line.find('=');
        std::string_view key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.remove_suffix(1);
        return key;
    }

    // Gives the reason for the first byte outside printable ASCII, or nothing if there is none.
    // Tabs count as control characters, so they are refused everywhere in the text.
    std::optional<std::string> badByte(std::string_view line)
    {
        for (const char c : line) {
            // Plain char may be signed, in which case a byte of 0x80 or more would be negative and
            // match the wrong test below.
            const auto byte = static_cast<unsigned char>(c);
            if (byte == 0)
                return "NUL byte";
            if (byte == '\r')
                return "carriage return";
            if (byte < 0x20 || byte == 0x7f)
                return "control character";
            if (byte >= 0x80)
                return "non-ASCII byte";
        }
        return std::nullopt;
    }

    // Expects a section to be open: anything but interface is answered as peer, so keyValue rules
    // out none before asking.
    bool isAllowed(std::string_view key, Section section)
    {
        if (section == Section::interface)
            return key == "PrivateKey" || key == "Address" || key == "DNS";
        return key == "PublicKey" || key == "Endpoint" || key == "AllowedIPs" || key == "PersistentKeepalive";
    }

    // One flag per section and key, used twice: a flag already set makes a repeat an error, and
    // one still unset at the end is reported as missing.
    struct Seen {
        bool interface = false;
        bool peer = false;
        bool privateKey = false;
        bool address = false;
        bool dns = false;
        bool publicKey = false;
        bool endpoint = false;
        bool allowedIps = false;
        bool keepalive = false;
    };

    // Good for one text only, because config, seen and section keep their values after parse
    // returns; parseTunnelConfig makes a new one for each call.
    class Parser
    {
    public:
        std::variant<TunnelConfig, ConfigRefusal> parse(std::string_view text)
        {
            // The size is checked before any line is looked at, which bounds the work; exactly
            // maxConfigBytes is still accepted.
            if (text.size() > maxConfigBytes)
                return ConfigRefusal { "configuration", "larger than 8 KiB" };
            if (text.empty() || text.back() != '\n')
                return ConfigRefusal { "configuration", "does not end with a line feed" };
            // Dropping the final line feed makes the loop see real lines only. "a\nb\n" becomes
            // "a\nb" and gives two lines, with no empty third one.
            text.remove_suffix(1);
            std::size_t lineNumber = 0;
            while (true) {
                ++lineNumber;
                const std::size_t end = text.find('\n');
                if (auto refusal = line(text.substr(0, end), lineNumber))
                    return *refusal;
                if (end == std::string_view::npos)
                    break;
                text.remove_prefix(end + 1);
            }
            if (auto refusal = missing())
                return *refusal;
            return config;
        }

    private:
        // Judges one line and returns nothing when it is accepted. Bytes are checked before
        // anything else, so the later tests and the messages they build deal with printable ASCII.
        std::optional<ConfigRefusal> line(std::string_view text, std::size_t lineNumber)
        {
            if (auto why = badByte(text))
                return ConfigRefusal { subjectOf(keyOf(text), lineNumber), *why };
            // The header must be the very first line and match in full, with no blank line before
            // it. It sets config.header, which rendering turns back into the same text.
            if (lineNumber == 1) {
                if (text == plainHeader)
                    config.header = ConfigHeader::plain;
                else if (text == armedHeader)
                    config.header = ConfigHeader::killSwitchArmed;
                else
                    return ConfigRefusal { "line 1", "not a TARN configuration header" };
                return std::nullopt;
            }
            if (text.empty())
                return std::nullopt;
            if (text.front() == '#')
                return ConfigRefusal { subjectOf({}, lineNumber), "comment after the first line" };
            if (text.front() == '[')
                return sectionHeader(text, lineNumber);

            const std::size_t separator = text.find(" = ");
            if (separator == std::string_view::npos)
                return ConfigRefusal { subjectOf(keyOf(text), lineNumber), "not a \"Key = value\" line" };
            const std::string_view key = text.substr(0, separator);
            const std::string_view value = text.substr(separator + 3);
            const std::string subject = subjectOf(key, lineNumber);
            // subjectOf hands back the key itself only when it is fit to print, so a difference
            // means the key is empty, too long or has characters other than letters and digits.
            if (subject != key)
                return ConfigRefusal { subject, "not a \"Key = value\" line" };
            return keyValue(key, value);
        }

        // A section may be opened once, so a key cannot be added to one that was left. The order
        // is free: [Peer] may come first, and rendering puts [Interface] first again.
        std::optional<ConfigRefusal> sectionHeader(std::string_view text, std::size_t lineNumber)
        {
            if (text == "[Interface]") {
                if (seen.interface)
                    return ConfigRefusal { "[Interface]", "repeated section" };
                seen.interface = true;
                section = Section::interface;
                return std::nullopt;
            }
            if (text == "[Peer]") {
                if (seen.peer)
                    return ConfigRefusal { "[Peer]", "repeated section" };
                seen.peer = true;
                section = Section::peer;
                return std::nullopt;
            }
            return ConfigRefusal { subjectOf({}, lineNumber), "unknown section" };
        }

        std::optional<ConfigRefusal> keyValue(std::string_view key, std::string_view value)
        {
            const std::string name(key);
            // The flag is set before the value is checked. That does no harm to missing(), because
            // a bad value ends the parse before missing() runs.
            const auto once = [&](bool &flag) -> std::optional<ConfigRefusal> {
                if (flag)
                    return ConfigRefusal { name, "repeated key" };
                flag = true;
                return std::nullopt;
            };
            const auto invalid = [&] { return ConfigRefusal { name, "value outside its grammar" }; };
            // Values are written trimmed; a space at either end is not from the client.
            const bool trimmed = !value.empty() && value.front() != ' ' && value.back() != ' ';
            const bool inInterface = section == Section::interface;
            const bool inPeer = section == Section::peer;

            // Asked only for keys that belong in this section, so a misplaced key with a badly
            // spaced value falls through and is reported as misplaced. For a repeated key, bad
            // spacing is reported ahead of the repeat.
            if (section != Section::none && !trimmed && isAllowed(key, section))
                return invalid();
            if (key == "PrivateKey" && inInterface) {
                if (auto refusal = once(seen.privateKey))
                    return refusal;
                if (!isWireGuardKey(value))
                    return invalid();
                config.privateKey = std::string(value);
            } else if (key == "Address" && inInterface) {
                if (auto refusal = once(seen.address))
                    return refusal;
                auto addresses = parseAddresses(value);
                if (!addresses)
                    return invalid();
                config.addresses = std::move(*addresses);
            } else if (key == "DNS" && inInterface) {
                if (auto refusal = once(seen.dns))
                    return refusal;
                auto dns = parseDns(value);
                if (!dns)
                    return invalid();
                config.dns = std::move(*dns);
            } else if (key == "PublicKey" && inPeer) {
                if (auto refusal = once(seen.publicKey))
                    return refusal;
                if (!isWireGuardKey(value))
                    return invalid();
                config.peerPublicKey = std::string(value);
            } else if (key == "Endpoint" && inPeer) {
                if (auto refusal = once(seen.endpoint))
                    return refusal;
                auto endpoint = parseEndpoint(value);
                if (!endpoint)
                    return invalid();
                config.endpoint = std::move(*endpoint);
            } else if (key == "AllowedIPs" && inPeer) {
                if (auto refusal = once(seen.allowedIps))
                    return refusal;
                // The value is compared and not stored: there is one accepted spelling, and even
                // the two ranges in the other order are refused.
                if (value != fullTunnel)
                    return invalid();
            } else if (key == "PersistentKeepalive" && inPeer) {
                if (auto refusal = once(seen.keepalive))
                    return refusal;
                if (value != keepalive)
                    return invalid();
            } else if (section == Section::none) {
                // Reached for any key while no section is open, known or not, since each branch
                // above also requires its section.
                return ConfigRefusal { name, "key outside a section" };
            } else {
                return ConfigRefusal { name,
                                       inInterface ? "key not allowed in [Interface]" : "key not allowed in [Peer]" };
            }
            return std::nullopt;
        }

        std::optional<ConfigRefusal> missing() const
        {
            // The order decides which gap is reported, as the first one found is returned. Each
            // section stands before its keys, so a text without [Peer] is told that and not that
            // PublicKey is missing.
            const std::pair<bool, const char *> required[] = {
                { seen.interface, "[Interface]" },
                { seen.privateKey, "PrivateKey" },
                { seen.address, "Address" },
                { seen.dns, "DNS" },
                { seen.peer, "[Peer]" },
                { seen.publicKey, "PublicKey" },
                { seen.endpoint, "Endpoint" },
                { seen.allowedIps, "AllowedIPs" },
                { seen.keepalive, "PersistentKeepalive" },
            };
            for (const auto &[present, name] : required) {
                if (!present)
                    return ConfigRefusal { name, "missing" };
            }
            return std::nullopt;
        }

        TunnelConfig config;
        Seen seen;
        Section section = Section::none;
    };

} // namespace

// On success the variant holds a config in which every field has passed its check; otherwise it
// holds the first refusal met, and later faults in the text are not reported.
std::variant<TunnelConfig, ConfigRefusal> parseTunnelConfig(std::string_view text)
{
    return Parser().parse(text);
}

std::optional<Endpoint> parseEndpointText(std::string_view text)
{
    // The same byte check that line() makes for a configuration line, here because this text does
    // not pass through Parser.
    if (badByte(text))
        return std::nullopt;
    return parseEndpoint(text);
}

namespace {

    // The caller passes the endpoint host as finished text, brackets included, and only the port
    // is taken from config.endpoint. Values are written as they stand, so config should come from
    // the parser: a line feed inside a key string would start a new line in the file.
    std::string renderFile(const TunnelConfig &config, const std::string &endpointHost,
                           std::optional<std::uint32_t> fwmark)
    {
        std::string dns;
        for (const IpAddress &server : config.dns)
            dns += (dns.empty() ? "" : ", ") + ipText(server);
        std::string addresses;
        for (const Cidr &cidr : config.addresses)
            addresses
                += (addresses.empty() ? "" : ", ") + ipText(cidr.address) + "/" + std::to_string(cidr.prefixLength);

        std::string text;
        text += config.header == ConfigHeader::killSwitchArmed ? armedHeader : plainHeader;
        text += "\n[Interface]\n";
        text += "PrivateKey = " + config.privateKey + "\n";
        text += "Address = " + addresses + "\n";
        text += "DNS = " + dns + "\n";
        // FwMark is written only when a mark is given. The parser does not allow that key in
        // [Interface], so a file with a mark cannot be read back by parseTunnelConfig.
        if (fwmark)
            text += "FwMark = " + std::to_string(*fwmark) + "\n";
        text += "\n[Peer]\n";
        text += "PublicKey = " + config.peerPublicKey + "\n";
        text += "Endpoint = " + endpointHost + ":" + std::to_string(config.endpoint.port) + "\n";
        text += "AllowedIPs = " + std::string(fullTunnel) + "\n";
        text += "PersistentKeepalive = " + std::string(keepalive) + "\n";
        return text;
    }

} // namespace

// Passes no mark and keeps a host name as it was given, so the text stays within the grammar.
// Spelling may still change from the input: spacing in the DNS list and the form of IPv6 addresses
// come out uniform.
std::string renderTunnelConfig(const TunnelConfig &config)
{
    return renderFile(config, hostText(config.endpoint.host, true), std::nullopt);
}

// config.endpoint.host is not used here, so a name in the configuration does not reach the file;
// its port still does. An IPv6 address in choices gets its brackets from hostText.
std::string renderWgQuickFile(const TunnelConfig &config, const RootChoices &choices)
{
    return renderFile(config, hostText(Host { choices.endpointAddress }, true), choices.fwmark);
}

// Gives the bare address, without brackets or prefix length; a caller that adds a port to an IPv6
// address must bracket it first.
std::string addressText(const IpAddress &address)
{
    return ipText(address);
}

} // namespace tarn::helper
