// The keyboard in the engine's terms: SDL scancodes turned into the virtual-key codes the input
// events carry, the unshifted character of a key, and the system's view of which keys and mouse
// buttons are down, kept from the events the message pump takes so that any thread may ask.
#pragma once

#include <cstdint>

namespace Window {

// The virtual-key code a key message carries for a scancode; 0 for keys the engine has no code
// for. Both shift, control and alt keys give the generic codes (16, 17, 18), as key messages do;
// the left and right codes (160-165) are answered by SystemKeyState only.
int32_t VirtualKeyFromScancode(int scancode);

// How many scancodes give the virtual key in key messages, and which (up to `max` of them).
int ScancodesOfVirtualKey(int32_t virtualKey, int* scancodes, int max);

// The character a key types without modifiers in the current keyboard layout (one UTF-16 unit);
// 0 for keys that type nothing or a character outside the basic plane.
uint16_t KeyCharacter(int scancode);

// The pump records every key and button change it takes here.
void NoteKeyState(int scancode, bool down);
// Mouse buttons: bit 0 left, bit 1 right, bit 2 middle.
void NoteMouseButton(int button, bool down);
// Forgets every key and button (the window is gone).
void ClearKeyStates();

// The system's state of a virtual key as the engine asks for it: top bit (0x8000) set while down,
// else 0. Codes 1, 2 and 4 are the left, right and middle mouse buttons; 160-165 the left and
// right shift, control and alt keys; 16-18 either of a pair. Safe from any thread.
int16_t SystemKeyState(int32_t virtualKey);
// The lock state of Caps Lock (20), Num Lock (144) and Scroll Lock (145) from the system's
// modifier state; false for every other key.
bool IsKeyToggled(int32_t virtualKey);

}  // namespace Window
