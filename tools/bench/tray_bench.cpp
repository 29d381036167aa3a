// Measures the tray app from the outside, on an X server (Xvfb): it acts as
// the desktop's tray host (the XEmbed system tray protocol), starts the app,
// and prints
//   - the time from starting the process to the icon's dock request,
//   - resident memory after 30 s idle,
//   - CPU time over 60 s idle (the live status check keeps running),
//   - the time from a click on the icon to the panel's first frame on screen,
// then the same resident memory for a bare Qt Quick window with one rectangle.
//
// Usage: tray-bench <tarn> <bare-quick-window> [idle-seconds cpu-seconds]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// Control runs straight through main. The tray selection is claimed before the app is spawned, so
// a tray owner is already there when the app looks for one, and the same X connection then carries
// the dock request, the synthetic click and the polling of the screen. The process helpers read
// /proc by pid, while the window helpers make blocking round trips to the server. Both programs
// inherit this environment, so they find the same display. The app's idle memory figure is kept to
// the end, where it is divided by the bare window's.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The 0 asks the server to create the atom when nobody has interned it yet, so XCB_NONE comes back
// only when the request itself fails.
xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                         &std::free);
    return reply ? reply->atom : XCB_NONE;
}

// The path is used as given, with no search of PATH, and the program gets no arguments beyond its
// own name. A failed start ends the whole benchmark; otherwise the caller must hand the pid to
// stop() so that the child is reaped.
pid_t spawn(const std::string &program)
{
    pid_t pid = 0;
    char *argv[] = { const_cast<char *>(program.c_str()), nullptr };
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    return pid;
}

// Returns -1 when the status file can't be read or has no VmRSS line. For "VmRSS:   51200 kB" the
// text after the six-character label is parsed: stol skips the blanks and stops before the unit,
// giving 51200.
long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// User plus system CPU time of the process, in seconds.
double cpuSeconds(pid_t pid)
{
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses and may itself hold spaces or a ')', so
    // counting starts after the last ')'. In "812 (a b) S 1 ..." the first token read is "S",
    // which is field 3 and the reason the index starts there.
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    // Fields 14 and 15 count clock ticks: at 100 ticks per second, 30 user and 12 system ticks
    // give 0.42 s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Blocks until the process has really ended, so it no longer takes up memory or CPU when the next
// measurement starts.
void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

std::string windowName(xcb_connection_t *c, xcb_window_t window)
{
    // The length limit counts 32-bit units, so up to 256 bytes of the name are read. A name stored
    // under a type other than STRING comes back empty.
    auto cookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                          &std::free);
    if (!reply)
        return {};
    // The property value has no terminating zero, so the string is built from its explicit length.
    return { static_cast<const char *>(xcb_get_property_value(reply.get())),
             size_t(xcb_get_property_value_length(reply.get())) };
}

// A viewable top-level window 360 wide called TARN: the panel.
std::optional<xcb_window_t> findPanel(xcb_connection_t *c, xcb_window_t root)
{
    // Only direct children of the root are looked at; a window placed inside a window manager's
    // frame would not be found.
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
    if (!tree)
        return std::nullopt;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr), &std::free);
        // A window can vanish between the tree query and this request; its missing reply just
        // moves the search on.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr), &std::free);
        // The name is asked for last, which saves a round trip for each window of another width.
        if (geometry && geometry->width == 360 && windowName(c, children[i]) == "TARN")
            return children[i];
    }
    return std::nullopt;
}

// Whether the panel's top-left corner shows the panel's background yet.
bool showsPanelBackground(xcb_connection_t *c, xcb_window_t window)
{
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 4, 4, 1, 1, ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(xcb_get_image_reply(c, cookie, nullptr),
                                                                       &std::free);
    if (!image || xcb_get_image_data_length(image.get()) < 4)
        return false;
    uint32_t pixel = 0;
    std::memcpy(&pixel, xcb_get_image_data(image.get()), 4);
    // The top byte is alpha or padding and is masked off, so 0xff18181b and 0x0018181b both match.
    return (pixel & 0xffffff) == 0x18181b;
}

