// The input reader's and the audio input's services over the Korvane library (media/korva_services.h).
#pragma once

// Registers the services with the input reader; the tools program calls it at start.
void KorvaRegisterInputServices();
