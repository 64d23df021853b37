// The Korvane library's services for the input reader and the audio input (media/korva_services.h).
#pragma once

// Registers the services with the input reader; the tools program calls it at start.
void KorvaRegisterInputServices();
