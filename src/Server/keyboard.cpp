#include "Server/keyboard.h"

#include <array>
#include <cmath>

#include "Server/power_management.h"
#include "Server/rfb_log.h"
#include "Server/server_state.h"
#include "Server/viewer_record.h"
#include "platform/input_injector.h"
#include "platform/settings.h"

namespace zev::server {
namespace {

constexpr uint16_t kNoKey = 0xFFFF;

struct Pair {
    uint32_t keySym;
    uint16_t code;
};

// Printable characters of a US keyboard.
const Pair USKeyCodes[] = {
        {'A', 0},  {'B', 11}, {'C', 8},   {'D', 2},  {'E', 14},  {'F', 3},  {'G', 5},  {'H', 4},  {'I', 34}, {'J', 38},
        {'K', 40}, {'L', 37}, {'M', 46},  {'N', 45}, {'O', 31},  {'P', 35}, {'Q', 12}, {'R', 15}, {'S', 1},  {'T', 17},
        {'U', 32}, {'V', 9},  {'W', 13},  {'X', 7},  {'Y', 16},  {'Z', 6},  {'a', 0},  {'b', 11}, {'c', 8},  {'d', 2},
        {'e', 14}, {'f', 3},  {'g', 5},   {'h', 4},  {'i', 34},  {'j', 38}, {'k', 40}, {'l', 37}, {'m', 46}, {'n', 45},
        {'o', 31}, {'p', 35}, {'q', 12},  {'r', 15}, {'s', 1},   {'t', 17}, {'u', 32}, {'v', 9},  {'w', 13}, {'x', 7},
        {'y', 16}, {'z', 6},  {'0', 29},  {'1', 18}, {'2', 19},  {'3', 20}, {'4', 21}, {'5', 23}, {'6', 22}, {'7', 26},
        {'8', 28}, {'9', 25}, {'!', 18},  {'@', 19}, {'#', 20},  {'$', 21}, {'%', 23}, {'^', 22}, {'&', 26}, {'*', 28},
        {'(', 25}, {')', 29}, {'-', 27},  {'_', 27}, {'=', 24},  {'+', 24}, {'`', 50}, {'~', 50}, {'[', 33}, {'{', 33},
        {']', 30}, {'}', 30}, {';', 41},  {':', 41}, {'\'', 39}, {'"', 39}, {',', 43}, {'<', 43}, {'.', 47}, {'>', 47},
        {'/', 44}, {'?', 44}, {'\\', 42}, {'|', 42}, {25, 48},   {' ', 49},
};

// Function, cursor, keypad and modifier keys.
const Pair SpecialKeyCodes[] = {
        {0xFF0D, 36},  {0xFFFF, 117}, {0xFF09, 48},  {0xFF1B, 53},  {0xFFE5, 57},  {0xFF7F, 71},  {0xFF14, 107},
        {0xFF13, 113}, {0xFF08, 51},  {0xFF63, 114}, {0xFF52, 126}, {0xFF54, 125}, {0xFF51, 123}, {0xFF53, 124},
        {0xFF55, 116}, {0xFF56, 121}, {0xFF50, 115}, {0xFF57, 119}, {0xFFB0, 82},  {0xFFB1, 83},  {0xFFB2, 84},
        {0xFFB3, 85},  {0xFFB4, 86},  {0xFFB5, 87},  {0xFFB6, 88},  {0xFFB7, 89},  {0xFFB8, 91},  {0xFFB9, 92},
        {0xFF8D, 76},  {0xFFAE, 65},  {0xFFAB, 69},  {0xFFAD, 78},  {0xFFAA, 67},  {0xFFAF, 75},  {0xFFBE, 122},
        {0xFFBF, 120}, {0xFFC0, 99},  {0xFFC1, 118}, {0xFFC2, 96},  {0xFFC3, 97},  {0xFFC4, 98},  {0xFFC5, 100},
        {0xFFC6, 101}, {0xFFC7, 109}, {0xFFC8, 103}, {0xFFC9, 111}, {0xFFE9, 55},  {0xFFEA, 55},  {0xFFE1, 56},
        {0xFFE2, 56},  {0xFFE7, 58},  {0xFFE8, 58},  {0xFFEB, 58},  {0xFFEC, 58},  {0xFFE3, 59},  {0xFFE4, 59},
};

// The key each key code names, as the X key symbol that key carries unshifted.
// Command (55) is the Super key, Option (58) the Alt key.
const Pair XKeyForCode[] = {
        {'a', 0},      {'b', 11},     {'c', 8},      {'d', 2},      {'e', 14},     {'f', 3},      {'g', 5},
        {'h', 4},      {'i', 34},     {'j', 38},     {'k', 40},     {'l', 37},     {'m', 46},     {'n', 45},
        {'o', 31},     {'p', 35},     {'q', 12},     {'r', 15},     {'s', 1},      {'t', 17},     {'u', 32},
        {'v', 9},      {'w', 13},     {'x', 7},      {'y', 16},     {'z', 6},      {'0', 29},     {'1', 18},
        {'2', 19},     {'3', 20},     {'4', 21},     {'5', 23},     {'6', 22},     {'7', 26},     {'8', 28},
        {'9', 25},     {'-', 27},     {'=', 24},     {'`', 50},     {'[', 33},     {']', 30},     {';', 41},
        {'\'', 39},    {',', 43},     {'.', 47},     {'/', 44},     {'\\', 42},    {' ', 49},     {0xFF0D, 36},
        {0xFFFF, 117}, {0xFF09, 48},  {0xFF1B, 53},  {0xFFE5, 57},  {0xFF7F, 71},  {0xFF14, 107}, {0xFF13, 113},
        {0xFF08, 51},  {0xFF63, 114}, {0xFF52, 126}, {0xFF54, 125}, {0xFF51, 123}, {0xFF53, 124}, {0xFF55, 116},
        {0xFF56, 121}, {0xFF50, 115}, {0xFF57, 119}, {0xFFB0, 82},  {0xFFB1, 83},  {0xFFB2, 84},  {0xFFB3, 85},
        {0xFFB4, 86},  {0xFFB5, 87},  {0xFFB6, 88},  {0xFFB7, 89},  {0xFFB8, 91},  {0xFFB9, 92},  {0xFF8D, 76},
        {0xFFAE, 65},  {0xFFAB, 69},  {0xFFAD, 78},  {0xFFAA, 67},  {0xFFAF, 75},  {0xFFBE, 122}, {0xFFBF, 120},
        {0xFFC0, 99},  {0xFFC1, 118}, {0xFFC2, 96},  {0xFFC3, 97},  {0xFFC4, 98},  {0xFFC5, 100}, {0xFFC6, 101},
        {0xFFC7, 109}, {0xFFC8, 103}, {0xFFC9, 111}, {0xFFEB, 55},  {0xFFE1, 56},  {0xFFE9, 58},  {0xFFE3, 59},
};

// Presses or releases X button `button`, keeping the viewer's held set.
void setButton(platform::InputInjector& inj, rfbClientRec* cl, int button, bool down) {
    const unsigned bit = 1u << button;
    if (((cl->pressedButtons & bit) != 0) == down) return;
    inj.button(button, down);
    if (down)
        cl->pressedButtons |= bit;
    else
        cl->pressedButtons &= ~bit;
}

}  // namespace

void loadKeyTable(KeyTables& keys) {
    keys.keyTable.fill(kNoKey);
    for (const Pair& p : USKeyCodes) keys.keyTable[p.keySym] = p.code;
    for (const Pair& p : SpecialKeyCodes) keys.keyTable[p.keySym] = p.code;
    keys.xKeyForCode.fill(0);
    for (const Pair& p : XKeyForCode) keys.xKeyForCode[p.code] = p.keySym;
}

uint16_t keyCodeForKeySym(const KeyTables& keys, uint32_t keySym) {
    // Whole 32-bit symbols: 0x10061 is not 'a'.
    return keySym <= 0xFFFF ? keys.keyTable[keySym] : kNoKey;
}

uint32_t xKeySymForKeyCode(const KeyTables& keys, uint16_t code) {
    return code < keys.xKeyForCode.size() ? keys.xKeyForCode[code] : 0;
}

int wheelDistance(double scaling) {
    int d = static_cast<int>(scaling * 8);
    return d == 0 ? 10 : d;
}

void KbdAddEvent(int downFlag, uint32_t keySym, rfbClientRec* cl) {
    ServerState& s = cl->server;
    rfbUndim(s);
    const uint16_t code = keyCodeForKeySym(s.keys, keySym);
    const uint32_t xKey = code == kNoKey ? 0 : xKeySymForKeyCode(s.keys, code);
    if (xKey == 0) {
        rfbLog(cl->log, "Warning: Unable to determine Key Code for X Key Sym %d (0x%x)\n", static_cast<int>(keySym),
               keySym);
        return;
    }
    auto inj = s.services.injector;
    if (!inj) return;
    inj->key(xKey, downFlag != 0);
    if (downFlag)
        cl->pressedKeys.insert(xKey);
    else
        cl->pressedKeys.erase(xKey);
}

void PtrAddEvent(int buttonMask, int x, int y, rfbClientRec* cl) {
    ServerState& s = cl->server;
    rfbUndim(s);
    auto inj = s.services.injector;
    if (buttonMask & 0x18) {
        const int distance = wheelDistance(s.settings.scrollWheelScaling);
        s.mouseWheelDistance = distance;
        // The distance is in lines; X clients scroll about three lines a click.
        const int clicks = std::max(1, static_cast<int>(std::lround(distance / 3.0)));
        if (!inj) return;
        for (int bit = 3; bit <= 4; ++bit) {
            if (!(buttonMask & (1 << bit))) continue;
            const int button = bit == 3 ? 4 : 5;
            for (int i = 0; i < clicks; ++i) {
                inj->button(button, true);
                inj->button(button, false);
            }
        }
        return;
    }
    cl->pointerX = static_cast<float>(x);
    cl->pointerY = static_cast<float>(y);
    if (!inj) return;
    inj->movePointer(x, y);
    const bool left = buttonMask & 1, middle = buttonMask & 2, right = buttonMask & 4;
    setButton(*inj, cl, 1, left);
    setButton(*inj, cl, 2, cl->buttonsSwapped ? middle : right);
    setButton(*inj, cl, 3, cl->buttonsSwapped ? right : middle);
}

void keyboardReleaseKeysForClient(rfbClientRec* cl) {
    auto inj = cl->server.services.injector;
    if (inj) {
        for (uint32_t key : cl->pressedKeys) inj->key(key, false);
        for (int b = 1; b <= 3; ++b) setButton(*inj, cl, b, false);
    }
    cl->pressedKeys.clear();
    cl->pressedButtons = 0;
    rfbClientRec* self = cl;
    cl->server.pointerClient.compare_exchange_strong(self, nullptr);
}

}  // namespace zev::server
