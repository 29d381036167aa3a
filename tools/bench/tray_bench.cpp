// Measures the tray app from the outside, on an X server (Xvfb): it acts as
// the desktop's tray host (a StatusNotifierWatcher with a host on the session
// bus, or with --xembed the XEmbed system tray), starts the app, and prints
//   - the time from starting the process to the icon's dock request,
//   - resident memory after 30 s idle,
//   - CPU time over 60 s idle (the live status check keeps running),
//   - the time from a click on the icon to the panel's first frame on screen,
//   - resident memory with the panel open and after it closed,
// then the same resident memory for a bare Qt Quick window with one rectangle
// (and, given, the same window in a widget application), and where the idle
// app's memory lies, mapping by mapping, beside the bare window's.
//
// Usage: tray-bench [--xembed] <tarn> <bare-quick-window> [bare-widgets-window] [idle-seconds cpu-seconds]
#include "BenchTrayWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

// POSIX leaves this declaration to the program. spawn() passes it on, so the children get the same
// display and session bus settings as the bench.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Read from the steady clock, so a change of the system time does not disturb a measurement.
// Fractions of a millisecond are kept.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    // The 0 asks the server to create the atom if nobody has yet, so XCB_NONE comes back only when
    // the request itself fails. xcb replies are allocated with malloc, hence std::free as the
    // deleter here and below.
    auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                         &std::free);
    return reply ? reply->atom : XCB_NONE;
}

// Starts the program with no arguments and without waiting for it. The caller owns the process and
// ends it with stop(). A failed start ends the whole bench.
pid_t spawn(const std::string &program)
{
    pid_t pid = 0;
    // posix_spawn takes pointers to non-const characters but does not write through them, so the
    // cast is only for the signature.
    char *argv[] = { const_cast<char *>(program.c_str()), nullptr };
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    return pid;
}

long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // For "VmRSS:   51200 kB" the label's six characters are cut off, and stol skips the
        // blanks and stops at the unit: 51200.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    // Reached when the status file cannot be read or has no such line, as after the process has
    // exited.
    return -1;
}

// User plus system CPU time of the process, in seconds.
double cpuSeconds(pid_t pid)
{
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself hold blanks or
    // parentheses, so counting starts after the last one. From "1234 (a b) S 1" this leaves "S 1".
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Counting begins at 3 because the process id and the name were cut off. Fields 14 and 15 are
    // the user and system time; that of children already waited for stands in later fields and is
    // not counted.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    // The fields count clock ticks. At 100 ticks a second, 30 user and 12 system ticks make 0.42
    // s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Returns only once the process has ended, and reaps it. The pid must not be used afterwards.
void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

std::string windowName(xcb_connection_t *c, xcb_window_t window)
{
    // The length is given in units of four bytes, so at most 256 bytes of the title are read.
    auto cookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                          &std::free);
    if (!reply)
        return {};
    // The property's value has no terminating zero, so the string is built from its length. A
    // property of another type comes back empty.
    return { static_cast<const char *>(xcb_get_property_value(reply.get())),
             size_t(xcb_get_property_value_length(reply.get())) };
}

// A viewable top-level window 360 wide called TARN: the panel.
std::optional<xcb_window_t> findPanel(xcb_connection_t *c, xcb_window_t root)
{
    // Only direct children of the root are looked at. Under a window manager that puts frames
    // around windows the panel would lie one level deeper and not be found.
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
    if (!tree)
        return std::nullopt;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr), &std::free);
        // A window can vanish between the tree query and this one. Its reply is then null and the
        // window is passed over.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr), &std::free);
        // The width is compared first, so the title costs a further round trip only for windows
        // that could be the panel.
        if (geometry && geometry->width == 360 && windowName(c, children[i]) == "TARN")
            return children[i];
    }
    return std::nullopt;
}

