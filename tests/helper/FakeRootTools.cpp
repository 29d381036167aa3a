/*
 * Plays wg, wg-quick, nft and ip in memory, so that code which drives them can be tested without
 * root. start() picks the tool by the last part of the program's path and hands over to the
 * matching handler. The handlers share one interface (an index, 0 when it is down, and a firewall
 * mark) and a map from nftables table names to their text. Calls that change something also add a
 * short line to a list, which takeChanges() hands over and empties.
 */
#include "FakeRootTools.h"

#include <fstream>
#include <sstream>
#include <utility>

using tarn::helper::ToolResult;

namespace {

const std::string publicKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

ToolResult ok(std::string out = {})
{
    return ToolResult { 0, std::move(out), {}, {} };
}

ToolResult failed(std::string err)
{
    return ToolResult { 1, {}, std::move(err), {} };
}

// A final newline adds no empty line: "a\nb\n" gives two entries, and empty text gives none.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> found;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        found.push_back(line);
    return found;
}

// A file that cannot be opened reads as empty text.
std::string fileText(const std::string &path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The table a script's "table inet <name>" or "delete table inet <name>" names.
std::string tableNamed(const std::string &line, const std::string &prefix)
{
    // The line must begin with the prefix. "table inet tarn_dns {" with the prefix "table inet "
    // gives "tarn_dns"; an empty prefix gives the first word.
    std::string name = line.substr(prefix.size());
    if (const std::size_t space = name.find(' '); space != std::string::npos)
        name.resize(space);
    return name;
}

// Names other than these two pass through unchanged.
std::string friendly(const std::string &table)
{
    return table == "tarn_killswitch" ? "block" : table == "tarn_dns" ? "dns guard" : table;
}

// "meta mark <n> accept" inside a table, as " mark <n>".
std::string markOf(const std::string &body)
{
    // Only the first mark counts: "meta mark 42 accept" gives " mark 42". The leading space lets
    // the result be appended directly, and a body without a mark adds nothing.
    const std::string key = "meta mark ";
    const std::size_t at = body.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t end = body.find(' ', at + key.size());
    return " mark " + body.substr(at + key.size(), end - at - key.size());
}

} // namespace

FakeRootTools::FakeRootTools(std::string interfaceName)
    : m_interfaceName(std::move(interfaceName))
{ }

// 0 stands for "no such interface", as with if_nametoindex.
unsigned FakeRootTools::interfaceIndex(const std::string &name) const
{
    return name == m_interfaceName ? m_index : 0;
}

void FakeRootTools::bringUpForeign()
{
    // Differs from the 7 that wgQuick sets, so an interface brought up elsewhere can be told from
    // the one started here. No change is recorded.
    m_index = 9;
}

// Interface, mark and tables are lost as in a real restart; the recorded changes stay.
void FakeRootTools::reboot()
{
    m_index = 0;
    m_fwmark = "off";
    m_tables.clear();
}

std::vector<std::string> FakeRootTools::takeChanges()
{
    return std::exchange(m_changes, {});
}

std::set<std::string> FakeRootTools::tables() const
{
    std::set<std::string> names;
    for (const auto &[name, body] : m_tables)
        names.insert(name);
    return names;
}

// An empty path means that the tool is not installed; tests choose which by adding names to
// "missing".
std::string FakeRootTools::locate(const std::string &name) const
{
    return missing.contains(name) ? std::string() : "/fake/" + name;
}

ToolResult FakeRootTools::start(const std::string &program, const std::vector<std::string> &arguments,
                                const std::string &input) const
{
    // "/fake/wg" gives "wg". Without a slash, rfind returns npos, and adding 1 wraps to 0, so the
    // whole name is kept.
    const std::string tool = program.substr(program.rfind('/') + 1);
    if (tool == "wg")
        return wg(arguments);
    if (tool == "wg-quick")
        return wgQuick(arguments);
    if (tool == "nft")
        return nft(arguments, input);
    // A query such as "ip -4 rule show" has "show" as its third word; it finds nothing and is not
    // recorded as a change.
    if (tool == "ip" && arguments.size() > 2 && arguments[2] == "show")
        return ok();
    // Whatever is left is recorded word for word and succeeds, with no effect on the state.
    std::string words = tool;
    for (const std::string &argument : arguments)
        words += " " + argument;
    m_changes.push_back(words);
    return ok();
}

ToolResult FakeRootTools::wg(const std::vector<std::string> &arguments) const
{
    // Listing succeeds with empty output when the interface is down, while asking for it by name
    // fails further below.
    if (arguments == std::vector<std::string> { "show", "interfaces" })
        return ok(m_index != 0 ? m_interfaceName + "\n" : std::string());
    if (arguments == std::vector<std::string> { "show", "all", "fwmark" })
        return ok(m_index != 0 ? m_interfaceName + "\t" + m_fwmark + "\n" : std::string());
    if (arguments.size() != 3 || arguments[1] != m_interfaceName || m_index == 0)
        return failed("Unable to access interface: No such device");
    if (arguments[2] == "public-key")
        return ok(publicKey + "\n");
    if (arguments[2] == "fwmark")
        return ok(m_fwmark + "\n");
    // Tab-separated like wg's own dump: the interface's line ends with the current mark, then
    // comes one peer whose latest handshake is 0, meaning none yet.
    if (arguments[2] == "dump")
        return ok("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\t" + publicKey + "\t0\t" + m_fwmark + "\n" + publicKey
                  + "\t(none)\t192.0.2.1:51820\t0.0.0.0/0,::/0\t0\t0\t0\t25\n");
    return failed("Invalid subcommand");
}

