#include "platform/linux/x11_display_modes.h"

#include <xcb/randr.h>

#include <algorithm>

#include "platform/linux/x11_connection.h"
#include "platform/system_log.h"

namespace zev::platform {

namespace {

// Refresh rate of a RandR mode in Hz (0 when the server gives no timings).
double refreshOf(const xcb_randr_mode_info_t& m) {
    if (m.htotal == 0 || m.vtotal == 0) return 0.0;
    double lines = m.vtotal;
    if (m.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) lines *= 2;
    if (m.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) lines /= 2;
    return static_cast<double>(m.dot_clock) / (static_cast<double>(m.htotal) * lines);
}

bool rotatedSideways(uint16_t rotation) {
    return (rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
}

}  // namespace

struct X11DisplayModes::Impl {
    explicit Impl(const std::string& name) : conn(name) {
        if (!conn.hasExtension(&xcb_randr_id)) {
            systemLog("display modes: RandR is not available");
            return;
        }
        auto version =
                xreply(xcb_randr_query_version_reply(conn.get(), xcb_randr_query_version(conn.get(), 1, 3), nullptr));
        hasRandr =
                version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 3));
        if (!hasRandr) systemLog("display modes: RandR 1.3 is not available");
    }

    // The main output as it is now: its resources, the output and its CRTC.
    struct Output {
        XReply<xcb_randr_get_screen_resources_current_reply_t> res{nullptr, &std::free};
        XReply<xcb_randr_get_output_info_reply_t> info{nullptr, &std::free};
        XReply<xcb_randr_get_crtc_info_reply_t> crtc{nullptr, &std::free};
        xcb_randr_crtc_t crtcId = XCB_NONE;
    };

    // Finds the primary output, or the first connected one; false when none.
    bool mainOutput(Output& out) {
        if (!conn.ok() || !hasRandr) return false;
        xcb_connection_t* c = conn.get();
        out.res = xreply(xcb_randr_get_screen_resources_current_reply(
                c, xcb_randr_get_screen_resources_current(c, conn.root()), nullptr));
        if (!out.res) return false;
        auto primary =
                xreply(xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, conn.root()), nullptr));
        const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(out.res.get());
        const int count = xcb_randr_get_screen_resources_current_outputs_length(out.res.get());
        std::vector<xcb_randr_output_t> order;
        if (primary && primary->output != XCB_NONE) order.push_back(primary->output);
        order.insert(order.end(), outputs, outputs + count);
        for (xcb_randr_output_t o : order) {
            auto info = xreply(xcb_randr_get_output_info_reply(
                    c, xcb_randr_get_output_info(c, o, out.res->config_timestamp), nullptr));
            if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED) continue;
            out.info = std::move(info);
            out.crtcId = out.info->crtc;
            if (out.crtcId != XCB_NONE) {
                out.crtc = xreply(xcb_randr_get_crtc_info_reply(
                        c, xcb_randr_get_crtc_info(c, out.crtcId, out.res->config_timestamp), nullptr));
            }
            return true;
        }
        return false;
    }

    // The output's modes, grouped by size in the server's order, each size by rising refresh.
    std::vector<DisplayMode> modesOf(const Output& out) const {
        std::vector<DisplayMode> list;
        const xcb_randr_mode_info_t* infos = xcb_randr_get_screen_resources_current_modes(out.res.get());
        const int infoCount = xcb_randr_get_screen_resources_current_modes_length(out.res.get());
        const xcb_randr_mode_t* ids = xcb_randr_get_output_info_modes(out.info.get());
        const int idCount = xcb_randr_get_output_info_modes_length(out.info.get());
        const int bpp = conn.rootBitsPerPixel();
        for (int i = 0; i < idCount; ++i) {
            for (int j = 0; j < infoCount; ++j) {
                if (infos[j].id != ids[i]) continue;
                list.push_back({infos[j].width, infos[j].height, refreshOf(infos[j]), bpp, false, infos[j].id});
                break;
            }
        }
        std::vector<DisplayMode> sorted;
        for (const auto& m : list) {
            const bool seen = std::any_of(sorted.begin(), sorted.end(), [&](const DisplayMode& s) {
                return s.width == m.width && s.height == m.height;
            });
            if (seen) continue;
            const auto first = sorted.size();
            for (const auto& same : list) {
                if (same.width == m.width && same.height == m.height) sorted.push_back(same);
            }
            std::stable_sort(sorted.begin() + static_cast<ptrdiff_t>(first), sorted.end(),
                             [](const DisplayMode& a, const DisplayMode& b) { return a.refreshHz < b.refreshHz; });
        }
        return sorted;
    }

    // Size of the root window now (it changes with the mode).
    PixelRect rootRect() const {
        auto geo = xreply(xcb_get_geometry_reply(conn.get(), xcb_get_geometry(conn.get(), conn.root()), nullptr));
        if (!geo) return {};
        return {0, 0, geo->width, geo->height};
    }

    // Resizes the root window to width x height pixels, keeping its resolution in dpi.
    bool setScreenSize(int width, int height) {
        const xcb_screen_t* s = conn.screen();
        const auto mmW = static_cast<uint32_t>(
                static_cast<double>(width) * s->width_in_millimeters / std::max<int>(1, s->width_in_pixels) + 0.5);
        const auto mmH = static_cast<uint32_t>(
                static_cast<double>(height) * s->height_in_millimeters / std::max<int>(1, s->height_in_pixels) + 0.5);
        xcb_generic_error_t* err = xcb_request_check(
                conn.get(), xcb_randr_set_screen_size_checked(conn.get(), conn.root(), static_cast<uint16_t>(width),
                                                              static_cast<uint16_t>(height), mmW, mmH));
        if (err != nullptr) {
            systemLog("display modes: screen size %dx%d refused (error %d)", width, height, err->error_code);
            std::free(err);
            return false;
        }
        return true;
    }

    // Bounding box of every active CRTC, with `crtcId` showing a w x h mode instead.
    PixelRect screenExtent(const Output& out, int w, int h) {
        PixelRect box{0, 0, 0, 0};
        const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(out.res.get());
        const int n = xcb_randr_get_screen_resources_current_crtcs_length(out.res.get());
        auto extend = [&](int x2, int y2) {
            box.width = std::max(box.width, x2);
            box.height = std::max(box.height, y2);
        };
        for (int i = 0; i < n; ++i) {
            if (crtcs[i] == out.crtcId) {
                const bool side = rotatedSideways(out.crtc->rotation);
                extend(out.crtc->x + (side ? h : w), out.crtc->y + (side ? w : h));
                continue;
            }
            auto ci = xreply(xcb_randr_get_crtc_info_reply(
                    conn.get(), xcb_randr_get_crtc_info(conn.get(), crtcs[i], out.res->config_timestamp), nullptr));
            if (ci && ci->mode != XCB_NONE) extend(ci->x + ci->width, ci->y + ci->height);
        }
        return box;
    }

    X11Connection conn;
    bool hasRandr = false;
};