void sleepSeconds(int seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <tarn> <bare-quick-window> [idle-seconds cpu-seconds]\n", argv[0]);
        return 2;
    }
    const std::string tarn = argv[1];
    const std::string bare = argv[2];
    const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 30;
    const int cpuWindowSeconds = argc > 4 ? std::atoi(argv[4]) : 60;

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X server ($DISPLAY)\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    // Become the system tray: own the selection, announce it, take dock requests.
    const xcb_window_t tray = xcb_generate_id(c);
    const uint32_t trayEvents[] = { XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY };
    xcb_create_window(c, XCB_COPY_FROM_PARENT, tray, screen->root, 0, 0, 200, 24, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, trayEvents);
    xcb_map_window(c, tray);
    const xcb_atom_t selection = atom(c, ("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber)).c_str());
    const xcb_atom_t opcode = atom(c, "_NET_SYSTEM_TRAY_OPCODE");
    // Ownership has to come before the announcement, because clients that hear MANAGER look up the
    // selection's owner to find the tray.
    xcb_set_selection_owner(c, tray, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t manager {};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = screen->root;
    manager.type = atom(c, "MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = tray;
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&manager));
    // The announcement may still sit in xcb's buffer; it has to go out before the app starts.
    xcb_flush(c);

    // Taken before the spawn, so process creation counts towards the docking time.
    const Clock::time_point started = Clock::now();
    const pid_t app = spawn(tarn);
    xcb_window_t icon = XCB_NONE;
    double iconMs = -1;
    while (icon == XCB_NONE) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_wait_for_event(c), &std::free);
        // A null event means the connection has failed; the icon stays unset and the check below
        // reports it.
        if (!event)
            break;
        // The server sets the top bit on events sent by another client, as dock requests are: 0xa1
        // masked gives 0x21, a client message.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            continue;
        const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event.get());
        if (message->type == opcode && message->data.data32[1] == 0 /* SYSTEM_TRAY_REQUEST_DOCK */) {
            iconMs = msSince(started);
            icon = message->data.data32[2];
        }
    }
    if (icon == XCB_NONE) {
        std::fprintf(stderr, "the app never asked to dock an icon\n");
        stop(app);
        return 1;
    }
    xcb_reparent_window(c, icon, tray, 0, 0);
    const uint32_t size[] = { 22, 22 };
    // The values must follow the order of the mask bits, width before height.
    xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_map_window(c, icon);
    xcb_flush(c);
    std::printf("tray icon docked:             %8.1f ms after process start\n", iconMs);
    // When output goes to a pipe or file, this line would otherwise stay buffered through the long
    // idle wait.
    std::fflush(stdout);

    sleepSeconds(idleSeconds);
    const long appKb = residentKb(app);
    std::printf("tarn resident memory:         %8.1f MB after %d s idle\n", double(appKb) / 1024.0, idleSeconds);
    // Taking the difference of two readings leaves out the CPU time spent on starting up. With
    // 0.12 s used over 60 s, the line below prints 0.200 %.
    const double cpuBefore = cpuSeconds(app);
    sleepSeconds(cpuWindowSeconds);
    const double cpuUsed = cpuSeconds(app) - cpuBefore;
    std::printf("tarn CPU time idle:           %8.3f s over %d s (%.3f %% of one core)\n", cpuUsed, cpuWindowSeconds,
                100.0 * cpuUsed / cpuWindowSeconds);
    std::fflush(stdout);

    // A left click on the icon, then wait for the panel's background on screen.
    xcb_button_press_event_t press {};
    press.response_type = XCB_BUTTON_PRESS;
    press.detail = 1;
    press.root = screen->root;
    press.event = icon;
    // The middle of the 22 by 22 icon.
    press.event_x = 11;
    press.event_y = 11;
    press.same_screen = 1;
    xcb_button_release_event_t release = press;
    release.response_type = XCB_BUTTON_RELEASE;
    // Started before the events are sent, so their delivery is part of the measured time.
    const Clock::time_point clicked = Clock::now();
    xcb_send_event(c, 0, icon, XCB_EVENT_MASK_BUTTON_PRESS, reinterpret_cast<const char *>(&press));
    xcb_send_event(c, 0, icon, XCB_EVENT_MASK_BUTTON_RELEASE, reinterpret_cast<const char *>(&release));
    xcb_flush(c);
    double frameMs = -1;
    // Each pass costs several round trips plus the 200 µs pause, so the result can be late by
    // about one pass. The colour is tested only once the panel is viewable, and after five seconds
    // frameMs stays -1.
    while (msSince(clicked) < 5000) {
        if (const auto panel = findPanel(c, screen->root); panel && showsPanelBackground(c, *panel)) {
            frameMs = msSince(clicked);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (frameMs < 0)
        std::printf("panel first frame:            never (5 s)\n");
    else
        std::printf("panel first frame:            %8.1f ms after the click\n", frameMs);
    sleepSeconds(2);
    std::printf("tarn resident memory:         %8.1f MB with the panel open\n", double(residentKb(app)) / 1024.0);
    stop(app);

    const pid_t floor = spawn(bare);
    // The same idle period as the app had, which keeps the two memory figures comparable.
    sleepSeconds(idleSeconds);
    const long floorKb = residentKb(floor);
    std::printf("bare Qt Quick window:         %8.1f MB after %d s idle (one rectangle)\n", double(floorKb) / 1024.0,
                idleSeconds);
    // Uses the app's reading from before the click, not the one with the panel open: 76800 kB
    // against 51200 kB prints 1.50.
    std::printf("tarn idle / bare window:      %8.2f x\n", double(appKb) / double(floorKb));
    stop(floor);
    xcb_disconnect(c);
    return 0;
}
