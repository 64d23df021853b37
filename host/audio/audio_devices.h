// The sound output devices of the machine.
#pragma once

#include <string>
#include <vector>

struct AudioOutputDevice {
  std::string name;
  std::string driver;  // the sound system that offers it ("pulseaudio", "alsa", ...)
};

// The output devices SDL's audio layer lists; empty when no sound system starts.
std::vector<AudioOutputDevice> AudioOutputDevices();
