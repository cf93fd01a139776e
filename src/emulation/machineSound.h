// machineSound.h -- the sound request path of a machine's mechanisms (disk drives, motors; C++ only): the audio
// device that plays them, without the rest of the emulation controller.
#pragma once

struct brxAudioDevice;

// The audio device that plays a machine's mechanism sounds: its emulation controller's, or NULL when the machine
// has no controller or the controller no device (the headless harness). `machine` is a kvoMachine.
extern "C" struct brxAudioDevice *kvoMachineAudioDevice(const void *machine);
