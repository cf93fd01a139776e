/* input.h -- game controllers through GLFW's joystick and gamepad functions (no GLFW window).
 *
 * brxInputInit starts GLFW on the main thread (the event pump calls it 1.5 s after the first window is shown);
 * when it cannot (GLFW 3.3 needs an X display) it prints one line and the program goes on without controllers. brxInputCheck, the event pump's last step, polls the joysticks:
 * a controller that appears is announced with "gameDeviceAttach" (first pointer = the joystick id as a number),
 * one that goes with "gameDeviceDettach", and every change of a quantised axis (-1, 0, 1 at +-0.5) or a button
 * becomes "gameDeviceMsg" with a brxGameDeviceMsg (id = axis index, or 256 + button index) -- posted only while
 * one of the engine's windows has the focus; the values are stored either way. Joystick ids 15 and above are
 * ignored. The slots (a copy of each controller's GUID text and name) are shared with the application thread
 * under a lock. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN brx.interfaces.input */
typedef struct brxInputDevice {
    u8 *guid;         /* GUID text of the controller, null for an empty slot */
    const char *name; /* gamepad mapping name, else joystick name; null for an empty slot */
} brxInputDevice;

typedef struct brxGameDeviceMsg {
    u32 id;     /* axis index, or 256 + button index */
    i32 value;  /* axis -1, 0 or 1; button 0 or 1 */
    u32 device; /* joystick id */
} brxGameDeviceMsg;

void brxInputInit(void);
void brxInputCheck(void);
/* Slot 0-14: copies of the controller's GUID and name, valid on the calling thread until its next call; both
 * null for an empty slot or another number. */
brxInputDevice *brxGetGameControllerInfo(u32 slot);
/* Always 0: controllers present at start are announced by the first poll. */
i32 brxGetJoysticks(void);
/* FFI-END */

#ifdef __cplusplus
}
#endif