X11DisplayModes::X11DisplayModes(const std::string& displayName) : impl_(std::make_unique<Impl>(displayName)) {}

X11DisplayModes::~X11DisplayModes() = default;

bool X11DisplayModes::ok() const { return impl_->conn.ok(); }

std::vector<DisplayMode> X11DisplayModes::modes() {
    Impl::Output out;
    if (!impl_->mainOutput(out)) return {};
    return impl_->modesOf(out);
}

std::optional<DisplayMode> X11DisplayModes::currentMode() {
    Impl::Output out;
    if (!impl_->mainOutput(out) || !out.crtc || out.crtc->mode == XCB_NONE) return std::nullopt;
    for (const auto& m : impl_->modesOf(out)) {
        if (m.id == out.crtc->mode) return m;
    }
    return std::nullopt;
}

bool X11DisplayModes::switchTo(const DisplayMode& mode) {
    Impl::Output out;
    if (!impl_->mainOutput(out) || !out.crtc) {
        systemLog("display modes: no active output to switch");
        return false;
    }
    const auto list = impl_->modesOf(out);
    const auto it = std::find_if(list.begin(), list.end(), [&](const DisplayMode& m) { return m.id == mode.id; });
    if (it == list.end()) {
        systemLog("display modes: mode %dx%d is not offered", mode.width, mode.height);
        return false;
    }
    if (out.crtc->mode == mode.id) return true;

    const PixelRect now = impl_->rootRect();
    const PixelRect wanted = impl_->screenExtent(out, it->width, it->height);
    // The root window must hold the CRTC at every step: grow it before, shrink it after.
    const int growW = std::max(now.width, wanted.width);
    const int growH = std::max(now.height, wanted.height);
    if ((growW != now.width || growH != now.height) && !impl_->setScreenSize(growW, growH)) return false;

    xcb_connection_t* c = impl_->conn.get();
    const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(out.crtc.get());
    const int outputCount = xcb_randr_get_crtc_info_outputs_length(out.crtc.get());
    auto reply = xreply(xcb_randr_set_crtc_config_reply(
            c,
            xcb_randr_set_crtc_config(c, out.crtcId, out.crtc->timestamp, out.res->config_timestamp, out.crtc->x,
                                      out.crtc->y, mode.id, out.crtc->rotation, static_cast<uint32_t>(outputCount),
                                      outputs),
            nullptr));
    const bool switched = reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    if (!switched) systemLog("display modes: switch to %dx%d refused", mode.width, mode.height);
    const int finalW = switched ? wanted.width : now.width;
    const int finalH = switched ? wanted.height : now.height;
    if (finalW != growW || finalH != growH) impl_->setScreenSize(finalW, finalH);
    return switched;
}

std::optional<DisplayInfo> X11DisplayModes::mainDisplay() {
    const X11Connection& conn = impl_->conn;
    if (!conn.ok()) return std::nullopt;
    DisplayInfo info;
    Impl::Output out;
    if (impl_->mainOutput(out) && out.crtc && out.crtc->mode != XCB_NONE) {
        info.bounds = {out.crtc->x, out.crtc->y, out.crtc->width, out.crtc->height};
    } else {
        info.bounds = impl_->rootRect();
        if (info.bounds.empty()) return std::nullopt;
    }
    const xcb_screen_t* s = conn.screen();
    info.depth = s->root_depth;
    info.bitsPerPixel = conn.rootBitsPerPixel();
    info.samplesPerPixel = 1;
    for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem > 0; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id != s->root_visual) continue;
            const auto cls = v.data->_class;
            info.samplesPerPixel = (cls == XCB_VISUAL_CLASS_TRUE_COLOR || cls == XCB_VISUAL_CLASS_DIRECT_COLOR) ? 3 : 1;
        }
    }
    return info;
}

}  // namespace zev::platform