// Whether the panel's top-left corner shows the panel's background yet.
bool showsPanelBackground(xcb_connection_t *c, xcb_window_t window)
{
    // Reads a single pixel, four in from the left and top, with all planes. The server refuses the
    // request when the window is not viewable, which gives a null reply and counts as not drawn
    // yet.
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 4, 4, 1, 1, ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(xcb_get_image_reply(c, cookie, nullptr),
                                                                       &std::free);
    if (!image || xcb_get_image_data_length(image.get()) < 4)
        return false;
    uint32_t pixel = 0;
    std::memcpy(&pixel, xcb_get_image_data(image.get()), 4);
    // The top byte is masked off because it carries no colour: 0xff18181b and 0x0018181b both
    // match. The constant must stay equal to the panel's background, or awaitPanelFrame() runs
    // into its time limit.
    return (pixel & 0xffffff) == 0x18181b;
}

// Waits, answering the bus meanwhile (the stand-in watcher is called).
void sleepMs(int ms)
{
    QElapsedTimer waited;
    waited.start();
    // processEvents can return well before its limit, so the time is checked again each round. The
    // lower bound of 1 covers time running out between the test and the call.
    while (waited.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(std::max<qint64>(1, ms - waited.elapsed())));
}

void sleepSeconds(int seconds)
{
    sleepMs(seconds * 1000);
}

// Resident kB by mapping: a library's file name, or [heap], [anon], [stack].
std::map<std::string, long> residentByMapping(pid_t pid)
{
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> byMapping;
    std::string line;
    // Carries the name from a mapping's header to the Rss line that follows it.
    std::string current = "[anon]";
    while (std::getline(smaps, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            // Added, not assigned, because a library is usually mapped in several pieces, such as
            // code and data, each with its own Rss line.
            byMapping[current] += std::stol(line.substr(4));
            continue;
        }
        // A mapping's header: "start-end perms offset dev inode [path]".
        const size_t dash = line.find('-');
        // A header is told from the other lines by having only hexadecimal digits before its first
        // dash. "7f3a1000-7f3a5000 r-xp" passes, while "Size: 132 kB" has no dash and is skipped.
        if (dash == std::string::npos || dash == 0 || line.find(':') < dash
            || !std::all_of(line.begin(), line.begin() + long(dash), [](char c) { return std::isxdigit(c); }))
            continue;
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        // Takes the rest of the line, so a path with blanks stays whole. Nothing is left for an
        // anonymous mapping.
        std::getline(fields >> std::ws, path);
        // "/usr/lib/libfoo.so.1" becomes "libfoo.so.1", so files of one name in different
        // directories are summed together. Names in brackets such as [heap] are kept, and every
        // kind of stack goes under one.
        if (path.empty())
            current = "[anon]";
        else if (path[0] == '[')
            current = path.rfind("[stack", 0) == 0 ? "[stack]" : path;
        else
            current = path.substr(path.rfind('/') + 1);
    }
    return byMapping;
}

double megabytes(long kb)
{
    return double(kb) / 1024.0;
}

// The second map is whatever the first is held against: the bare window in one call, the app's own
// earlier state in the other.
void printBreakdown(const char *title, const std::map<std::string, long> &app, const std::map<std::string, long> &floor)
{
    // The map is ordered by name, so its entries are copied to a vector to be sorted by size,
    // largest first.
    std::vector<std::pair<std::string, long>> rows(app.begin(), app.end());
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    std::printf("%s\n", title);
    long shown = 0, total = 0, floorTotal = 0;
    for (const auto &[name, kb] : app)
        total += kb;
    for (const auto &[name, kb] : floor)
        floorTotal += kb;
    // At most 16 rows are printed. A mapping found only in the second map gets no row but still
    // counts in its total, so the right-hand column need not add up.
    for (size_t i = 0; i < rows.size() && i < 16; ++i) {
        const auto found = floor.find(rows[i].first);
        // A mapping the second map lacks is shown as 0.0.
        const long floorKb = found == floor.end() ? 0 : found->second;
        std::printf("  %-34s %6.1f / %5.1f\n", rows[i].first.c_str(), megabytes(rows[i].second), megabytes(floorKb));
        shown += rows[i].second;
    }
    // The remainder of the first column, so that its rows and this line together give the total
    // below.
    std::printf("  %-34s %6.1f\n", "(the rest)", megabytes(total - shown));
    std::printf("  %-34s %6.1f / %5.1f\n", "(all)", megabytes(total), megabytes(floorTotal));
}

