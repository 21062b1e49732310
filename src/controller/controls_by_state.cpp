#include "controller/controls_by_state.h"

#include "controller/session_hooks.h"
#include "controller/session_state.h"
#include "controller/ui_port.h"
#include "platform/system_log.h"

namespace zev::controller {
namespace {

// Columns of the table below.
enum Column { C1, C2, C3May, C3Not, C5, C7, C8, C9, C10, C11, kColumns };

// One row: the controls and a cell per column: '1' on, '0' off, ' ' unchanged,
// 'F' on with a login code, else by the mode's flag.
struct Row {
    std::vector<const char*> controls;
    const char* cells;  // kColumns characters
};

const std::vector<Row>& table() {
    //                                                              1 2 3 3 5 7 8 9 10 11
    //                                                                  m n      12
    static const std::vector<Row> rows = {
            {{"searchButton"}, "10        "},
            {{"loginButton"}, "11        "},
            {{"presentButton", "present_1_button", "present_2_button", "present_3_button", "present_4_button"},
             "  10F     "},
            {{"Menu_presentPlay"}, "  100     "},
            // The present window's "play a video" item: usable while presenting.
            {{"Present_OpenFile_Item"}, "00001     "},
            {{"presentButton_Stop", "Menu_presentStop"}, "  001     "},
            {{"present_projection_pause", "present_projection_blank"}, "  001     "},
            {{"playVideoButton"}, "    100101"},
            {{"stopVideoButton"}, "    010111"},
            {{"video_projection_playItem"}, "    100001"},
            {{"video_projection_pauseItem"}, "    000100"},
            {{"video_projection_stopItem"}, "    010111"},
            {{"volume_UpButton", "volume_DownButton"}, "    111111"},
            {{"videoSlider"}, "    0  111"},
            {{"selectVideoFileButton", "Menu_selectVideoFile"}, "    100000"},
    };
    return rows;
}

int columnOf(const ControlInputs& in) {
    switch (in.state) {
    case kStateDisconnected:
        return C1;
    case kStateLoginWait:
        return C2;
    case kStateLogin:
        return (!in.resumeStopPresent && in.loginCode != -1 && !in.noSupportVideoDriver) ? C3May : C3Not;
    case kStateVNCWait:
        return C3Not;
    case kStateVNCPlay:
        return C5;
    case kStateVideoWait:
        return C7;
    case kStateVideoCloseWait:
        return C8;
    case kStateVideoPlay:
    case kStateVideoPauseResume:
        return C9;
    case kStateVideoPauseWait:
        return C10;
    case kStateVideoPause:
        return C11;
    default:
        return -1;
    }
}

}  // namespace

std::vector<std::pair<std::string, bool>> controlsForState(const ControlInputs& in) {
    std::vector<std::pair<std::string, bool>> out;
    const int col = columnOf(in);
    if (col < 0) return out;
    for (const Row& row : table()) {
        const char cell = row.cells[col];
        if (cell == ' ') continue;
        for (std::size_t i = 0; i < row.controls.size(); ++i) {
            bool on = cell == '1';
            // The five present buttons are listed in mode order: full screen, then quarters 1 to 4.
            if (cell == 'F') on = in.loginCode != -1 || in.modeFlags[i];
            out.emplace_back(row.controls[i], on);
        }
    }
    return out;
}

void setButtons(UiPort& ui, SessionState& state) {
    systemLog("current status %d\n", state.fsmState.load());
    ControlInputs in;
    in.state = state.fsmState;
    in.loginCode = state.iLoginCode;
    in.noSupportVideoDriver = state.noSupportVideoDriver;
    in.resumeStopPresent = state.ResumeStopPresent_mode;
    for (int m = 0; m <= 4; ++m) in.modeFlags[m] = state.modeFlag(m);
    for (const auto& [control, on] : controlsForState(in)) ui.setEnabled(control, on);
    if (in.state == kStateLogin) state.ResumeStopPresent_mode = false;
}

void setBCMode(UiPort& ui) {
    for (const char* c : {"presentButton", "presentButton_Stop", "Menu_presentStop", "present_projection_pause",
                          "present_projection_blank", "Menu_presentPlay", "present_1_button", "present_2_button",
                          "present_3_button", "present_4_button", "show_broadcast", "Audio_Item"})
        ui.setEnabled(c, false);
}

void setNormalMode(UiPort& ui, SessionState& state, SessionHooks& hooks) {
    setButtons(ui, state);
    ui.setEnabled("show_broadcast", true);
    ui.setEnabled("Audio_Item", true);
    hooks.doChangeQualityPresentation();
    ui.setImage("sendSoundBtn", "top-1_off_05.gif", "");
}

}  // namespace zev::controller
