// Remote keyboard and pointer events injected into the local desktop, and the
// release of whatever a departing viewer still holds down.
#pragma once

#include <cstdint>

namespace zev::server {

class rfbClientRec;
struct KeyTables;

// Builds the key table (server set-up).
void loadKeyTable(KeyTables& keys);
// Key code (of the original US-layout table) for an X key symbol, looked up
// whole; 0xFFFF when the symbol has no key.
uint16_t keyCodeForKeySym(const KeyTables& keys, uint32_t keySym);
// The X key symbol of the physical key that carries key code `code`; 0 when none.
uint32_t xKeySymForKeyCode(const KeyTables& keys, uint16_t code);
// Wheel distance (lines) from the desktop's scroll-wheel scaling: x 8, 10 when that gives 0.
int wheelDistance(double scaling);

// Injects one key press (downFlag non-zero) or release for the viewer.
void KbdAddEvent(int downFlag, uint32_t keySym, rfbClientRec* viewer);
// Injects one pointer event: mask bits 0-2 the viewer's left, middle and right
// buttons, bits 3/4 the wheel up/down; x and y already scaled.
void PtrAddEvent(int buttonMask, int x, int y, rfbClientRec* viewer);
// Releases every key and button the viewer still holds.
void keyboardReleaseKeysForClient(rfbClientRec* viewer);

}  // namespace zev::server