// Becomes the X screen's system tray: owns the selection and announces it.
xcb_window_t becomeXEmbedTray(xcb_connection_t *c, xcb_screen_t *screen, int screenNumber)
{
    const xcb_window_t tray = xcb_generate_id(c);
    // Asks for events about windows placed inside the tray, such as the docked icon.
    const uint32_t trayEvents[] = { XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY };
    xcb_create_window(c, XCB_COPY_FROM_PARENT, tray, screen->root, 0, 0, 200, 24, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, trayEvents);
    xcb_map_window(c, tray);
    // There is one such selection per screen; screen 0 gives _NET_SYSTEM_TRAY_S0.
    const xcb_atom_t selection = atom(c, ("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber)).c_str());
    // Ownership comes before the announcement, because a client that receives MANAGER may look up
    // the selection's owner at once.
    xcb_set_selection_owner(c, tray, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t manager {};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = screen->root;
    manager.type = atom(c, "MANAGER");
    // By convention a MANAGER message carries the time, the selection and the owner's window, in
    // this order.
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = tray;
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&manager));
    // xcb buffers requests, so without the flush the announcement could still be unsent when the
    // app starts.
    xcb_flush(c);
    return tray;
}

// The window the app asks the tray to dock, or none within the time.
xcb_window_t awaitDockRequest(xcb_connection_t *c, int timeoutMs)
{
    const xcb_atom_t opcode = atom(c, "_NET_SYSTEM_TRAY_OPCODE");
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        // Polls instead of blocking, so the time limit holds even if no event comes. The short
        // sleep keeps the loop from spinning and adds little to the measured time. Events other
        // than the dock request are dropped.
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(c), &std::free);
        if (!event) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        // The top bit marks an event made by another client with SendEvent, as a dock request is.
        // Without the mask 161 would not match the 33 of a client message.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            continue;
        const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event.get());
        if (message->type == opcode && message->data.data32[1] == 0 /* SYSTEM_TRAY_REQUEST_DOCK */)
            return message->data.data32[2];
    }
    return XCB_NONE;
}

void clickXEmbedIcon(xcb_connection_t *c, xcb_screen_t *screen, xcb_window_t icon)
{
    xcb_button_press_event_t press {};
    press.response_type = XCB_BUTTON_PRESS;
    press.detail = 1;
    press.root = screen->root;
    press.event = icon;
    // The middle of the icon, which main() sizes to 22 by 22.
    press.event_x = 11;
    press.event_y = 11;
    press.same_screen = 1;
    // Press and release share one structure in xcb, so only the type has to change.
    xcb_button_release_event_t release = press;
    release.response_type = XCB_BUTTON_RELEASE;
    // The events go straight to the icon's window; the pointer itself does not move.
    xcb_send_event(c, 0, icon, XCB_EVENT_MASK_BUTTON_PRESS, reinterpret_cast<const char *>(&press));
    xcb_send_event(c, 0, icon, XCB_EVENT_MASK_BUTTON_RELEASE, reinterpret_cast<const char *>(&release));
    xcb_flush(c);
}

// What a host sends for a click on the item: near the screen's top-right,
// where a top bar's tray sits.
void activateItem(const QString &service, xcb_screen_t *screen)
{
    // BenchTrayWatcher keeps only the item's bus name, so the object path is the customary one.
    QDBusMessage activate
        = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                         QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    // On a screen 1280 wide this is the point 1220, 12.
    activate << int(screen->width_in_pixels) - 60 << 12;
    // The reply is not waited for, so the search for the panel starts while the app is still
    // handling the click.
    QDBusConnection::sessionBus().asyncCall(activate);
}

