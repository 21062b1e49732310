#include "platform/linux/x11_click_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xinput.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/linux/x11_connection.h"
#include "platform/main_thread.h"
#include "platform/system_log.h"

namespace zev::platform {
namespace {

// The handler as the UI thread sees it: cleared by stop(), so a press queued
// before the stop never reaches it.
struct Target {
    std::mutex m;
    ClickMonitor::Handler handler;
};

}  // namespace

struct X11ClickMonitor::Impl {
    Impl(const std::string& name, int doubleClickMs) : displayName(name), counter(doubleClickMs) {}

    // Selects (or with mask 0 deselects) raw button presses on the root window.
    bool select(uint32_t mask) {
        struct {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } m{};
        m.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
        m.head.mask_len = 1;
        m.mask = mask;
        xcb_generic_error_t* error = xcb_request_check(
                conn->get(), xcb_input_xi_select_events_checked(conn->get(), conn->root(), 1, &m.head));
        const bool ok = error == nullptr;
        std::free(error);
        return ok;
    }

    // The reader thread: waits for events or the wake pipe.
    void run() {
        const int fd = xcb_get_file_descriptor(conn->get());
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            while (xcb_generic_event_t* e = xcb_poll_for_event(conn->get())) {
                handle(e);
                std::free(e);
            }
            if (xcb_connection_has_error(conn->get())) {
                systemLog("click monitor: the X connection broke");
                break;
            }
        }
    }

    void handle(xcb_generic_event_t* e) {
        if ((e->response_type & 0x7F) != XCB_GE_GENERIC) return;
        auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(e);
        if (ge->extension != opcode || ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS) return;
        auto* press = reinterpret_cast<xcb_input_raw_button_press_event_t*>(e);
        Click c;
        c.button = static_cast<int>(press->detail);
        auto pointer =
                xreply(xcb_query_pointer_reply(conn->get(), xcb_query_pointer(conn->get(), conn->root()), nullptr));
        if (pointer) {
            c.position = {pointer->root_x, pointer->root_y};
            c.ownWindow = ownsWindowUnderPointer(pointer->child);
        }
        c.clickCount = counter.press(c.button, c.position, static_cast<long long>(press->time));
        std::shared_ptr<Target> t = target;
        main_thread::post([t, c] {
            ClickMonitor::Handler h;
            {
                std::lock_guard l(t->m);
                h = t->handler;
            }
            if (h) h(c);
        });
    }

    // Whether the top-level window under the pointer (the root's child the X
    // server found, honouring window shapes) belongs to this process: the
    // first window on the way down that names its owner decides, so a window
    // manager's frame is looked through to the client inside it.
    bool ownsWindowUnderPointer(xcb_window_t w) const {
        if (pidAtom == XCB_ATOM_NONE) return false;
        xcb_connection_t* c = conn->get();
        for (int depth = 0; depth < 4 && w != XCB_NONE; ++depth) {
            auto pid = xreply(
                    xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
            if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) == 4)
                return *static_cast<const uint32_t*>(xcb_get_property_value(pid.get())) == uint32_t(::getpid());
            auto below = xreply(xcb_query_pointer_reply(c, xcb_query_pointer(c, w), nullptr));
            if (!below || !below->same_screen) return false;
            w = below->child;
        }
        return false;
    }

    std::string displayName;
    ClickCounter counter;
    std::unique_ptr<X11Connection> conn;
    uint8_t opcode = 0;
    xcb_atom_t pidAtom = XCB_ATOM_NONE;  // _NET_WM_PID
    int wake[2] = {-1, -1};
    std::thread thread;
    std::shared_ptr<Target> target;
};

X11ClickMonitor::X11ClickMonitor(const std::string& displayName, int doubleClickMs)
    : impl_(std::make_unique<Impl>(displayName, doubleClickMs)) {}

X11ClickMonitor::~X11ClickMonitor() { stop(); }

bool X11ClickMonitor::start(Handler handler) {
    stop();
    Impl& d = *impl_;
    d.conn = std::make_unique<X11Connection>(d.displayName);
    if (!d.conn->ok() || !d.conn->hasExtension(&xcb_input_id)) {
        systemLog("click monitor: no X server with XInput");
        d.conn.reset();
        return false;
    }
    xcb_connection_t* c = d.conn->get();
    auto version = xreply(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!version || version->major_version < 2) {
        systemLog("click monitor: XInput 2 missing");
        d.conn.reset();
        return false;
    }
    d.opcode = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;
    static constexpr char kPid[] = "_NET_WM_PID";
    auto atom = xreply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kPid - 1, kPid), nullptr));
    d.pidAtom = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    if (!d.select(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS) || pipe2(d.wake, O_CLOEXEC) != 0) {
        systemLog("click monitor: cannot watch the button presses");
        d.conn.reset();
        return false;
    }
    d.target = std::make_shared<Target>();
    d.target->handler = std::move(handler);
    d.thread = std::thread([&d] { d.run(); });
    return true;
}

void X11ClickMonitor::stop() {
    Impl& d = *impl_;
    if (d.target) {
        std::lock_guard l(d.target->m);
        d.target->handler = nullptr;
    }
    if (d.thread.joinable()) {
        const char b = 1;
        if (write(d.wake[1], &b, 1) < 0) systemLog("click monitor: cannot wake the reader");
        d.thread.join();
    }
    for (int& fd : d.wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    d.conn.reset();  // closing the connection drops the selection
    d.target.reset();
}

}  // namespace zev::platform