ToolResult FakeRootTools::wgQuick(const std::vector<std::string> &arguments) const
{
    if (arguments.size() != 2)
        return failed("Usage: wg-quick [ up | down ] CONFIG_FILE");
    // Recorded before the outcome is known, so a failed "up" shows among the changes too.
    m_changes.push_back("wg-quick " + arguments[0]);
    if (arguments[0] == "up") {
        // A failure set by the test returns before the index and mark are touched, so the
        // interface stays as it was.
        if (wgQuickUpFailure != 0)
            return ToolResult { wgQuickUpFailure, {}, "RTNETLINK answers: Operation not permitted\n", {} };
        for (const std::string &line : lines(fileText(arguments[1]))) {
            // The prefix is 9 characters long, so "FwMark = 0x2a" stores "0x2a" exactly as
            // written. Without such a line the mark keeps its value.
            if (line.starts_with("FwMark = "))
                m_fwmark = line.substr(9);
        }
        m_index = 7;
        return ok();
    }
    m_index = 0;
    m_fwmark = "off";
    return ok();
}

// Scripts as the kill switch writes them: a table declared and deleted, then
// (for a load) written whole; set elements added or flushed in a table that
// must be there. The listing is the table as loaded, elements never shown.
ToolResult FakeRootTools::nft(const std::vector<std::string> &arguments, const std::string &input) const
{
    // Matches "-t list table inet <name>", where the name is the fifth argument.
    if (arguments.size() == 5 && arguments[0] == "-t" && arguments[1] == "list") {
        const auto table = m_tables.find(arguments[4]);
        return table == m_tables.end() ? failed("Error: No such file or directory") : ok(table->second);
    }
    if (arguments == std::vector<std::string> { "list", "tables" }) {
        std::string listing;
        for (const auto &[name, body] : m_tables)
            listing += "table inet " + name + "\n";
        return ok(listing);
    }
    if (arguments != std::vector<std::string> { "-f", "-" })
        return failed("Error: syntax error");
    // The script works on a copy, and its messages wait in "said". An error midway returns with
    // tables and changes untouched, just as nft applies a file whole or not at all.
    std::map<std::string, std::string> tables = m_tables;
    std::vector<std::string> said;
    std::string writing;
    for (const std::string &line : lines(input)) {
        // While a table is being written, each line belongs to its body until one that is exactly
        // "}", so closing braces of inner blocks must be indented.
        if (!writing.empty()) {
            tables[writing] += line + "\n";
            if (line == "}") {
                said.push_back("load " + friendly(writing) + markOf(tables[writing]));
                writing.clear();
            }
        } else if (line.starts_with("delete table inet ")) {
            tables.erase(tableNamed(line, "delete table inet "));
        } else if (line.starts_with("table inet ") && line.ends_with(" {")) {
            writing = tableNamed(line, "table inet ");
            tables[writing] = line + "\n";
        } else if (line.starts_with("table inet ")) {
            // emplace leaves a table that already exists as it is; a new one starts with an empty
            // body.
            tables.emplace(tableNamed(line, "table inet "), std::string());
        } else if (line.starts_with("add element inet ") || line.starts_with("flush set inet ")) {
            const bool adding = line.starts_with("add");
            // 17 and 15 are the lengths of "add element inet " and "flush set inet ". For "add
            // element inet tarn_dns hosts { ... }" the table is "tarn_dns", the set is "hosts",
            // and the change reads "add to hosts".
            const std::string rest = line.substr(adding ? 17 : 15);
            const std::string table = tableNamed(rest, "");
            if (!tables.contains(table))
                return failed("Error: No such file or directory");
            const std::string set = tableNamed(rest.substr(table.size() + 1), "");
            said.push_back((adding ? "add to " : "flush ") + set);
        } else if (!line.empty()) {
            return failed("Error: syntax error, unexpected " + line);
        }
    }
    // A table declared, deleted and not written again was removed.
    for (const auto &[name, body] : m_tables) {
        // Old and new tables are compared only at the end, so one that is deleted and written
        // again counts as a load, not as a removal.
        if (!tables.contains(name))
            said.push_back("remove " + friendly(name));
    }
    // An empty body means declared but never written; such tables are dropped.
    for (auto it = tables.begin(); it != tables.end();) {
        it = it->second.empty() ? tables.erase(it) : std::next(it);
    }
    // From here on nothing can fail, so the new tables and their messages take effect together.
    m_tables = std::move(tables);
    for (const std::string &words : said)
        m_changes.push_back("nft " + words);
    return ok();
}