// Milliseconds until the panel's background is on screen, or -1.
double awaitPanelFrame(xcb_connection_t *c, xcb_screen_t *screen, Clock::time_point clicked)
{
    // The bus is served in every round, so that the app gets its answers while it opens the panel.
    // A mapped window is not enough: its background must be drawn. The result includes the polling
    // step and the X round trips.
    while (msSince(clicked) < 5000) {
        QCoreApplication::processEvents();
        if (const auto panel = findPanel(c, screen->root); panel && showsPanelBackground(c, *panel))
            return msSince(clicked);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
}

// Starts the program, lets it idle, measures and stops it. The caller passes the same idle time as
// for the app, so the figures can be set side by side. A null map leaves out the breakdown.
long idleFloorKb(const std::string &program, int idleSeconds, std::map<std::string, long> *byMapping)
{
    const pid_t floor = spawn(program);
    sleepSeconds(idleSeconds);
    const long kb = residentKb(floor);
    if (byMapping)
        *byMapping = residentByMapping(floor);
    stop(floor);
    return kb;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication qt(argc, argv);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // The switch is recognised only as the first argument; removing it leaves the others in the
    // same positions for both kinds of tray.
    const bool xembed = !arguments.empty() && arguments.front() == "--xembed";
    if (xembed)
        arguments.erase(arguments.begin());
    if (arguments.size() < 2) {
        std::fprintf(stderr,
                     "usage: %s [--xembed] <tarn> <bare-quick-window> [bare-widgets-window] [idle-seconds "
                     "cpu-seconds]\n",
                     argv[0]);
        return 2;
    }
    const std::string tarn = arguments[0];
    const std::string bare = arguments[1];
    size_t next = 2;
    std::string bareWidgets;
    // A leading digit tells a number of seconds from a program: "tarn bare 5 10" means no widget
    // window, 5 s idle and 10 s of CPU time. A program whose name starts with a digit needs a path
    // such as "./" before it.
    if (arguments.size() > next && !std::isdigit(static_cast<unsigned char>(arguments[next][0])))
        bareWidgets = arguments[next++];
    const int idleSeconds = arguments.size() > next ? std::atoi(arguments[next].c_str()) : 30;
    const int cpuWindowSeconds = arguments.size() > next + 1 ? std::atoi(arguments[next + 1].c_str()) : 60;

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a connection object even on failure, so the error has to be asked for.
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X server ($DISPLAY)\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    // Lives until the end of main(), so it can answer bus calls during all the waits below.
    BenchTrayWatcher watcher;
    xcb_window_t tray = XCB_NONE;
    if (xembed) {
        tray = becomeXEmbedTray(c, screen, screenNumber);
    } else {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The object is exported before the name is taken, since a client may call as soon as the
        // name appears. Taking the name fails if a desktop's own watcher holds it. All this comes
        // before the app starts, so that the app finds a tray.
        if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
            || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
            std::fprintf(stderr, "cannot be the tray watcher on the session bus\n");
            return 1;
        }
    }
    std::printf("tray host: %s\n", xembed ? "XEmbed system tray (the fallback)" : "StatusNotifierWatcher on the bus");

    // Taken before the spawn, so that creating the process is part of the measured time.
    const Clock::time_point started = Clock::now();
    const pid_t app = spawn(tarn);
    xcb_window_t icon = XCB_NONE;
    double iconMs = -1;
    if (xembed) {
        icon = awaitDockRequest(c, 10000);
        if (icon != XCB_NONE) {
            // The time is taken before the icon is placed, so the bench's own work on the window
            // is not counted.
            iconMs = msSince(started);
            // Moved into the tray and sized before it is mapped, so the icon first appears in its
            // final place.
            xcb_reparent_window(c, icon, tray, 0, 0);
            const uint32_t size[] = { 22, 22 };
            xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
            xcb_map_window(c, icon);
            xcb_flush(c);
        }
    } else {
        while (watcher.itemService().isEmpty() && msSince(started) < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        if (!watcher.itemService().isEmpty())
            iconMs = msSince(started);
    }
    if (iconMs < 0) {
        std::fprintf(stderr, "the app never gave the tray an icon\n");
        // The app is stopped on this way out too, so that no process is left behind.
        stop(app);
        return 1;
    }
    std::printf("tray icon docked:             %8.1f ms after process start\n", iconMs);
    // Long waits follow, and output to a pipe or file would otherwise sit in the buffer meanwhile.
    std::fflush(stdout);

    sleepSeconds(idleSeconds);
    const long appKb = residentKb(app);
    // Read straight after the total, so that both describe the same idle state. They are kept for
    // the ratios and tables at the end.
    const std::map<std::string, long> appMappings = residentByMapping(app);
    std::printf("tarn resident memory:         %8.1f MB after %d s idle\n", double(appKb) / 1024.0, idleSeconds);
    const double cpuBefore = cpuSeconds(app);
    sleepSeconds(cpuWindowSeconds);
    // Only the difference counts, which leaves out the CPU time spent on starting: 0.06 s used
    // over 60 s is printed as 0.1 %.
    const double cpuUsed = cpuSeconds(app) - cpuBefore;
    std::printf("tarn CPU time idle:           %8.3f s over %d s (%.3f %% of one core)\n", cpuUsed, cpuWindowSeconds,
                100.0 * cpuUsed / cpuWindowSeconds);
    std::fflush(stdout);

    // A left click on the icon, then wait for the panel's background on screen.
    const auto click = [&] {
        if (xembed)
            clickXEmbedIcon(c, screen, icon);
        else
            activateItem(watcher.itemService(), screen);
    };
    // The clock starts before the click is sent, so its delivery is part of the time.
    const Clock::time_point clicked = Clock::now();
    click();
    const double frameMs = awaitPanelFrame(c, screen, clicked);
    if (frameMs < 0)
        std::printf("panel first frame:            never (5 s)\n");
    else
        std::printf("panel first frame:            %8.1f ms after the click\n", frameMs);
    // The panel gets two more seconds, so the figure is not taken at the very first frame.
    sleepSeconds(2);
    std::printf("tarn resident memory:         %8.1f MB with the panel open\n", double(residentKb(app)) / 1024.0);
    // The same icon again closes it.
    click();
    // The app keeps a closed panel for 15 s, in case it is opened again.
    sleepSeconds(18);
    // Three seconds past the time the app keeps a closed panel, so this shows what stays behind
    // after the panel is let go.
    const long closedKb = residentKb(app);
    const std::map<std::string, long> closedMappings = residentByMapping(app);
    std::printf("tarn resident memory:         %8.1f MB 18 s after the panel closed\n", double(closedKb) / 1024.0);
    // The app ends before the bare window starts, so the two are not measured side by side.
    stop(app);

    std::map<std::string, long> floorMappings;
    const long floorKb = idleFloorKb(bare, idleSeconds, &floorMappings);
    std::printf("bare Qt Quick window:         %8.1f MB after %d s idle (one rectangle)\n", double(floorKb) / 1024.0,
                idleSeconds);
    // Both ratios divide by the bare window's total: 150 MB against 100 MB prints as 1.50 x.
    std::printf("tarn idle / bare window:      %8.2f x\n", double(appKb) / double(floorKb));
    std::printf("tarn after a use / bare:      %8.2f x\n", double(closedKb) / double(floorKb));
    if (!bareWidgets.empty()) {
        const long widgetsKb = idleFloorKb(bareWidgets, idleSeconds, nullptr);
        std::printf("the same in a widget app:     %8.1f MB (%.2f x the bare window: what QtWidgets costs unused)\n",
                    double(widgetsKb) / 1024.0, double(widgetsKb) / double(floorKb));
    }
    printBreakdown("idle resident memory by mapping (MB): tarn / bare window", appMappings, floorMappings);
    // Here the app is held against its own idle state, so the columns show which mappings grew
    // through one use of the panel.
    printBreakdown("after the panel was used and closed (MB): tarn / tarn idle before", closedMappings, appMappings);
    xcb_disconnect(c);
    return 0;
}
